// Tile cache: 10,000 tile writes and 100,000 hits through vyk::RasterModel, beside the same
// statement sequence issued through the SQLite C API with the same commit mode.
// Usage: bench_tilecache [writes] [hits]   (the cache goes to a temporary folder)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <random>

#include "benchmain.h"
#include "rastermodel.h"
#include "benchcheck.h"
#include "benchguard.h"

namespace {

// Seconds spent in each of the two phases, filled in by both sides.
struct Times { double writes = 0, hits = 0; };

// Builds 2048 bytes filled with the low byte of i, so contents repeat every 256 tiles. The size is
// the same for every tile, and the read checks of both sides rely on it: they expect hits * 2048
// bytes.
QByteArray tileBytes(int i)
{
    QByteArray b(2048, char(i & 0xff)); // about the size of a small PNG tile
    b[0] = char(0x89);
    return b;
}

// Times the cache class: first an id and a content for each tile, then random reads of tiles
// already written. There must be at least one write, because the hits pick a tile by remainder of
// `writes`.
Times viaRasterModel(int writes, int hits)
{
    vyk::RasterModel cache;
    if (!cache.openDb() || !cache.createDbStructure()) {
        std::fprintf(stderr, "cannot open the tile cache\n");
        std::exit(1);
    }
    Times t;
    QElapsedTimer timer;
    timer.start();
    std::vector<int> ids(writes);
    for (int i = 0; i < writes; ++i) {
        int id = 0;
        // Tiles fill rows of 512, so each i has its own key: i = 1000 gives x 488 and y 1. The
        // reference uses the same keys.
        cache.getOrCreateTileId(2, i % 512, i / 512, 17, id);
        cache.createTile(id, tileBytes(i));
        ids[i] = id;
    }
    t.writes = timer.nsecsElapsed() / 1e9;
    // The same seed as in the reference, and a generator whose sequence the C++ standard fixes, so
    // both sides read the same tiles in the same order.
    std::mt19937 rng(7);
    timer.restart();
    qint64 total = 0;
    for (int h = 0; h < hits; ++h) {
        const int i = int(rng() % unsigned(writes));
        int id = 0;
        // The id is looked up again from the coordinates, so that a hit costs a key lookup as well
        // as a content read.
        cache.getTileIdLocking(2, i % 512, i / 512, 17, id, true);
        QByteArray bytes;
        cache.getTile(id, bytes);
        total += bytes.size();
    }
    t.hits = timer.nsecsElapsed() / 1e9;
    // A missed tile would add no bytes and make the hits look cheap; the total shows that each one
    // delivered its content.
    kvbench::check(total == qint64(hits) * 2048, "RasterModel read %lld bytes, expected %lld", total,
                   qint64(hits) * 2048);
    return t;
}

// Owns one prepared statement and finalizes it at the end of its scope. If preparing fails, `s`
// stays null, which sqlite3_finalize accepts.
struct Stmt
{
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
    // Steps to the end and resets, so that the statement can be bound again. A reset keeps the old
    // bindings, so callers bind each parameter anew before a run.
    void run() { while (sqlite3_step(s) == SQLITE_ROW) {} sqlite3_reset(s); }
};

// Finds a tile's id by its four key values, or gives 0 when there is none. Zero is free for this
// because the automatic ids start at 1. The column is read before the reset, which ends access to
// the row.
int lookupId(sqlite3_stmt* lookup, int r, int x, int y, int z)
{
    sqlite3_bind_int(lookup, 1, r);
    sqlite3_bind_int(lookup, 2, x);
    sqlite3_bind_int(lookup, 3, y);
    sqlite3_bind_int(lookup, 4, z);
    int id = 0;
    if (sqlite3_step(lookup) == SQLITE_ROW)
        id = sqlite3_column_int(lookup, 0);
    sqlite3_reset(lookup);
    return id;
}

// Does the work of viaRasterModel() with plain statements on a database file of its own, returning
// the same two times.
Times viaSqlite(const QString& path, int writes, int hits)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE tiles (pkid integer PRIMARY KEY AUTOINCREMENT NOT NULL,pkid_raster integer not null,"
                     "x integer not null,y integer not null,z integer not null)", nullptr, nullptr, nullptr);
    // Serves the lookup by raster and coordinates; without it each lookup would scan the whole
    // table.
    sqlite3_exec(db, "CREATE unique INDEX tiles_ix1 on tiles(pkid_raster,x,y,z)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE tile_bin (pkid integer PRIMARY KEY,content blob not null)", nullptr, nullptr, nullptr);
    Times t;
    {
        // The statements live in an inner block so that they are finalized before sqlite3_close,
        // which refuses to close a connection that still has some.
        Stmt lookup(db, "select pkid from tiles where pkid_raster=:1 and x=:2 and y=:3 and z=:4");
        Stmt insertId(db, "insert into tiles(pkid_raster,x,y,z) values(:1,:2,:3,:4)");
        Stmt del(db, "delete from tile_bin where pkid=:1");
        Stmt insertBin(db, "insert into tile_bin(pkid,content) values(:1,:2)");
        Stmt read(db, "select content from tile_bin where pkid=:1");
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < writes; ++i) {
            const int x = i % 512, y = i / 512;
            int id = lookupId(lookup.s, 2, x, y, 17);
            // With a new database every tile takes this branch once. The insert commits by itself,
            // outside the transaction below, and the id then comes from a second lookup.
            if (id == 0) {
                sqlite3_bind_int(insertId.s, 1, 2);
                sqlite3_bind_int(insertId.s, 2, x);
                sqlite3_bind_int(insertId.s, 3, y);
                sqlite3_bind_int(insertId.s, 4, 17);
                insertId.run();
                id = lookupId(lookup.s, 2, x, y, 17);
            }
            const QByteArray bytes = tileBytes(i);
            // Removing the old content and adding the new one share a transaction, so they cost
            // one commit instead of two and a tile cannot end up with its old content gone and no
            // new one.
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_int(del.s, 1, id);
            del.run();
            sqlite3_bind_int(insertBin.s, 1, id);
            // SQLite makes its own copy of the bytes, because the binding outlasts `bytes`, which
            // ends with this pass of the loop.
            sqlite3_bind_blob(insertBin.s, 2, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            insertBin.run();
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        t.writes = timer.nsecsElapsed() / 1e9;
        std::mt19937 rng(7);
        timer.restart();
        qint64 total = 0;
        for (int h = 0; h < hits; ++h) {
            const int i = int(rng() % unsigned(writes));
            const int id = lookupId(lookup.s, 2, i % 512, i / 512, 17);
            sqlite3_bind_int(read.s, 1, id);
            if (sqlite3_step(read.s) == SQLITE_ROW) {
                // Copies the blob out, as SQLite's pointer is valid only until the statement is
                // stepped or reset.
                const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(read.s, 0)),
                                       sqlite3_column_bytes(read.s, 0));
                total += bytes.size();
            }
            // Needed before the next pass: SQLite refuses to bind parameters on a statement that
            // has been stepped and not reset.
            sqlite3_reset(read.s);
        }
        t.hits = timer.nsecsElapsed() / 1e9;
        kvbench::check(total == qint64(hits) * 2048, "SQLite read %lld bytes, expected %lld", total,
                       qint64(hits) * 2048);
    }
    sqlite3_close(db);
    return t;
}

} // namespace

// The per-request log lines would drown the table.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

KV_BENCH_MAIN(bench_tilecache)
{
    if (!kvbench::start("bench_tilecache", argc, argv))
        return kvbench::kUnfitBuildStatus;
    qInstallMessageHandler(quietDebug);
    // The caches live in a temporary folder (on /dev/shm when there is one, so that disk
    // syncs of a shared machine do not drown the comparison); both sides use the same one.
    const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + "/bench_tilecache_XXXXXX");
    // Set before anything asks for the data folder, since QStandardPaths derives it from this
    // variable, and from the application name set below for application data.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("bench_tilecache");
    const int writes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 10000, 300);
    const int hits = kvbench::scaled(argc > 2 ? std::atoi(argv[2]) : 100000, 300);

    const Times ref = viaSqlite(dir.path() + "/reference.db", writes, hits);
    const Times ours = viaRasterModel(writes, hits);
    std::printf("tile cache: %d writes, %d hits (folder %s)\n", writes, hits, qPrintable(base));
    std::printf("%-22s %12s %12s\n", "", "writes (s)", "hits (s)");
    std::printf("%-22s %12.3f %12.3f\n", "vyk::RasterModel", ours.writes, ours.hits);
    std::printf("%-22s %12.3f %12.3f\n", "SQLite C API", ref.writes, ref.hits);
    // Ratios of times, so lower is better for our side: 1.20 means 20 % slower than the reference.
    std::printf("%-22s %12.2f %12.2f\n", "ratio", ours.writes / ref.writes, ours.hits / ref.hits);
    // Adds up both phases before dividing, so the longer phase weighs more. Ours 0.6 + 0.9 s
    // against 0.5 + 0.5 s gives 1.50, though the single ratios are 1.20 and 1.80.
    std::printf("overall ratio %.2f (target within 1.5)\n", (ours.writes + ours.hits) / (ref.writes + ref.hits));
    return kvbench::exitStatus();
}
