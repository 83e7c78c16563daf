/*
 * Converts between degrees and Web Mercator tile addresses, and stores tile images in an SQLite
 * file. An address is first resolved to a numeric id in "tiles", and the image is kept under that
 * id in "tile_bin", so an id can exist without an image. openDb must succeed before any tile call:
 * it creates missing tables and prepares the statements, whose presence the tile calls test. These
 * calls share one set of statements, one connection and one mutex, and close releases them in the
 * order Qt needs.
 */
#include "rastermodel.h"
#include "ownersettings.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <geos/geom/Envelope.h>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace vyk {

namespace {

const double kPi = 3.14159265358979323846;

const char* const kCreateTiles =
    "CREATE TABLE tiles (pkid integer PRIMARY KEY AUTOINCREMENT NOT NULL,pkid_raster integer not null,"
    "x integer not null,y integer not null,z integer not null)";
// Besides serving the lookup by address, the unique index makes a second insert of the same
// raster, x, y and z fail.
const char* const kCreateTilesIndex = "CREATE unique INDEX tiles_ix1 on tiles(pkid_raster,x,y,z)";
// This pkid is the one of the matching row in "tiles", supplied by the caller and not generated
// here; countStoredTiles joins on it.
const char* const kCreateTileBin =
    "CREATE TABLE tile_bin (pkid integer PRIMARY KEY,content blob not null)";

const char* const kLookup = "select pkid from tiles where pkid_raster=:1 and x=:2 and y=:3 and z=:4";
const char* const kInsertId = "insert into tiles(pkid_raster,x,y,z) values(:1,:2,:3,:4)";
const char* const kExists = "select count(*) from tile_bin where pkid=:1";
const char* const kDelete = "delete from tile_bin where pkid=:1";
const char* const kInsertBin = "insert into tile_bin(pkid,content) values(:1,:2)";
const char* const kRead = "select content from tile_bin where pkid=:1";

// Gives each instance a different connection name; atomic, so instances made on different threads
// do not share one.
QAtomicInt g_connectionSerial;

// 2^z as a double: zoom 3 gives 8, and a large zoom does not overflow as an integer shift would.
double tileCount(int z)
{
    return std::ldexp(1.0, z);
}

// Far-off or invalid coordinates must not overflow the int conversion; clamping to the
// pyramid happens later anyway.
int toTileIndex(double v)
{
    // Converting NaN to int is undefined in C++, and the comparisons below would not filter it
    // reliably.
    if (std::isnan(v))
        return 0;
    const double limit = 1073741824.0; // 2^30, beyond any zoom in use
    // Floor, not truncation: -0.5 becomes -1, outside the pyramid, where a plain cast would give
    // column or row 0.
    return int(std::max(-limit, std::min(limit, std::floor(v))));
}

} // namespace

// Longitude 12.5 at zoom 10 gives 192.5 / 360 * 1024 = 547.6, so column 547.
int tileXFromLon(double lon, int z)
{
    return toTileIndex((lon + 180.0) / 360.0 * tileCount(z));
}

// The logarithm is the Mercator northing, which runs from pi at the top edge to -pi at the bottom;
// the rest maps it to 0..1 from the north. Latitude 45 at zoom 10 gives a northing of 0.8814, then
// 0.3597 * 1024 = 368.4, so row 368.
int tileYFromLat(double lat, int z)
{
    const double phi = lat * kPi / 180.0;
    return toTileIndex((1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / kPi) / 2.0
                       * tileCount(z));
}

double lonFromTileX(int x, int z)
{
    return x / tileCount(z) * 360.0 - 180.0;
}

// Inverse of the row formula: t is the northing of the edge, and atan(sinh(t)) its latitude. Row 0
// gives about 85.0511 degrees, row 2^z the same to the south.
double latFromTileY(int y, int z)
{
    const double t = kPi - 2.0 * kPi * y / tileCount(z);
    const double sinh = (std::exp(t) - std::exp(-t)) / 2.0;
    return std::atan(sinh) * 180.0 / kPi;
}

// The queries belong to one connection and must be destroyed before it is removed, which close
// takes care of.
struct RasterModel::Statements
{
    explicit Statements(const QSqlDatabase& db)
        : lookup(db), insertId(db), exists(db), del(db), insertBin(db), read(db)
    {
    }
    QSqlQuery lookup;
    QSqlQuery insertId;
    QSqlQuery exists;
    QSqlQuery del;
    QSqlQuery insertBin;
    QSqlQuery read;
};

RasterModel::RasterModel()
    : m_connectionName(QStringLiteral("RASTERDB_%1").arg(g_connectionSerial.fetchAndAddOrdered(1) + 1))
{
}

RasterModel::~RasterModel()
{
    close();
}

// Rows grow southwards, so the smallest latitude yields the largest row and the swap puts the pair
// in ascending order. Clamping then cuts the range to 0..n-1: at zoom 2 with n = 4, longitudes -10
// to 200 give columns 1 to 4, cut to 1 to 3. An envelope wholly outside the square gives tiles at
// its border, not an empty range.
void RasterModel::tileRangeInEnvelope(const geos::geom::Envelope& lonLat, int z, int n, int& x1, int& x2,
                                      int& y1, int& y2)
{
    x1 = tileXFromLon(lonLat.getMinX(), z);
    x2 = tileXFromLon(lonLat.getMaxX(), z);
    y1 = tileYFromLat(lonLat.getMinY(), z);
    y2 = tileYFromLat(lonLat.getMaxY(), z);
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    const auto clamp = [n](int v) { return std::max(0, std::min(n - 1, v)); };
    x1 = clamp(x1);
    x2 = clamp(x2);
    y1 = clamp(y1);
    y2 = clamp(y2);
}

// Tiles come out column by column, north to south within each. The list has no bound of its own:
// one more zoom level roughly quadruples it for the same envelope.
int RasterModel::tilesInEnvelope(std::vector<TileKey>& out, const geos::geom::Envelope& lonLat,
                                 int z, int n)
{
    out.clear();
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    tileRangeInEnvelope(lonLat, z, n, x1, x2, y1, y2);
    for (int x = x1; x <= x2; ++x)
        for (int y = y1; y <= y2; ++y)
            out.push_back(TileKey(x, y, z));
    return int(out.size());
}

void RasterModel::logDbError(const char* where, const QString& text) const
{
    qDebug() << where << "Db error:" << text;
}

// Calling it again once open changes nothing. After a failure it may be called again.
bool RasterModel::openDb()
{
    QMutexLocker locker(&m_mutex);
    if (m_opened)
        return true;

    // An earlier failed attempt leaves the connection registered, so it is taken up again; false
    // stops Qt from opening it before the file name is set.
    if (QSqlDatabase::contains(m_connectionName))
        m_db = QSqlDatabase::database(m_connectionName, false);
    else
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    qDebug() << folder;
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/raster.db");
    // Never widens the rights of an existing cache nor follows a link to one.
    vyk::ensureOwnerOnlyFile(file);

    m_db.setDatabaseName(file);
    if (!m_db.open()) {
        qDebug() << "Error: connection with database fail";
        return false;
    }
    m_path = file;
    qDebug() << "Raster: connection ok";
    // Both steps run with the mutex held and so must not lock it. The tables come first, because
    // SQLite cannot prepare a statement on a table that does not exist.
    m_opened = createDbStructure() && prepareStatements();
    if (!m_opened) {
        m_st.reset();
        m_db.close();
    }
    return m_opened;
}

bool RasterModel::createDbStructure()
{
    const QStringList tables = m_db.tables();
    QSqlQuery q(m_db);
    bool ok = true;
    if (!tables.contains(QStringLiteral("tiles"), Qt::CaseSensitive)) {
        ok = q.exec(QLatin1String(kCreateTiles)) && q.exec(QLatin1String(kCreateTilesIndex));
    }
    if (ok && !tables.contains(QStringLiteral("tile_bin"), Qt::CaseSensitive))
        ok = q.exec(QLatin1String(kCreateTileBin));
    // When both tables were already there, q has run nothing and carries no valid error, so this
    // counts as success.
    if (!ok || q.lastError().isValid()) {
        logDbError("vyk::RasterModel::createDbStructure", q.lastError().text());
        return false;
    }
    return true;
}

// The set is built aside and moved into m_st once all six statements are prepared, so a non-null
// m_st means each of them can be used.
bool RasterModel::prepareStatements()
{
    auto st = std::make_unique<Statements>(m_db);
    const bool ok = st->lookup.prepare(QLatin1String(kLookup))
                    && st->insertId.prepare(QLatin1String(kInsertId))
                    && st->exists.prepare(QLatin1String(kExists))
                    && st->del.prepare(QLatin1String(kDelete))
                    && st->insertBin.prepare(QLatin1String(kInsertBin))
                    && st->read.prepare(QLatin1String(kRead));
    if (!ok) {
        logDbError("vyk::RasterModel::openDb", m_db.lastError().text());
        return false;
    }
    for (QSqlQuery* q : {&st->lookup, &st->exists, &st->read})
        q->setForwardOnly(true);
    m_st = std::move(st);
    return true;
}

// True means the lookup worked, not that the tile is known: an unknown tile gives true with tileId
// 0, a value AUTOINCREMENT does not hand out here.
bool RasterModel::findTileId(int rasterId, int x, int y, int z, int& tileId)
{
    return getTileIdLocking(rasterId, x, y, z, tileId, true);
}

bool RasterModel::getTileIdLocking(int rasterId, int x, int y, int z, int& tileId, bool lock)
{
    // A locker given a null pointer does nothing. Passing lock = true while already holding the
    // mutex would deadlock.
    QMutexLocker locker(lock ? &m_mutex : nullptr);
    tileId = 0;
    if (!m_st) {
        logDbError("vyk::RasterModel::getTileIdLocking", QStringLiteral("cache not open"));
        return false;
    }
    QSqlQuery& q = m_st->lookup;
    // Values are bound by position, so their order must match the placeholders :1 to :4.
    q.addBindValue(rasterId);
    q.addBindValue(x);
    q.addBindValue(y);
    q.addBindValue(z);
    if (!q.exec()) {
        logDbError("vyk::RasterModel::getTileIdLocking", q.lastError().text());
        q.finish();
        return false;
    }
    if (q.next())
        tileId = q.value(0).toInt();
    // Resets the statement but keeps it prepared; a select left active could hold a read lock on
    // the database file.
    q.finish();
    return true;
}

// Inserts the address and reads its id back through the lookup. An address already present makes
// the insert fail, so callers look it up first.
bool RasterModel::createTileIdLocking(int rasterId, int x, int y, int z, int& tileId, bool lock)
{
    QMutexLocker locker(lock ? &m_mutex : nullptr);
    tileId = 0;
    if (!m_st) {
        logDbError("vyk::RasterModel::createTileIdLocking", QStringLiteral("cache not open"));
        return false;
    }
    QSqlQuery& q = m_st->insertId;
    q.addBindValue(rasterId);
    q.addBindValue(x);
    q.addBindValue(y);
    q.addBindValue(z);
    const bool ok = q.exec();
    if (!ok)
        logDbError("vyk::RasterModel::createTileIdLocking", q.lastError().text());
    q.finish();
    if (!ok)
        return false;
    return getTileIdLocking(rasterId, x, y, z, tileId, false);
}

// One lock spans the lookup and the insert, so no other call on this instance can add the same
// tile in between.
bool RasterModel::getOrCreateTileId(int rasterId, int x, int y, int z, int& tileId)
{
    QMutexLocker locker(&m_mutex);
    if (!getTileIdLocking(rasterId, x, y, z, tileId, false))
        return false;
    if (tileId != 0)
        return true;
    return createTileIdLocking(rasterId, x, y, z, tileId, false);
}

// False means either that no image is stored or that the query failed; only the log tells them
// apart.
bool RasterModel::existsTile(int tileId, bool lock)
{
    QMutexLocker locker(lock ? &m_mutex : nullptr);
    if (!m_st) {
        logDbError("vyk::RasterModel::existsTile", QStringLiteral("cache not open"));
        return false;
    }
    QSqlQuery& q = m_st->exists;
    q.addBindValue(tileId);
    if (!q.exec()) {
        logDbError("vyk::RasterModel::existsTile", q.lastError().text());
        q.finish();
        return false;
    }
    const bool found = q.next() && q.value(0).toInt() > 0;
    q.finish();
    return found;
}

bool RasterModel::countStoredTiles(int rasterId, int z, int x1, int x2, int y1, int y2, qint64& count)
{
    QMutexLocker locker(&m_mutex);
    count = 0;
    if (!m_st) {
        logDbError("vyk::RasterModel::countStoredTiles", QStringLiteral("cache not open"));
        return false;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The inner join leaves out ids without an image. Both ends of each range count, and a
    // reversed range such as 5 to 3 matches nothing.
    q.prepare(QStringLiteral("select count(*) from tiles t join tile_bin b on b.pkid=t.pkid"
                             " where t.pkid_raster=? and t.z=? and t.x between ? and ? and t.y between ? and ?"));
    for (int v : {rasterId, z, x1, x2, y1, y2})
        q.addBindValue(v);
    if (!q.exec() || !q.next()) {
        logDbError("vyk::RasterModel::countStoredTiles", q.lastError().text());
        return false;
    }
    count = q.value(0).toLongLong();
    return true;
}

// The caller holds the mutex and has checked m_st. Deleting an id without an image succeeds, so
// first-time storing and replacing take the same path; the insert is skipped when the delete
// fails.
bool RasterModel::replaceContentLocked(int tileId, const QByteArray& bytes, QString& error)
{
    QSqlQuery& del = m_st->del;
    del.addBindValue(tileId);
    bool ok = del.exec();
    error = del.lastError().text();
    del.finish();
    if (ok) {
        QSqlQuery& ins = m_st->insertBin;
        ins.addBindValue(tileId);
        ins.addBindValue(bytes);
        ok = ins.exec();
        error = ins.lastError().text();
        ins.finish();
    }
    return ok;
}

// Without a transaction each statement has already taken effect by itself, so ok is passed
// through. Otherwise a failed step or a failed commit is rolled back, which also keeps the
// connection from staying inside an open transaction.
bool RasterModel::finishWrite(bool inTransaction, bool ok, QString& error)
{
    if (inTransaction) {
        if (ok && !m_db.commit()) {
            ok = false;
            error = m_db.lastError().text();
        }
        if (!ok)
            m_db.rollback();
    }
    return ok;
}

bool RasterModel::createTile(int tileId, const QByteArray& bytes)
{
    QMutexLocker locker(&m_mutex);
    if (!m_st) {
        logDbError("vyk::RasterModel::createTile", QStringLiteral("cache not open"));
        return false;
    }
    // Replacing deletes first; one transaction keeps a stored image from being lost when the
    // insert fails.
    QString error;
    const bool inTransaction = m_db.transaction();
    const bool ok = finishWrite(inTransaction, replaceContentLocked(tileId, bytes, error), error);
    if (!ok)
        logDbError("vyk::RasterModel::createTile", error);
    return ok;
}

bool RasterModel::storeTile(int rasterId, int x, int y, int z, const QByteArray& bytes)
{
    QMutexLocker locker(&m_mutex);
    if (!m_st) {
        logDbError("vyk::RasterModel::storeTile", QStringLiteral("cache not open"));
        return false;
    }
    // The tile's id and its image are written together or not at all.
    QString error;
    const bool inTransaction = m_db.transaction();
    int tileId = 0;
    // An existing id is reused and a missing one created; the helpers get lock = false because the
    // mutex is already held.
    bool ok = getTileIdLocking(rasterId, x, y, z, tileId, false)
              && (tileId != 0 || createTileIdLocking(rasterId, x, y, z, tileId, false)) && tileId != 0;
    // When no id was obtained the image step is skipped, but finishWrite still runs to end the
    // transaction.
    ok = finishWrite(inTransaction, ok && replaceContentLocked(tileId, bytes, error), error);
    if (!ok)
        logDbError("vyk::RasterModel::storeTile", error);
    return ok;
}

// True with empty bytes means that the query worked but no image is stored under this id.
bool RasterModel::getTile(int tileId, QByteArray& bytes)
{
    bytes.clear();
    QMutexLocker locker(&m_mutex);
    if (!m_st) {
        logDbError("vyk::RasterModel::getTile", QStringLiteral("cache not open"));
        return false;
    }
    QSqlQuery& q = m_st->read;
    q.addBindValue(tileId);
    if (!q.exec()) {
        logDbError("vyk::RasterModel::getTile", q.lastError().text());
        q.finish();
        return false;
    }
    if (q.next())
        bytes = q.value(0).toByteArray();
    q.finish();
    return true;
}

// Order matters: the queries and then m_db's own handle must be gone before removeDatabase, or Qt
// warns that the connection is still in use. A repeated call does no harm, and openDb can register
// the connection again.
void RasterModel::close()
{
    QMutexLocker locker(&m_mutex);
    m_st.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
    m_opened = false;
}

} // namespace vyk
