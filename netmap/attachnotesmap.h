#pragma once
// The map item of the photo notes page: its world is one photo, one map unit per image
// pixel with y counted up from the bottom edge. The photo is the raster background; point
// and line notes are the features of the "nodes" and "routes" sources. The notes are read
// from the attachment row when the photo is loaded and written back when the page is left.

#include <QString>
#include <QVariantMap>

#include <memory>

#include "gismap.h"
#include "notesstylecache.h"

class EdiModel;
struct PhotoNoteValues;

namespace vyk {

class AttachNotesMap : public GisMap
{
    Q_OBJECT
    Q_PROPERTY(int selNode READ selNode WRITE setSelNode NOTIFY selNodeChanged)
    Q_PROPERTY(int selRoute READ selRoute WRITE setSelRoute NOTIFY selRouteChanged)

public:
    explicit AttachNotesMap(QQuickItem* parent = nullptr);
    ~AttachNotesMap() override;

    // Set by start-up before any QML exists; not owned.
    static EdiModel* model;

    int selNode() const { return m_selNode; }
    void setSelNode(int id);
    int selRoute() const { return m_selRoute; }
    void setSelRoute(int id);
    bool notesDirty() const { return m_notesDirty; }

    Q_INVOKABLE bool loadBackground(const QString& tname, const QString& pcode, const QString& pfile);
    Q_INVOKABLE void processMapZoom();
    Q_INVOKABLE void setCurrentPickSource(const QString& srcName);
    Q_INVOKABLE QString getCurrentPickSource() const;

    Q_INVOKABLE int nodesAdd(double x, double y);
    Q_INVOKABLE void nodesMove(int nodeId, double x, double y);
    Q_INVOKABLE void nodesDelete(int nodeId);
    Q_INVOKABLE QVariantMap getNodeInfo(int nodeId);
    Q_INVOKABLE bool setNodeInfo(const QVariantMap& toSave);

    Q_INVOKABLE void routeDelete(int routeId);
    Q_INVOKABLE int routeSaveDrawn();
    Q_INVOKABLE bool routeEditDrawn();
    Q_INVOKABLE bool routeSaveEdited();
    Q_INVOKABLE QVariantMap getRouteInfo(int routeId);
    Q_INVOKABLE bool setRouteInfo(const QVariantMap& toSave);

    Q_INVOKABLE bool writeGrNotes();

    void initMap() override;
    WorkerThreadContextBase* createWorkerContext(int workerIndex) override;
    bool prepareWorkerContext(WorkerThreadContextBase* context) override;

signals:
    void selNodeChanged();
    void selRouteChanged();

private:
    bool readNotes();
    void clearNotes();
    int addNote(Source* source, geos::geom::Geometry* geometry, const PhotoNoteValues& values);
    QVariantMap noteInfo(Source* source, int id, const PhotoNoteValues& defaults);
    bool setNoteInfo(Source* source, const QVariantMap& toSave);
    void removeNote(Source* source, int id);
    PhotoNoteValues noteValues(const Feature& feature) const;
    VectorStyle* noteStyle(int kind, Feature* feature);
    void onSelection(Source* source, int& property, void (AttachNotesMap::*changed)());
    void setSelection(Source* source, int& property, int id, void (AttachNotesMap::*changed)());
    void notesChanged();

    Source* m_nodes = nullptr; // owned by the source bag
    Source* m_routes = nullptr;
    Source* m_background = nullptr;
    QString m_tname;
    QString m_pcode;
    QString m_pfile;
    QString m_pickSource;
    bool m_notesDirty = false;
    int m_selNode = 0;
    int m_selRoute = 0;
    // Attribute index of "type"; "color", "size" and "style" follow it.
    int m_typeField = -1;
    int m_notesField = -1;
    NotesStyleCache m_styles;
    // The work-database file, copied on the GUI thread for the loader threads' contexts.
    QString m_dbPath;
    int m_mapSerial;
};

} // namespace vyk
