// The project import of a generated format-0 folder into the project-server double: steps 0
// to n (opening and uploads) as the page runs them, beside a bare libcurl loop sending the
// same requests with the same bytes; the finalisation (the double reading the node and route
// layers into the project) is timed apart.
//   bench_projectimport [nodes] [rounds]      (default 10000 nodes, 7 rounds after a warm-up)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"
#include "importfolder.h"

namespace {

struct Timing
{
    double steps = 0;   // 0 to n
    double closing = 0; // n + 1
    bool ok = false;
    QList<double> each; // every step's seconds
};

Timing runOurs(EdiServices& services, const QString& folder)
{
    Timing t;
    if (services.loadProjectCheckFormat(folder, 0, 0) != QLatin1String("Ok"))
        return t;
    services.loadProjectSetParameters(folder, QStringLiteral("Bench"), 40, QStringLiteral("MRV"), 32632,
                                      QStringLiteral("040012"), 0, 0, 0);
    const int count = services.loadCount();
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < count; ++step) {
        if (step == count - 1) {
            t.steps = clock.nsecsElapsed() / 1e9;
            clock.restart();
        }
        QEventLoop loop;
        QObject::connect(&services, &EdiServices::loadNext, &loop, &QEventLoop::quit);
        QElapsedTimer one;
        one.start();
        services.loadDo(step);
        loop.exec();
        t.each << one.nsecsElapsed() / 1e9;
    }
    t.closing = clock.nsecsElapsed() / 1e9;
    t.ok = services.getSyncCanGo();
    return t;
}

// The requests of steps 0 to n again, with bare libcurl: GETs as they were, POSTs with the
// same bytes as an octet stream, into an import of its own (the code newProject gives).
double runReference(const kvtest::LoopbackServer& server, const QList<kvtest::ServerRequest>& requests, bool* ok)
{
    CURL* h = referenceHandle();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    std::string body;
    *ok = true;
    QElapsedTimer clock;
    clock.start();
    QString code;
    for (const kvtest::ServerRequest& r : requests) {
        QUrlQuery query(r.query);
        if (r.path.endsWith(QLatin1String("/appendMainFile"))) {
            query.removeAllQueryItems(QStringLiteral("code"));
            query.addQueryItem(QStringLiteral("code"), code);
        }
        const std::string url = (server.baseUrl() + r.path + QLatin1Char('?') + query.query()).toStdString();
        body.clear();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        if (r.method == QLatin1String("POST")) {
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        long status = 0;
        if (curl_easy_perform(h) != CURLE_OK || (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), status != 200))
            *ok = false;
        if (r.path.endsWith(QLatin1String("/newProject"))) {
            // Picking the code out of the reply belongs to the loop's work.
            const auto at = body.find("\"id\":\"");
            const auto end = at == std::string::npos ? at : body.find('"', at + 6);
            code = end == std::string::npos ? QString() : QString::fromStdString(body.substr(at + 6, end - at - 6));
        }
    }
    *ok = *ok && !code.isEmpty();
    const double seconds = clock.nsecsElapsed() / 1e9;
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return seconds;
}

} // namespace

KV_BENCH_MAIN(bench_projectimport)
{
    if (!kvbench::start("bench_projectimport", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int nodes = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 10000, 300);
    const int rounds = kvbench::scaled(argc > 2 ? std::max(1, atoi(argv[2])) : 7, 1);

    const QString folder = home.path() + QStringLiteral("/import");
    sampleproject::Options options;
    options.nodes = nodes;
    QString error;
    if (!sampleproject::writeImportFolder(options, 0, folder, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qint64 bytes = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        bytes += f.size();

    kvtest::LoopbackServer server;
    if (!startDouble(server, {"--projects", "1", "--project-nodes", "10"}))
        return 1;
    // The task ends at once: the finalisation's figure is the double's reading, not the waits.
    {
        CURL* h = referenceHandle();
        std::string answer;
        const std::string url = (server.baseUrl() + QStringLiteral("/_ctl/import")).toStdString();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, R"({"polls":0})");
        long code = 0;
        const bool set = curl_easy_perform(h) == CURLE_OK
            && (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), code == 200);
        curl_easy_cleanup(h);
        if (!set)
            return 1;
    }
    EdiServices::initHttpLibrary();
    int status = 0;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        if (!model.openDb() || !model.createDbStructure() || !model.setSeed(QStringLiteral("Bench1"))
            || !model.setMetadata(QStringLiteral("last_user"), QStringLiteral("amministratore")))
            return 1;
        EdiServices services(&model);
        std::printf("bench_projectimport: format-0 folder of %d nodes, %.1f MiB in %d files\n", nodes,
                    bytes / 1048576.0, int(QDir(folder).entryList(QDir::Files).size()));
        // A first import of each side, untimed, warms the double, the file cache and the
        // connections; it also records the requests the reference sends.
        QList<kvtest::ServerRequest> sent;
        {
            server.clearRequests();
            const Timing warm = runOurs(services, folder);
            sent = server.requests();
            // Steps 0 to n: everything before the first finalizeLoad.
            sent.erase(std::find_if(sent.begin(), sent.end(),
                                    [](const kvtest::ServerRequest& r) {
                                        return r.path.endsWith(QLatin1String("/finalizeLoad"));
                                    }),
                       sent.end());
            bool ok = false;
            runReference(server, sent, &ok);
            if (!kvbench::check(warm.ok && ok, "the first import failed (ours %d, reference %d)", warm.ok, ok))
                status = 2;
            for (int i = 0; warm.ok && i < warm.each.size(); ++i)
                std::printf("    warm-up step %2d %8.4f s\n", i, warm.each.at(i));
        }
        QList<double> ours, closing, reference;
        for (int round = 0; status == 0 && round < rounds; ++round) {
            // Every other round the reference goes first: the double's store grows with each import.
            bool ok = false;
            double ref = round % 2 ? runReference(server, sent, &ok) : 0;
            const Timing t = runOurs(services, folder);
            if (round % 2 == 0)
                ref = runReference(server, sent, &ok);
            if (!kvbench::check(t.ok && ok, "round %d failed (ours %d, reference %d)", round + 1, t.ok, ok)) {
                status = 2;
                break;
            }
            std::printf("  round %d: ours %.3f s (%d requests), reference %.3f s, finalisation %.3f s\n", round + 1,
                        t.steps, int(sent.size()), ref, t.closing);
            ours << t.steps;
            closing << t.closing;
            reference << ref;
        }
        if (status == 0) {
            auto best = [](QList<double> v) { return *std::min_element(v.begin(), v.end()); };
            auto median = [](QList<double> v) {
                std::sort(v.begin(), v.end());
                return v.at(v.size() / 2);
            };
            std::printf("  ours, steps 0 to n (open, uploads)      best %8.3f s  median %8.3f s\n", best(ours),
                        median(ours));
            std::printf("  bare libcurl, same requests and bytes   best %8.3f s  median %8.3f s\n", best(reference),
                        median(reference));
            std::printf("  ratio ours/reference best %.2f, median %.2f (target <= 1.3)\n", best(ours) / best(reference),
                        median(ours) / median(reference));
            std::printf("  finalisation (the double reads %d nodes) best %.3f s  median %.3f s, apart\n", nodes,
                        best(closing), median(closing));
        }
        model.closeDb();
    }
    EdiServices::cleanupHttpLibrary();
    server.stop();
    return kvbench::exitStatus(status);
}
