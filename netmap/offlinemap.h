#pragma once
// The map item of the offline tile download page: it shows the OpenStreetMap basemap and
// copies every tile of the framed area, at every zoom level, into the tile cache so that
// the project map can work without a network. The page drives the copy one step at a time.

#include <QStringList>

#include <vector>

#include "gismap.h"

class EdiModel;

namespace vyk {

class OfflineMap : public GisMap
{
    Q_OBJECT
    Q_PROPERTY(qint64 maxTiles READ maxTiles CONSTANT)

public:
    enum eProcessType { DownloadOfflineTiles = 0, ProcessUndefined = 1 };
    Q_ENUM(eProcessType)

    explicit OfflineMap(QQuickItem* parent = nullptr);
    ~OfflineMap() override;

    static EdiModel* model;

    // Number of steps: the start step plus one per tile of the view not yet stored.
    Q_INVOKABLE qint64 prepareProcess(vyk::OfflineMap::eProcessType processType, const QString& processParams);
    Q_INVOKABLE void startProcess(int step);
    Q_INVOKABLE bool saveCurrentView();
    Q_INVOKABLE bool restoreCurrentView();

    // Largest number of tiles one run may fetch ("offline/max_tiles" of maps.ini).
    qint64 maxTiles() const { return m_maxTiles; }

    void initMap() override;
    void authenticationRequired(QNetworkReply* reply, QString tag, int id, QAuthenticator* authenticator) override;
    bool tiledImageReply(QNetworkReply* reply, QString tag, int id, int rasterId, int x, int y, int z) override;
    bool dataReply(QNetworkReply* reply, QString tag, int id) override;

signals:
    void processDoing(int step);
    void processDone(int step);
    void processFinish(bool wentGood);

private:
    // One zoom level of the view: its tile rectangle and how many of them were missing
    // when the run was prepared. Tiles are walked lazily, never listed.
    struct Level
    {
        int z = 0;
        int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        qint64 missing = 0;
        qint64 handed = 0;
    };

    bool nextMissingTile(TileKey& key);
    bool isStored(const TileKey& key);
    bool openCache();
    void finish(bool wentGood);

    eProcessType m_processType = ProcessUndefined;
    QString m_processParams;
    int m_rasterId = 0;
    std::vector<Level> m_levels;
    qint64 m_tiles = 0;
    // Walk position: the next step expected, the level and the next tile to look at.
    int m_nextStep = 0;
    bool m_running = false;
    std::size_t m_level = 0;
    int m_x = 0;
    int m_y = 0;

    QString m_bingKey;
    qint64 m_maxTiles = 100000;
    const QStringList m_osmSubdomains{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QString m_bingTemplate;
    QStringList m_bingSubdomains;
    int m_subdomainIndex = 0;
};

} // namespace vyk
