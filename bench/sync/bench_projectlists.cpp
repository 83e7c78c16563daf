// Project list: getProjects over 5,000 projects of the project-server double, beside a bare
// libcurl GET of the same URL, QJsonDocument parsing into the same maps and one prepared
// IDPJ_STATUS lookup per entry through the SQLite C API.   Usage: bench_projectlists [projects]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <cstdio>

#include <sqlite3.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"

namespace {

// Measures how long getProjects takes to list the projects and sets it beside referenceList, which
// does the same fetch, parse and status lookup directly. The main function starts the server
// double, builds and fills a model database, copies that database for the reference and then times
// the two sides one after the other for the same number of rounds. The copy has to come after
// syncDecodes, so that both sides look statuses up in the same rows. At the end the two entry
// counts must agree and be above zero, otherwise the times would compare different work.
QVariantList referenceList(CURL* h, const std::string& url, sqlite3* db)
{
    std::string reply;
    QVariantList out;
    // A failed request gives an empty list; in the last round that makes the closing count check
    // fail.
    if (referenceGet(h, url, reply) != 200)
        return out;
    const QJsonArray projects =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value("projects").toArray();
    sqlite3_stmt* st = nullptr;
    // Prepared once per list and rebound for each entry, so the SQL is not parsed again for each
    // project.
    sqlite3_prepare_v2(db, "select descr from IDPJ_STATUS where pkid=?", -1, &st, nullptr);
    for (const QJsonValue& v : projects) {
        const QJsonObject p = v.toObject();
        const int status = p.value("status").toInt();
        sqlite3_bind_int(st, 1, status);
        // Stays as the description when the status has no row in the table.
        QString described = QStringLiteral("N.D");
        if (sqlite3_step(st) == SQLITE_ROW)
            described = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // The text has been copied into described by now, because the reset ends the life of
        // SQLite's pointer. Without the reset the next bind would be refused.
        sqlite3_reset(st);
        out.append(QVariantMap{{"pkid", p.value("pkid").toInt()},
                               {"code", p.value("code").toString()},
                               {"descr", p.value("descr").toString()},
                               {"dt_load", QDateTime::fromString(p.value("dt_load").toString(), "yyyyMMddHHmmss")},
                               {"status", status},
                               {"status_d", described},
                               {"ext_id", p.value("ext_id").toInt()},
                               {"id_prov", p.value("id_prov").toInt()},
                               {"istatc", p.value("istatc").toString()},
                               {"formato", p.value("formato").toInt()},
                               {"vari", p.value("vari").toInt()}});
    }
    sqlite3_finalize(st);
    return out;
}

} // namespace

KV_BENCH_MAIN(bench_projectlists)
{
    if (!kvbench::start("bench_projectlists", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 1, so the requested count is at
    // least one.
    const int projects = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 5000, 300);
    const int kRounds = kvbench::scaled(5, 1);
    EdiServices::initHttpLibrary();
    kvtest::LoopbackServer server;
    if (!startDouble(server, {"--projects", QString::number(projects)}))
        return 1;
    {
        // The enclosing block destroys the services and the model before the HTTP library is
        // cleaned up.
        EdiModel model("KVCOLL");
        if (!model.openDb() || !model.createDbStructure() || !model.setSeed("BENCH"))
            return 1;
        EdiServices services(&model);
        if (!services.syncDecodes() || !model.setMetadata("last_user", "amministratore"))
            return 1;
        const QString refPath = home.path() + "/reference.db";
        // VACUUM INTO writes a complete copy to a new file, so the reference works on its own
        // connection and leaves the model's alone.
        QSqlQuery(*model.getDb()).exec(QStringLiteral("VACUUM INTO '%1'").arg(refPath));
        sqlite3* db = nullptr;
        sqlite3_open(refPath.toUtf8().constData(), &db);
        CURL* h = referenceHandle();
        // The filters repeat the arguments given to getProjects below, so that both sides ask for
        // the same projects.
        const std::string url = (services.serviceBase()
                                 + "/listProjects?id_regi=0&id_prov=0&status=-1&userid=AMMINISTRATORE&work_app=KVCOLL"
                                   "&group=")
                                    .toStdString();
        int oursCount = 0;
        int refCount = 0;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kRounds; ++i)
            refCount = referenceList(h, url, db).size();
        // Mean seconds per list: 5 rounds in 2,500,000,000 ns give 2.5 / 5 = 0.5.
        const double reference = t.nsecsElapsed() / 1e9 / kRounds;
        t.restart();
        for (int i = 0; i < kRounds; ++i)
            oursCount = services.getProjects(0, 0, -1, QString()).size();
        const double ours = t.nsecsElapsed() / 1e9 / kRounds;
        curl_easy_cleanup(h);
        sqlite3_close(db);
        std::printf("bench_projectlists: %d projects on the double, mean of %d lists\n", projects, kRounds);
        std::printf("  getProjects                   %8.4f s  (%d entries)\n", ours, oursCount);
        std::printf("  bare curl + JSON + SQLite C   %8.4f s  (%d entries)\n", reference, refCount);
        std::printf("  ratio ours/reference %.2f (target <= 1.5)\n", ours / reference);
        kvbench::check(oursCount == refCount && oursCount > 0, "entries: ours %d, reference %d", oursCount, refCount);
        model.closeDb();
    }
    server.stop();
    EdiServices::cleanupHttpLibrary();
    return kvbench::exitStatus();
}
