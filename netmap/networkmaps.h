#pragma once
// The project map: the map item that knows the network. It builds the fixed catalogue of
// sources and layers over the work database, turns picks into the model's current objects
// and the information note, hands drawn geometry to the model's writers, and shows
// coordinates, groups, cables and terminations. Each map item reaches the model through a
// class-wide pointer set by start-up before any QML exists.

#include <QPointF>
#include <QSet>
#include <QString>

#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gismap.h"
#include "offlinemap.h"

class EdiModel;
struct TermPoint;
class NetworkStyleCache;

namespace vyk {

class LayerVector;

// Makes the named source the only one a tap selects in ("" none); shared by the map items
// that let a page choose it.
void setMapPickSource(GisMap& map, const QString& sourceName);

class GeneralMap : public GisMap
{
    Q_OBJECT
    Q_PROPERTY(int selCavo READ getSelectedCavo WRITE setSelectedCavo NOTIFY selCavoChanged)
    Q_PROPERTY(int selTerm READ getSelectedTerm WRITE setSelectedTerm NOTIFY selTermChanged)

public:
    enum eFormatType {
        FormatProjected = 0,
        FormatLatLon = 1,
        FormatMonteMarioZone1 = 2,
        FormatMonteMarioZone2 = 3,
        FormatW3W = 4
    };
    Q_ENUM(eFormatType)

    explicit GeneralMap(QQuickItem* parent = nullptr);
    ~GeneralMap() override;

    static EdiModel* model;

    // View state, coordinates and position
    Q_INVOKABLE bool saveCurrentView();
    Q_INVOKABLE bool restoreCurrentView();
    Q_INVOKABLE void processMapZoom();
    Q_INVOKABLE QString currentViewExtent();
    Q_INVOKABLE bool addPoi(QString description);
    Q_INVOKABLE void setGPSPosition(double latitude, double longitude);
    Q_INVOKABLE void centerGPSPosition();
    Q_INVOKABLE QString getFormattedCoords(QPointF theCoordinates, vyk::GeneralMap::eFormatType whatFormat);
    Q_INVOKABLE void gotoFormattedCoords(QString theCoordinates, vyk::GeneralMap::eFormatType whatFormat);
    Q_INVOKABLE void setCurrentPickSource(QString srcName);
    // Reloads the layers that the model's record writers named since the last call.
    Q_INVOKABLE void processReloads();

    // Editing and selection
    Q_INVOKABLE int getSnapTratteNodi() const { return m_snapTratteNodi; }
    Q_INVOKABLE void setSnapTratteNodi(int value) { m_snapTratteNodi = value; }
    Q_INVOKABLE int getThemeId() const { return m_themeId; }
    Q_INVOKABLE void setThemeId(int themeId);
    Q_INVOKABLE int selectByBox(QString sourceName, bool onlyInteriour);
    Q_INVOKABLE int selectByPolygon(QString sourceName, bool onlyInteriour);
    Q_INVOKABLE int selectTratteByNodes(QString groupName, bool onlyInteriour, int bufferRadius);
    Q_INVOKABLE int selectNodesByTratte(QString groupName, bool onlyInteriour, int bufferRadius);
    Q_INVOKABLE QString existNode(double x, double y);
    Q_INVOKABLE QString nodesAdd(double x, double y);
    Q_INVOKABLE void nodesMove(int nodeId, double x, double y);
    Q_INVOKABLE QString nodesDelete(int nodeId);
    Q_INVOKABLE void setLinkStart(int nodeId) { m_linkStart = nodeId; }
    Q_INVOKABLE void setLinkEnd(int nodeId);
    Q_INVOKABLE int countSelectedNodes();
    Q_INVOKABLE void setSelectedNodesToWorkDb();
    Q_INVOKABLE void selectNode(int nodePkid);
    Q_INVOKABLE void drawTerm(int nodoRetePkid);
    Q_INVOKABLE QString routeSaveTerm(int nodeA, int nodeB, int nodoRetePkid);
    Q_INVOKABLE bool addSelectedNodesToGroup(int groupId, int source);
    Q_INVOKABLE bool viewGroupNodes(int groupId);
    Q_INVOKABLE QString getNodesAnagFilter();
    Q_INVOKABLE void setNodesAnagFilter(QString newVal);
    Q_INVOKABLE void zoomFitNodesAnag(QString anagCode);
    Q_INVOKABLE bool zoomFitNtt(QString tname, int nttPkid);
    Q_INVOKABLE QString routeDelete(int routeId);
    Q_INVOKABLE QString routeSaveDrawn();
    Q_INVOKABLE bool routeEditDrawn();
    Q_INVOKABLE bool routeSaveEdited();
    Q_INVOKABLE QString routeSaveLinked(int nodeA, int nodeB);
    Q_INVOKABLE int countSelectedRoutes();
    Q_INVOKABLE void setSelectedRoutesToWorkDb();
    Q_INVOKABLE bool addSelectedRoutesToGroup(int groupId, int source);
    Q_INVOKABLE bool viewGroupRoutes(int groupId);
    Q_INVOKABLE void zoomFitGroupNtt();
    Q_INVOKABLE bool checkSelectedNttesOtherGroup(QString groupCode, bool forTratte);
    Q_INVOKABLE bool addCavoGroup(QString cavoCode, int groupId);
    Q_INVOKABLE int getSelectedCavo() const { return m_selCavo; }
    Q_INVOKABLE void setSelectedCavo(int pkid);
    Q_INVOKABLE bool viewSelectedCavo();
    Q_INVOKABLE bool hideSelectedCavo();
    Q_INVOKABLE int getSelectedTerm() const { return m_selTerm; }
    Q_INVOKABLE void setSelectedTerm(int pkid);
    Q_INVOKABLE QString viewTerminazioniAbEdifici(QString nodePtCode);
    Q_INVOKABLE QString viewTerminazioniAbInOut(QString nodePtCode, int orderIncr, int scheda);
    Q_INVOKABLE void hideTerminazioniAb();
    Q_INVOKABLE void setSelectedGrafo(int pkid);
    Q_INVOKABLE int getShowAllNotes();
    Q_INVOKABLE void setShowAllNotes(int newVal);
    Q_INVOKABLE void reloadAdditionalsLayers();
    // Composes the information note of the feature picked last again, from the rows as they
    // are now (a form may have changed them); nothing when that pick is no longer selected.
    Q_INVOKABLE void refreshMapNote();

    // Engine hooks
    void initMap() override;
    bool snapPoint(QPointF& point) override;
    void selectionChanged() override;
    WorkerThreadContextBase* createWorkerContext(int workerIndex) override;
    bool prepareWorkerContext(WorkerThreadContextBase* context) override;
    WorkerThreadContextBase* idleWorkerContext(WorkerThreadContextBase* context) override;
    bool mapDataReply(QNetworkReply* reply, QString tag, int id) override;

    // "minx,miny,maxx,maxy" of the envelope grown to whole units and 100 more on each side.
    static QString extentText(const geos::geom::Envelope& envelope);
    // What3words service address and key ("w3w/base", "w3w/key" of maps.ini).
    const QString& w3wBase() const { return m_w3wBase; }
    // Offline basemaps of the "vantu" download folder (run by initMap).
    void addTmsLayers();
    void addMbtilesLayers();

signals:
    void w3wReadyGet(QString theWords);
    void selCavoChanged();
    void selTermChanged();
    void selChanged();

private:
    // On a loader thread: the basemaps' transformations of that thread, made once.
    void makeThreadTransformations();
    enum SelectionKind { SelNodes, SelRoutes, SelPhotoNodes, SelPhotoRoutes, SelAdditional, SelTermLine };

    void initLayers();
    void createSources(int format);
    void createLayers(int format);
    Source* makeSource(const QString& name, SourceLoader loader, int geomType, int loadMode);
    void bindSelection(Source* source, SelectionKind kind);
    void onSelection(SelectionKind kind, const QString& sourceName);
    LayerVector* makeLayer(const QString& name, Source* source, const QString& group, const QString& description,
                           bool visible);
    SourceLoader modelLoader(const char* name,
                             bool (EdiModel::*loader)(WorkerThreadContextBase*, Source*, const geos::geom::Envelope&,
                                                      QString&));

    bool refuseReadOnly(const char* caller) const;
    bool refuseGroupEdit(int groupId, const char* caller) const;
    // The source's selection; a source last read empty is not waited for (see m_knownSelected).
    std::set<int> selectionOf(Source* source);
    std::set<int> readSelection(Source* source);
    void selectOnly(Source* source, int id, const char* caller);
    int selectInArea(Source* source, const geos::geom::Geometry* area, bool onlyInteriour, const char* caller);
    void reload(Source* source);
    void clearTermOverlay();
    void addTermLines(const std::vector<TermPoint>& points);
    void showDropLines(bool ok, const std::vector<TermPoint>& points, const char* caller);
    QString roleTexts(const QSet<int>& roles);
    void clearSources(std::initializer_list<Source*> list);
    Source* selectionSource(const QString& sourceName, const char* caller);
    QString saveEditLine(bool linked, const char* caller);
    double snapDistance();
    bool snapOntoRoutes(double& x, double& y);
    void centreOn(double x, double y);
    bool projectToMap(int epsg, double x, double y, double& outX, double& outY);
    void sendW3w(const QString& path, const QList<QPair<QString, QString>>& items, const char* tag);
    void w3wReply(QNetworkReply* reply, const QString& tag);
    bool showLoaded(bool (EdiModel::*loader)(int, Source*, QString&), int id, Source* source, LayerVector* layer,
                    bool fit);

    // Sources and layers of the catalogue; null until initMap.
    Source* m_gps = nullptr;
    Source* m_cno = nullptr;
    Source* m_areeMarvesta = nullptr;
    Source* m_ripristini = nullptr;
    Source* m_planimetria = nullptr;
    Source* m_strade = nullptr;
    Source* m_civici = nullptr;
    Source* m_grafo = nullptr;
    Source* m_cavo = nullptr;
    Source* m_grnodi = nullptr;
    Source* m_termArea = nullptr;
    Source* m_routes = nullptr;
    Source* m_nodes = nullptr;
    Source* m_termLine = nullptr;
    Source* m_termPoints = nullptr;
    Source* m_phNodes = nullptr;
    Source* m_phRoutes = nullptr;
    LayerVector* m_gpsLayer = nullptr;
    LayerVector* m_cavoLayer = nullptr;
    LayerVector* m_grnodiLayer = nullptr;
    LayerVector* m_ripristiniLayer = nullptr;
    LayerVector* m_planimetriaLayer = nullptr;
    LayerVector* m_stradeLayer = nullptr;
    LayerVector* m_grafoLayer = nullptr;
    LayerVector* m_phRoutesLayer = nullptr;
    LayerVector* m_phNodesLayer = nullptr;
    LayerVector* m_termAreaLayer = nullptr;
    LayerVector* m_termLineLayer = nullptr;
    LayerVector* m_termPointsLayer = nullptr;
    LayerVector* m_civiciLayer = nullptr;

    int m_linkStart = 0;
    int m_selCavo = 0;
    // Selection sizes last read on this thread, by source. A selection grows only on this
    // thread, and every change runs the source's callback, which reads it here before
    // anything else; a loader only shrinks one. So a source last read empty is still empty,
    // and counting it need not wait while a loader holds it. Sources never read are read.
    std::map<const Source*, int> m_knownSelected;
    int m_selTerm = 0;
    // The selection that wrote the information note last ("" none).
    SelectionKind m_noteKind = SelNodes;
    QString m_noteSource;
    std::unique_ptr<NetworkStyleCache> m_styles;
    // The layers (ReloadNotice) to reload, raised by the model's record writers; only this
    // map clears them.
    std::shared_ptr<std::atomic_int> m_pendingReloads;
    void subscribeReloads();
    int m_themeId = 0;
    int m_snapTratteNodi = 1;
    int m_mapSerial = 0;
    QString m_bingKey;
    QString m_w3wBase;
    QString m_w3wKey;
};

} // namespace vyk
