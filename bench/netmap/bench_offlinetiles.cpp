// The offline tile download of a view of about 10,000 tiles (levels 0 to 18) from the
// loopback server, driven step by step as the page drives it, beside a bare loop: one
// QNetworkAccessManager fetching the same URLs one at a time and committing each tile into
// tables of the same schema through the SQLite C API.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "loopbackserver.h"
#include "offlinemap.h"

namespace {

// One run through the map item; the URLs it asked for are returned in order.
double ourRun(const QString& base, int side, QStringList& urls, qint64& steps)
{
    // Removed before the map is created, so no tile from an earlier run can stand in for a
    // download. main later reads the finished cache at this same path.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/raster.db");
    vyk::OfflineMap map;
    map.basemapSettings().osmTemplate = base + QStringLiteral("/%1");
    map.setSize(QSizeF(side, side));
    const double centre[2] = {side / 2.0, side / 2.0};
    // zoomAt takes a change of level, not a level: a view at 5 is given +7 to reach 12.
    map.view().zoomAt(12 - map.view().getZoom(), centre);
    map.setCenter(1022000, 5694000);
    // This connection keeps the process going: each finished step starts the next, so
    // startProcess(0) below sets off the whole chain and processFinish ends it.
    QObject::connect(&map, &vyk::OfflineMap::processDone, &map, [&map](int step) { map.startProcess(step + 1); });
    // The order of the requests is kept because referenceRun fetches this same list from first to
    // last.
    QObject::connect(&map, &vyk::GisMap::askDownloadTiledImage, &map,
                     [&urls](const QString& url) { urls.append(url); });
    bool good = false;
    QEventLoop loop;
    QObject::connect(&map, &vyk::OfflineMap::processFinish, &loop, [&](bool ok) {
        good = ok;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    // Preparing the steps falls inside the timing, so its cost counts towards our figure.
    steps = map.prepareProcess(vyk::OfflineMap::DownloadOfflineTiles, QStringLiteral("OSM"));
    map.startProcess(0);
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    kvbench::check(good, "the offline download failed");
    return ms;
}

// Replays the recorded URLs with one request in flight and one transaction per tile. Opening the
// database, creating the schema and preparing the statements happen before the timer starts.
double referenceRun(const QStringList& urls, const QString& dbPath)
{
    QFile::remove(dbPath);
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE tiles (pkid integer PRIMARY KEY AUTOINCREMENT NOT NULL,pkid_raster integer not null,"
                 "x integer not null,y integer not null,z integer not null);"
                 "CREATE unique INDEX tiles_ix1 on tiles(pkid_raster,x,y,z);"
                 "CREATE TABLE tile_bin (pkid integer PRIMARY KEY,content blob not null);",
                 nullptr, nullptr, nullptr);
    // Both statements are prepared once and reused for every tile, so parsing SQL is not part of
    // the per-tile cost.
    sqlite3_stmt* insertId = nullptr;
    sqlite3_stmt* insertBin = nullptr;
    sqlite3_prepare_v2(db, "insert into tiles(pkid_raster,x,y,z) values(1,?,?,?)", -1, &insertId, nullptr);
    sqlite3_prepare_v2(db, "insert into tile_bin(pkid,content) values(?,?)", -1, &insertBin, nullptr);
    QNetworkAccessManager access;
    QElapsedTimer timer;
    timer.start();
    for (const QString& url : urls) {
        QNetworkReply* reply = access.get(QNetworkRequest(QUrl(url)));
        // A local loop per request makes the fetches strictly sequential. The finished signal
        // arrives through the event loop, so connecting after get() does not miss it.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        // The path ends in level, column and row: /a/12/2177/1421.png splits into a, 12, 2177 and
        // 1421.png. Part 2 is bound as x, part 3 up to its dot as y, and part 1 as z.
        const QStringList parts = QUrl(url).path().split('/', Qt::SkipEmptyParts);
        // One transaction holds both inserts, so a tile's key and its image are committed
        // together, and the commit cost is paid for each tile.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int(insertId, 1, parts.value(2).toInt());
        sqlite3_bind_int(insertId, 2, parts.value(3).section('.', 0, 0).toInt());
        sqlite3_bind_int(insertId, 3, parts.value(1).toInt());
        sqlite3_step(insertId);
        // A stepped statement must be reset before SQLite accepts new bindings for the next tile.
        sqlite3_reset(insertId);
        // Read straight after the insert into tiles, because the insert into tile_bin would
        // replace it. It gives the image row the same pkid as its key row.
        sqlite3_bind_int64(insertBin, 1, sqlite3_last_insert_rowid(db));
        // SQLITE_TRANSIENT makes SQLite take its own copy. The binding outlasts the reset, while
        // body is gone at the end of the iteration.
        sqlite3_bind_blob(insertBin, 2, body.constData(), body.size(), SQLITE_TRANSIENT);
        sqlite3_step(insertBin);
        sqlite3_reset(insertBin);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    // Statements are finalized first, since sqlite3_close refuses a connection that still has some
    // open.
    sqlite3_finalize(insertId);
    sqlite3_finalize(insertBin);
    sqlite3_close(db);
    return ms;
}

// The tiles a cache file holds: their count and the bytes of their images.
QString tileState(const QString& dbPath)
{
    sqlite3* db = nullptr;
    // Stays the answer if opening, preparing or stepping fails. An empty table is a different
    // case: its sum is NULL, which ifnull turns into "0 tiles, 0 bytes".
    QString state = QStringLiteral("(unreadable)");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "select count(*), ifnull(sum(length(content)),0) from tile_bin", -1, &st, nullptr)
            == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        state = QStringLiteral("%1 tiles, %2 bytes").arg(sqlite3_column_int64(st, 0)).arg(sqlite3_column_int64(st, 1));
    // Reached on failure too: SQLite ignores a null statement, and a handle whose open failed
    // still has to be closed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return state;
}

} // namespace

KV_BENCH_MAIN(bench_offlinetiles)
{
    if (!kvbench::start("bench_offlinetiles", argc, argv))
        return kvbench::kUnfitBuildStatus;
    // A private home: the tile cache and maps.ini of this run live in it.
    QTemporaryDir home;
    // Set before the application object exists and before any standard path is asked for, so the
    // cache location resolves inside the temporary directory.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QGuiApplication app(argc, argv);
    // Pixels at zoom 12: about 10,000 tiles to 18 (a few dozen in small mode).
    const int side = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 348, 20);

    kvtest::LoopbackServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_offlinetiles: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QStringList urls;
    qint64 steps = 0;
    // Has to run first, because it fills the URL list that the reference then fetches.
    const double ours = ourRun(server.baseUrl(), side, urls, steps);
    const double reference = referenceRun(urls, home.path() + "/reference.db");
    std::printf("bench_offlinetiles: %lld steps, %d tiles fetched\n", steps, int(urls.size()));
    std::printf("  OfflineMap, driven as the page: %10.1f ms\n", ours);
    std::printf("  QNetworkAccessManager + SQLite: %10.1f ms\n", reference);
    std::printf("  ratio ours/reference:           %10.2f (target within 1.5)\n", ours / reference);
    // Both caches end with the same tiles.
    const QString oursState =
        tileState(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/raster.db");
    const QString refState = tileState(home.path() + "/reference.db");
    // The space after the number makes the whole count match: without it, 12 URLs would accept
    // "120 tiles". The prefix also rejects two caches that agree only in being unreadable.
    kvbench::check(!urls.isEmpty() && oursState == refState && oursState.startsWith(QString::number(urls.size()) + ' '),
                   "%d tiles asked for; ours holds %s, the reference %s", int(urls.size()), qPrintable(oursState),
                   qPrintable(refState));
    return kvbench::exitStatus();
}
