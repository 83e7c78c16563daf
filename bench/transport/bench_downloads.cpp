// Download manager: 2,000 tile requests against the loopback test server, beside a plain
// QNetworkAccessManager loop issuing the same requests at once (the same parallelism: Qt's
// per-host connection limit). Prints both rates.   Usage: bench_downloads [requests]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>

#include "benchmain.h"
#include "downloadmanager.h"
#include "loopbackserver.h"
#include "benchcheck.h"
#include "benchguard.h"

namespace {

// Sorts each finished tile into one of two counts. A reply without an error but with an empty body
// counts as a failure, so a server answering with nothing cannot pass for a fast one.
class CountingReceiver : public vyk::NetworkNotifications
{
public:
    int images = 0;
    int failures = 0;
    // The manager reads the body out as it arrives; the reply itself is left empty.
    bool mapTiledImageReply(QNetworkReply* reply, QString, int, int, int, int, int) override
    {
        if (reply->error() == QNetworkReply::NoError && !vyk::replyBody(reply).isEmpty())
            ++images;
        else
            ++failures;
        return true;
    }
};

// Gives a different address for each i, by filling rows of 50 columns: i = 123 gives column 17023
// and row 11002. Both sides ask through this function, so they request the same tiles.
QUrl tileUrl(const kvtest::LoopbackServer& server, int i)
{
    return server.url(QStringLiteral("/15/%1/%2.png").arg(17000 + i % 50).arg(11000 + i / 50));
}

// Queues all n requests, then runs an event loop until the manager says its queue is empty.
// Returns the seconds taken and puts the number of tiles with a body in `ok`. The receiver is
// declared before the manager that holds its address, so it is destroyed after it.
double viaDownloadManager(const kvtest::LoopbackServer& server, int n, int& ok)
{
    CountingReceiver receiver;
    vyk::DownloadManager manager(nullptr, &receiver);
    QEventLoop loop;
    QObject::connect(&manager, &vyk::DownloadManager::downloadQueueIsEmpty, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i)
        manager.sendRequest(tileUrl(server, i), vyk::VerbGet, vyk::KindTiledImage, "tile", i, 1,
                            17000 + i % 50, 11000 + i / 50, 15);
    // An upper limit of two minutes: if the signal does not come, the loop still ends, and the
    // count of good tiles shows what is missing.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double s = timer.nsecsElapsed() / 1e9;
    ok = receiver.images;
    return s;
}

// The reference side: issues every request before the event loop runs, and counts the replies as
// they finish. `ok` is reset here, so a caller can use the same variable for several runs.
double viaPlainManager(const kvtest::LoopbackServer& server, int n, int& ok)
{
    QNetworkAccessManager nam;
    QEventLoop loop;
    int done = 0;
    ok = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        QNetworkRequest request(tileUrl(server, i));
        request.setHeader(QNetworkRequest::UserAgentHeader, "curl/7.58.0");
        QNetworkReply* reply = nam.get(request);
        // The reply is captured by value because the variable ends with each pass of the loop. The
        // counters and the event loop are captured by reference, as they outlive the wait in
        // exec().
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            if (reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty())
                ++ok;
            // The reply is still emitting its signal here, so its deletion is left to the event
            // loop.
            reply->deleteLater();
            if (++done == n)
                loop.quit();
        });
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

// The per-request log lines would drown the table.
void quietDownloadDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Warnings and worse still reach standard error; debug and info messages are dropped.
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

KV_BENCH_MAIN(bench_downloads)
{
    if (!kvbench::start("bench_downloads", argc, argv))
        return kvbench::kUnfitBuildStatus;
    qInstallMessageHandler(quietDownloadDebug);
    // Emptied before the application and the network managers exist, so that a proxy named in the
    // environment does not come between the client and the loopback server.
    qputenv("http_proxy", "");
    qputenv("https_proxy", "");
    qputenv("HTTPS_PROXY", "");
    QCoreApplication app(argc, argv);
    const int n = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 2000, 100);
    kvtest::LoopbackServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    int okPlain = 0, okOurs = 0;
    if (!kvbench::smallMode())
        viaPlainManager(server, 50, okPlain); // warm-up: server threads and connections
    const double plain = viaPlainManager(server, n, okPlain);
    const double ours = viaDownloadManager(server, n, okOurs);
    std::printf("download manager: %d tile requests against the loopback server\n", n);
    std::printf("%-28s %10s %12s %8s\n", "", "time (s)", "requests/s", "ok");
    std::printf("%-28s %10.3f %12.0f %8d\n", "vyk::DownloadManager", ours, n / ours, okOurs);
    std::printf("%-28s %10.3f %12.0f %8d\n", "QNetworkAccessManager loop", plain, n / plain, okPlain);
    // The number of requests cancels out, leaving plain time over our time: 2.0 s plain and 2.5 s
    // ours print 0.80, and a value above 1 means the manager was faster.
    std::printf("rate ratio (ours / plain) %.2f\n", (n / ours) / (n / plain));
    // A rate counts for something only if every request was answered, so one failed or late tile
    // on either side fails the check.
    kvbench::check(okOurs == n && okPlain == n, "answered: ours %d, plain %d of %d", okOurs, okPlain, n);
    return kvbench::exitStatus();
}
