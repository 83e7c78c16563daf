// Variant lists: 500 askVarianti replies of 200 rows in turn through the request builder,
// download manager and dispatcher into the server list, beside a plain QNetworkAccessManager
// loop with the same credentials building the same maps.   Usage: bench_variantlists [replies]
#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchserver.h"
#include "edimodel.h"

namespace {

// Compares the time the model takes to fetch and store variant lists with that of a plain Qt
// network loop on the same service. A first request finds out how many variants the project has,
// and the server is topped up to 200 before the clock starts. The model's side is a chain in which
// each variantiReady signal triggers the next request, and plainLoop likewise waits for one reply
// before asking again, so neither side gains from parallel requests. The row counts of the last
// replies are compared at the end.
constexpr int kProject = 101;

int plainLoop(const QUrl& url, int n)
{
    // One manager serves the whole loop, so connections and credentials can be reused between
    // requests.
    QNetworkAccessManager nam;
    QObject::connect(&nam, &QNetworkAccessManager::authenticationRequired, [](QNetworkReply*, QAuthenticator* a) {
        a->setUser(kBenchUser);
        a->setPassword(kBenchPassword);
    });
    int rows = 0;
    for (int i = 0; i < n; ++i) {
        QEventLoop loop;
        QNetworkReply* reply = nam.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Blocks until this reply has finished, which keeps the requests strictly in turn.
        loop.exec();
        QVariantList list;
        // A failed reply leaves the list empty, so a failure in the last round returns 0 rows and
        // the closing check reports it.
        if (reply->error() == QNetworkReply::NoError) {
            for (const QJsonValue& v : QJsonDocument::fromJson(reply->readAll()).object().value("data").toArray()) {
                const QJsonArray row = v.toArray();
                // The fifth value is optional: a row of four gets 0 members.
                list.append(QVariantMap{{"pkid", row.at(0).toInt()},
                                        {"code", row.at(1).toString()},
                                        {"notes", row.at(2).toString()},
                                        {"fl_status", row.at(3).toInt()},
                                        {"members", row.size() > 4 ? row.at(4).toInt() : 0}});
            }
        }
        rows = list.size();
        // The caller has to dispose of replies; otherwise they would pile up in the manager until
        // the loop is over.
        reply->deleteLater();
    }
    return rows;
}

} // namespace

KV_BENCH_MAIN(bench_variantlists)
{
    if (!kvbench::start("bench_variantlists", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int n = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 500, 3);
    kvtest::LoopbackServer server;
    if (!startDouble(server))
        return 1;
    EdiModel model("KVCOLL");
    // 200 rows a reply: the sample project's variants topped up with generated ones.
    int have = 0;
    {
        model.askVarianti(kProject);
        QEventLoop loop;
        QObject::connect(&model, &DBase::variantiReady, &loop, &QEventLoop::quit);
        loop.exec();
        have = model.getServerVarList().size();
    }
    // With 12 variants present 188 are added; with 200 or more the server is left as it is.
    if (have < 200 && !server.addVariants(kProject, 200 - have))
        return 1;

    int oursRows = 0;
    QElapsedTimer t;
    t.start();
    int done = 0;
    QEventLoop loop;
    // Connected after the first request above, so that one is not counted. With n = 3 the call
    // below sends the first request, the handler sends two more, and the third signal ends the
    // loop.
    QObject::connect(&model, &DBase::variantiReady, [&](bool) {
        oursRows = model.getServerVarList().size();
        if (++done < n)
            model.askVarianti(kProject);
        else
            loop.quit();
    });
    model.askVarianti(kProject);
    loop.exec();
    const double ours = t.nsecsElapsed() / 1e9;

    // From here the clock covers the plain side, including building the URL once.
    t.restart();
    const int refRows = plainLoop(model.serviceUrl("/listVarianti", {{"pkid", QString::number(kProject)},
                                                                      {"newdwn", "1"},
                                                                      {"dt_update", "19700101000000"}}),
                                  n);
    const double reference = t.nsecsElapsed() / 1e9;
    std::printf("bench_variantlists: %d replies of %d rows\n", n, oursRows);
    std::printf("  askVarianti via DBase          %8.3f s\n", ours);
    std::printf("  plain QNetworkAccessManager    %8.3f s  (%d rows)\n", reference, refRows);
    std::printf("  ratio ours/reference %.2f (target <= 1.3)\n", ours / reference);
    server.stop();
    // Equal counts alone would also hold for two empty lists, so at least 200 rows are required as
    // well.
    kvbench::check(oursRows == refRows && oursRows >= 200, "rows a reply: ours %d, reference %d, at least 200 asked",
                   oursRows, refRows);
    return kvbench::exitStatus();
}
