// The 21-step project download of a large format-0 project from the project-server double,
// beside a reference that fetches the same addresses with bare libcurl and writes the same
// rows with prepared SQLite inserts (WKT turned into WKB with GEOS; one transaction per
// service). Each side runs in a child process of its own so that its peak memory is its own.
//   bench_projectdownload [nodes]          (default 100000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "benchguard.h"
#include "benchreference.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"

namespace {

// Child "ours": the download as the page runs it, in the private home set by the parent.
int runOurs(int pkid)
{
    EdiServices::initHttpLibrary();
    int status = 0;
    {
        EdiModel model(QStringLiteral("KVCOLL"));
        if (!model.openDb() || !model.createDbStructure())
            return 1;
        EdiServices services(&model);
        if (!services.downloadProjectSetParameters(pkid, "BENCH", "bench", QDateTime::currentDateTime(), 1, 0, 0, 0,
                                                   40, "040012", 0, QString()))
            return 1;
        QString text;
        QObject::connect(&services, &EdiServices::downloadEvent, [&text](const QString& t) { text = t; });
        QElapsedTimer total;
        total.start();
        const double processorAtStart = processorSeconds();
        for (int step = 0; step < services.downloadCount(); ++step) {
            QEventLoop loop;
            QObject::connect(&services, &EdiServices::downloadNext, &loop, &QEventLoop::quit);
            QElapsedTimer t;
            t.start();
            services.downloadDo(step);
            loop.exec();
            std::printf("  %-20s %8.3f s\n", qPrintable(text), t.nsecsElapsed() / 1e9);
        }
        const bool ok = services.getSyncCanGo();
        std::printf("  ours: processor %.3f s\n", processorSeconds() - processorAtStart);
        std::printf("OURS %.3f %ld %s\n", total.nsecsElapsed() / 1e9, peakResidentKb(), ok ? "ok" : "FAILED");
        status = ok ? 0 : 2;
        model.closeDb();
    }
    EdiServices::cleanupHttpLibrary();
    return status;
}

// Child "reference": the same addresses, rows inserted as they come.
int runReference(const QString& urlFile, const QString& dbPath)
{
    QStringList urls;
    if (!readLines(urlFile, urls))
        return 1;
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* h = referenceHandle();
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK)
        return 1;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    JsonValueBinder binder;

    QElapsedTimer total;
    total.start();
    const double processorAtStart = processorSeconds();
    long rows = 0;
    std::string body;
    for (int i = 0; i < urls.size(); ++i) {
        if (referenceGet(h, urls.at(i).toStdString(), body) != 200)
            return 2;
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        const QJsonArray data = reply.value(reply.contains("files") ? "files" : "data").toArray();
        if (data.isEmpty() || !data.first().isArray())
            continue;
        const int columns = data.first().toArray().size();
        const std::string table = "t" + std::to_string(i);
        std::string create = "create table " + table + "(c0";
        std::string insert = "insert into " + table + " values(?";
        for (int c = 1; c < columns; ++c) {
            create += ",c" + std::to_string(c);
            insert += ",?";
        }
        sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &s, nullptr);
        for (const QJsonValue& v : data) {
            const QJsonArray row = v.toArray();
            for (int c = 0; c < columns && c < row.size(); ++c) {
                binder.bind(s, c + 1, row.at(c));
            }
            sqlite3_step(s);
            sqlite3_reset(s);
            ++rows;
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    }
    std::printf("  reference: processor %.3f s\n", processorSeconds() - processorAtStart);
    std::printf("REFERENCE %.3f %ld %ld\n", total.nsecsElapsed() / 1e9, peakResidentKb(), rows);
    sqlite3_close(db);
    curl_easy_cleanup(h);
    curl_global_cleanup();
    return 0;
}

// The seconds and peak KiB of a child's "OURS"/"REFERENCE" line.
bool runChild(const QStringList& args, const char* tag, double& seconds, long& peakKb)
{
    QList<QByteArray> fields;
    if (!runChild(args, tag, fields))
        return false;
    seconds = fields.value(1).toDouble();
    peakKb = fields.value(2).toLong();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_projectdownload"))
        return 2;
    if (argc >= 3 && !strcmp(argv[1], "--ours")) {
        QCoreApplication app(argc, argv);
        return runOurs(atoi(argv[2]));
    }
    if (argc >= 4 && !strcmp(argv[1], "--reference")) {
        QCoreApplication app(argc, argv);
        return runReference(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }

    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int nodes = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    kvtest::LoopbackServer server;
    // The first sample project is format 0; its network is made on the first request.
    if (!startDouble(server, {"--projects", "1", "--project-nodes", QString::number(nodes)}))
        return 1;
    const qint64 pkid = 101;
    QElapsedTimer gen;
    gen.start();
    if (!makeSampleProject(server, pkid, nodes))
        return 1;
    std::printf("bench_projectdownload: format-0 project of %d nodes (generated in %.1f s)\n", nodes,
                gen.nsecsElapsed() / 1e9);

    double ours = 0, reference = 0;
    long oursKb = 0, refKb = 0;
    server.clearRequests();
    if (!runChild({"--ours", QString::number(pkid)}, "OURS", ours, oursKb))
        return 2;
    // The reference asks the same addresses the download asked, in the same order.
    const QString urlFile = home.path() + "/urls.txt";
    {
        QFile out(urlFile);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (const kvtest::ServerRequest& r : server.requests()) {
            if (r.method == QLatin1String("GET"))
                out.write((server.baseUrl() + r.path + "?" + r.query + "\n").toUtf8());
        }
    }
    if (!runChild({"--reference", urlFile, home.path() + "/reference.db"}, "REFERENCE", reference, refKb))
        return 2;
    std::printf("  ours (21 steps, appliers, index)      %8.3f s  peak %7.1f MiB\n", ours, oursKb / 1024.0);
    std::printf("  libcurl + GEOS WKB + SQLite inserts   %8.3f s  peak %7.1f MiB\n", reference, refKb / 1024.0);
    std::printf("  ratio ours/reference %.2f (target <= 1.5)\n", ours / reference);
    server.stop();
    return 0;
}
