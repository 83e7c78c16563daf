// The 21-step project download of a large format-0 project from the project-server double,
// beside a reference that fetches the same addresses with bare libcurl and writes the same
// rows with prepared SQLite inserts (WKT turned into WKB with GEOS; one transaction per
// service). Each side runs in a child process of its own so that its peak memory is its own.
// Both wall time and processor time (every thread) are compared. Afterwards every table the
// download fills is compared with what the reference stored: its number of rows and a
// checksum of their values (storedrows.h); a difference fails the run.
//   bench_projectdownload [nodes]          (default 100000)
//   bench_projectdownload --small          (300 nodes: both sides once, compared, no figures)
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

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchreference.h"
#include "benchserver.h"
#include "edimodel.h"
#include "ediservices.h"
#include "storedrows.h"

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
        const long faultsAtStart = pageFaults();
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
        const double processor = processorSeconds() - processorAtStart;
        const long faults = pageFaults() - faultsAtStart;
        const double wall = total.nsecsElapsed() / 1e9;
        std::printf("OURS %.3f %ld %.3f %s %s %ld\n", wall, peakResidentKb(), processor, ok ? "ok" : "FAILED",
                    model.getDb()->databaseName().toLocal8Bit().toPercentEncoding().constData(), faults);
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
    const long faultsAtStart = pageFaults();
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
    const double processor = processorSeconds() - processorAtStart;
    std::printf("REFERENCE %.3f %ld %.3f %ld %ld\n", total.nsecsElapsed() / 1e9, peakResidentKb(), processor, rows,
                pageFaults() - faultsAtStart);
    sqlite3_close(db);
    curl_easy_cleanup(h);
    curl_global_cleanup();
    return 0;
}

struct Figures
{
    double wall = 0;
    long peakKb = 0;
    double processor = 0;
    long faults = 0;
    QList<QByteArray> fields; // the whole line
};

// The figures of a child's "OURS"/"REFERENCE" line: wall seconds, peak KiB, processor seconds,
// and last the page faults.
bool runChild(const QStringList& args, const char* tag, Figures& figures)
{
    if (!runChild(args, tag, figures.fields) || figures.fields.size() < 5)
        return false;
    figures.wall = figures.fields.value(1).toDouble();
    figures.peakKb = figures.fields.value(2).toLong();
    figures.processor = figures.fields.value(3).toDouble();
    figures.faults = figures.fields.last().toLong();
    return true;
}

// Every table the download fills holds the rows the reference stored, and no more.
void compareStored(const QStringList& urls, const QString& oursDb, const QString& referenceDb)
{
    sqlite3* ours = nullptr;
    sqlite3* reference = nullptr;
    const bool open =
        sqlite3_open_v2(oursDb.toUtf8().constData(), &ours, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_open_v2(referenceDb.toUtf8().constData(), &reference, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (kvbench::check(open, "the stored rows cannot be read (%s, %s)", qPrintable(oursDb), qPrintable(referenceDb))) {
        const std::map<QString, storedrows::Target> targets = storedrows::downloadTargets();
        QStringList unknown;
        const auto tables = storedrows::compare(targets, urls, ours, reference, unknown);
        kvbench::check(unknown.isEmpty(), "rows of %s have no work table to compare with",
                       qPrintable(unknown.join(QStringLiteral(", "))));
        qint64 rows = 0;
        for (const auto& [table, sums] : tables) {
            const storedrows::Sum& o = sums.ours;
            const storedrows::Sum& r = sums.reference;
            rows += r.rows;
            kvbench::check(o.readable && r.readable && o.rows == r.rows && o.checksum == r.checksum,
                           "%s: ours stored %lld rows (checksum %016llx), the reference %lld (%016llx)",
                           qPrintable(table), qlonglong(o.rows), qulonglong(o.checksum), qlonglong(r.rows),
                           qulonglong(r.checksum));
        }
        std::printf("  stored rows compared: %d tables, %lld rows\n", int(tables.size()), qlonglong(rows));
        kvbench::check(!tables.empty() && rows > 0, "no stored rows to compare (%d tables)", int(tables.size()));
    }
    sqlite3_close(ours);
    sqlite3_close(reference);
}

} // namespace

KV_BENCH_MAIN(bench_projectdownload)
{
    // The children run in the mode the parent passed on (--small).
    if (argc >= 2 && (!strcmp(argv[1], "--ours") || !strcmp(argv[1], "--reference")))
        kvbench::startChild(argc, argv);
    else if (!kvbench::start("bench_projectdownload", argc, argv))
        return kvbench::kUnfitBuildStatus;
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
    const int nodes = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 100000, 300);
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

    Figures ours, reference;
    server.clearRequests();
    if (!runChild({"--ours", QString::number(pkid)}, "OURS", ours))
        return 2;
    // The reference asks the same addresses the download asked, in the same order.
    const QString urlFile = home.path() + "/urls.txt";
    QStringList urls;
    for (const kvtest::ServerRequest& r : server.requests()) {
        if (r.method == QLatin1String("GET"))
            urls << server.baseUrl() + r.path + "?" + r.query;
    }
    {
        QFile out(urlFile);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (const QString& url : urls)
            out.write((url + "\n").toUtf8());
    }
    const QString referenceDb = home.path() + "/reference.db";
    if (!runChild({"--reference", urlFile, referenceDb}, "REFERENCE", reference))
        return 2;
    if (!kvbench::smallMode()) {
        std::printf("  %-38s %8s %10s %12s %12s\n", "", "wall", "processor", "peak", "page faults");
        std::printf("  %-38s %8.3f s %8.3f s %8.1f MiB %12ld\n", "ours (21 steps, appliers, index)", ours.wall,
                    ours.processor, ours.peakKb / 1024.0, ours.faults);
        std::printf("  %-38s %8.3f s %8.3f s %8.1f MiB %12ld\n", "libcurl + GEOS WKB + SQLite inserts",
                    reference.wall, reference.processor, reference.peakKb / 1024.0, reference.faults);
        const double wallRatio = ours.wall / reference.wall;
        const double processorRatio = ours.processor / reference.processor;
        std::printf("  ratio ours/reference: wall %.2f, processor %.2f (target <= 1.5 for both: %s)\n", wallRatio,
                    processorRatio, wallRatio <= 1.5 && processorRatio <= 1.5 ? "met" : "NOT met");
    }
    compareStored(urls, QString::fromLocal8Bit(QByteArray::fromPercentEncoding(ours.fields.value(5))), referenceDb);
    server.stop();
    return kvbench::exitStatus();
}
