// The test server started both ways (on threads of the test's process and as the
// kv-testserver program): its faults and saved states work alike, several in-process servers
// serve at once, many open connections keep none waiting, and an in-process stop ends every
// thread even with connections left open.
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using kvtest::LoopbackServer;
using Mode = LoopbackServer::Mode;

Q_DECLARE_METATYPE(LoopbackServer::Mode)
Q_DECLARE_METATYPE(LoopbackServer::FailMode)

namespace {

const QString kVersion = QStringLiteral("/tivel/services/kvcoll/ver");

void addModeRows()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("in process") << Mode::InProcess;
    QTest::newRow("child process") << Mode::ChildProcess;
}

std::string hostOf(const LoopbackServer& server)
{
    return server.baseUrl().toStdString();
}

} // namespace

class TestLoopbackModes : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_manager;

    std::unique_ptr<QNetworkReply> get(const QUrl& url)
    {
        return std::unique_ptr<QNetworkReply>(m_manager.get(QNetworkRequest(url)));
    }

private slots:
    void faultsActTheSameBothWays_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<LoopbackServer::FailMode>("fault");
        for (const auto& m : {std::make_pair("in process", Mode::InProcess),
                              std::make_pair("child process", Mode::ChildProcess)}) {
            QTest::addRow("%s, status", m.first) << m.second << LoopbackServer::FailStatus;
            QTest::addRow("%s, bad JSON", m.first) << m.second << LoopbackServer::FailBadBody;
            QTest::addRow("%s, stall", m.first) << m.second << LoopbackServer::FailStall;
            QTest::addRow("%s, cut", m.first) << m.second << LoopbackServer::FailCut;
        }
    }

    void faultsActTheSameBothWays()
    {
        QFETCH(Mode, mode);
        QFETCH(LoopbackServer::FailMode, fault);
        LoopbackServer server;
        QVERIFY2(server.start({"--project-server", "--projects", "0"}, mode), qPrintable(server.errorString()));
        QCOMPARE(server.mode(), mode);
        const QUrl url = server.url(kVersion + "?sw=KVCOLL");
        QVERIFY(server.fail(kVersion, fault, 503));

        auto reply = get(url);
        if (fault == LoopbackServer::FailStall) {
            // Held until released; on the project server the released request goes unanswered.
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo(kVersion).size(), 1, 60000);
            QCoreApplication::processEvents();
            QVERIFY(!reply->isFinished());
            QVERIFY(server.releaseStalled());
        }
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        QJsonParseError parsed;
        QJsonDocument::fromJson(body, &parsed);
        switch (fault) {
        case LoopbackServer::FailStatus:
            QCOMPARE(status, 503);
            break;
        case LoopbackServer::FailBadBody:
            QCOMPARE(status, 200);
            QVERIFY(parsed.error != QJsonParseError::NoError);
            break;
        default:
            QVERIFY(reply->error() != QNetworkReply::NoError);
            QVERIFY(parsed.error != QJsonParseError::NoError);
        }

        // The rule was for one request: the next is the route's own answer.
        auto next = get(url);
        QTRY_VERIFY_WITH_TIMEOUT(next->isFinished(), 60000);
        QCOMPARE(next->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(QJsonDocument::fromJson(next->readAll()).isObject());
    }

    void snapshotAndRestoreBothWays_data() { addModeRows(); }
    void snapshotAndRestoreBothWays()
    {
        QFETCH(Mode, mode);
        LoopbackServer server;
        QVERIFY2(server.start({"--project-server", "--projects", "1", "--project-nodes", "5"}, mode),
                 qPrintable(server.errorString()));
        const QJsonArray before = server.projects();
        QCOMPARE(before.size(), 1);
        QVERIFY(server.snapshot());
        QVERIFY(server.loadProject(0, 5, QStringLiteral("AGGIUNTO")) > 0);
        QCOMPARE(server.projects().size(), 2);
        QVERIFY(server.restore());
        QCOMPARE(server.projects(), before);
    }

    // Both ways read the same arguments and end on the control endpoint.
    void argumentsAndShutdownBothWays_data() { addModeRows(); }
    void argumentsAndShutdownBothWays()
    {
        QFETCH(Mode, mode);
        LoopbackServer refused;
        QVERIFY(!refused.start({"--no-such-option"}, mode));
        // The program says why on its standard error, which the test's own error shows.
        if (mode == Mode::InProcess)
            QVERIFY2(refused.errorString().contains("--no-such-option"), qPrintable(refused.errorString()));
        QVERIFY(!refused.isRunning());

        LoopbackServer server;
        QVERIFY2(server.start({"--user", "u", "--password", "p"}, mode), qPrintable(server.errorString()));
        QVERIFY(server.isRunning());
        httplib::Client client(hostOf(server));
        auto secret = client.Get("/auth/x");
        QVERIFY(secret);
        QCOMPARE(secret->status, 401);
        auto bye = client.Post("/_ctl/shutdown", "", "text/plain");
        QVERIFY(bye);
        QCOMPARE(bye->status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!server.isRunning(), 60000);
        server.stop();
    }

    // Servers of one process keep their own state and log while clients on several threads
    // use them all at once.
    void severalInProcessServersAtOnce()
    {
        constexpr int kServers = 3;
        constexpr int kThreads = 4;
        constexpr int kRequests = 10;
        std::vector<std::unique_ptr<LoopbackServer>> servers;
        for (int i = 0; i < kServers; ++i) {
            servers.push_back(std::make_unique<LoopbackServer>());
            QVERIFY2(servers.back()->start({"--project-server", "--projects", "1", "--project-nodes", "5"}),
                     qPrintable(servers.back()->errorString()));
        }
        QVERIFY(servers[0]->port() != servers[1]->port() && servers[1]->port() != servers[2]->port());
        QVERIFY(servers[1]->loadProject(0, 5, QStringLiteral("SOLO1")) > 0);

        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kServers; ++i) {
                    httplib::Client client(hostOf(*servers[i]));
                    for (int r = 0; r < kRequests; ++r) {
                        const std::string path = "/hello?thread=" + std::to_string(t);
                        if (auto res = client.Get(path.c_str()); res && res->status == 200)
                            ++answered;
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(answered.load(), kServers * kThreads * kRequests);
        for (int i = 0; i < kServers; ++i) {
            QCOMPARE(servers[i]->requestsTo("/hello").size(), kThreads * kRequests);
            QCOMPARE(servers[i]->projects().size(), i == 1 ? 2 : 1);
        }
        // Stopped in another order than started, each while the others serve.
        servers[1]->stop();
        QVERIFY(!servers[1]->isRunning());
        QVERIFY(servers[0]->isRunning() && servers[2]->isRunning());
        QCOMPARE(servers[2]->requestsTo("/hello").size(), kThreads * kRequests);
    }

    // The request log read from an index on (what came since the last read) and for one path,
    // both ways; a from that is not a count is refused rather than read as 0.
    void requestLogFromAnIndexAndForOnePath_data() { addModeRows(); }
    void requestLogFromAnIndexAndForOnePath()
    {
        QFETCH(Mode, mode);
        LoopbackServer server;
        QVERIFY2(server.start({}, mode), qPrintable(server.errorString()));
        httplib::Client client(hostOf(server));
        for (const char* target : {"/hello", "/echo?x=1", "/page.html", "/hello", "/echo"})
            QVERIFY(client.Get(target));
        const auto paths = [](const QList<kvtest::ServerRequest>& list) {
            QStringList out;
            for (const kvtest::ServerRequest& r : list)
                out << r.path + (r.query.isEmpty() ? QString() : "?" + r.query);
            return out;
        };
        QCOMPARE(paths(server.requests()), (QStringList{"/hello", "/echo?x=1", "/page.html", "/hello", "/echo"}));
        QCOMPARE(paths(server.requests(0)), paths(server.requests()));
        QCOMPARE(paths(server.requests(3)), (QStringList{"/hello", "/echo"}));
        QCOMPARE(paths(server.requests(5)), QStringList());
        QCOMPARE(paths(server.requests(500)), QStringList());
        QCOMPARE(paths(server.requestsTo("/hello")), (QStringList{"/hello", "/hello"}));
        QCOMPARE(paths(server.requestsTo("/echo")), (QStringList{"/echo?x=1", "/echo"}));
        QCOMPARE(paths(server.requestsTo("/hell")), QStringList());
        // Read after a clear, the log starts again at 0.
        QVERIFY(server.clearRequests());
        QVERIFY(client.Get("/page.html"));
        QCOMPARE(paths(server.requests(1)), QStringList());
        QCOMPARE(paths(server.requests(0)), QStringList{"/page.html"});
        for (const char* bad : {"/_ctl/requests?from=x", "/_ctl/requests?from=-1", "/_ctl/requests?from=2x"}) {
            auto res = client.Get(bad);
            QVERIFY(res);
            QVERIFY2(res->status == 400, bad);
        }
    }

    // A connection is served at once however many others are open: idle keep-alive
    // connections and requests the double holds (more of each than a pool of threads the
    // machine's size) keep neither a new request nor a control request waiting for a thread.
    void openConnectionsKeepNoneWaiting_data() { addModeRows(); }
    void openConnectionsKeepNoneWaiting()
    {
        QFETCH(Mode, mode);
        constexpr int kEach = 12;
        LoopbackServer server;
        QVERIFY2(server.start({}, mode), qPrintable(server.errorString()));
        std::vector<std::unique_ptr<httplib::Client>> idle;
        for (int i = 0; i < kEach; ++i) {
            idle.push_back(std::make_unique<httplib::Client>(hostOf(server)));
            idle.back()->set_keep_alive(true);
            // Only catches a request left waiting for a thread (until a keep-alive runs out).
            idle.back()->set_read_timeout(30);
            auto res = idle.back()->Get("/hello");
            QVERIFY2(res && res->status == 200, qPrintable(QString("idle connection %1 got no answer").arg(i)));
        }
        QVERIFY(server.fail("/hello", LoopbackServer::FailHold, 500, kEach));
        std::vector<std::future<int>> held;
        for (int i = 0; i < kEach; ++i) {
            held.push_back(std::async(std::launch::async, [&server] {
                httplib::Client client(hostOf(server));
                auto res = client.Get("/hello");
                return res ? res->status : 0;
            }));
        }
        // Recorded on arrival, before the hold: every one has a thread of its own.
        QTRY_COMPARE(server.requestsTo("/hello").size(), 2 * kEach);
        QVERIFY(server.releaseStalled());
        for (auto& h : held)
            QCOMPARE(h.get(), 200);
    }

    // A client that keeps its connection open and a request held by a stall do not keep an
    // in-process server from ending; the held request is let go with the connection.
    void inProcessStopEndsOpenConnections()
    {
        LoopbackServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const int port = server.port();
        httplib::Client idle(hostOf(server));
        idle.set_keep_alive(true);
        auto first = idle.Get("/hello");
        QVERIFY(first);
        QCOMPARE(first->status, 200);

        QVERIFY(server.fail("/hello", LoopbackServer::FailStall));
        auto held = get(server.url("/hello"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/hello").size(), 2, 60000);

        // The idle connection would hold the library's stop for its whole keep-alive (two
        // minutes); well before that the stop has returned.
        auto stopped = std::async(std::launch::async, [&server] { server.stop(); });
        QTRY_VERIFY_WITH_TIMEOUT(stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000);
        QVERIFY(!server.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(held->isFinished(), 60000);

        httplib::Client late("127.0.0.1", port);
        late.set_connection_timeout(5);
        QVERIFY(!late.Get("/hello"));
    }

    // A program the test starts holds none of an in-process server's connections (else a
    // connection we close stays open for its client while the program runs).
    void startedProgramsHoldNoServerConnection()
    {
        LoopbackServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        httplib::Client client(hostOf(server));
        client.set_keep_alive(true);
        auto reply = client.Get("/hello");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);

        QProcess child;
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray held = child.readAllStandardOutput();
        QVERIFY2(held.contains("pipe:") || held.contains("/dev/"), held.constData()); // it did list them
        QVERIFY2(!held.contains("socket:"), held.constData());
    }
};

KV_TEST_GUILESS_MAIN(TestLoopbackModes)
#include "tst_loopbackmodes.moc"
