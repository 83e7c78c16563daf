#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <vector>

#include "tilekey.h"

namespace geos { namespace geom { class Envelope; } }

namespace vyk {

// XYZ tile addressing in the Web Mercator square; n = 2^z columns and rows, rows counted
// southwards from the north edge.
int tileXFromLon(double lon, int z);
int tileYFromLat(double lat, int z);
double lonFromTileX(int x, int z); // west edge of the column
double latFromTileY(int y, int z); // north edge of the row

// Cache of downloaded tile images, "raster.db" in the application's local data folder,
// keyed by raster id and tile address. Every statement runs under one non-recursive mutex;
// the ...Locking operations take it only when told to, for callers that already hold it.
// Each instance has a connection of its own, so two map items can keep their caches open
// together; it is used on the thread that opened it.
class RasterModel
{
public:
    RasterModel();
    ~RasterModel();
    RasterModel(const RasterModel&) = delete;
    RasterModel& operator=(const RasterModel&) = delete;

    // Fills out with the tiles of zoom z covering the envelope (degrees); touches no database.
    static int tilesInEnvelope(std::vector<TileKey>& out, const geos::geom::Envelope& lonLat,
                               int z, int n);
    // The column and row range of those tiles, inclusive.
    static void tileRangeInEnvelope(const geos::geom::Envelope& lonLat, int z, int n, int& x1, int& x2,
                                    int& y1, int& y2);

    bool openDb();
    bool createDbStructure();
    bool isOpened() const { return m_opened; }
    QString path() const { return m_path; }
    QString connectionName() const { return m_connectionName; }

    bool findTileId(int rasterId, int x, int y, int z, int& tileId);
    bool getTileIdLocking(int rasterId, int x, int y, int z, int& tileId, bool lock);
    bool createTileIdLocking(int rasterId, int x, int y, int z, int& tileId, bool lock);
    bool getOrCreateTileId(int rasterId, int x, int y, int z, int& tileId);
    bool existsTile(int tileId, bool lock);
    // Tiles of one raster and zoom inside the column and row range whose image is stored.
    bool countStoredTiles(int rasterId, int z, int x1, int x2, int y1, int y2, qint64& count);
    bool createTile(int tileId, const QByteArray& bytes);
    // Creates the tile's id when missing and stores its image, in one transaction.
    bool storeTile(int rasterId, int x, int y, int z, const QByteArray& bytes);
    bool getTile(int tileId, QByteArray& bytes);
    void close();

private:
    struct Statements;

    bool prepareStatements();
    // Under the mutex: the image replacement, and the commit or rollback of a write.
    bool replaceContentLocked(int tileId, const QByteArray& bytes, QString& error);
    bool finishWrite(bool inTransaction, bool ok, QString& error);
    void logDbError(const char* where, const QString& text) const;

    QMutex m_mutex;
    QSqlDatabase m_db;
    QString m_path;
    QString m_connectionName;
    bool m_opened = false;
    std::unique_ptr<Statements> m_st; // prepared once per opening
};

} // namespace vyk
