#pragma once

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPointF>
#include <QVariant>
#include <QVector>
#include <QDateTime>

#include <geos/geom/GeometryFactory.h>

#include "attachmentitem.h"
#include "cacheholder.h"
#include "dbase.h"

class JsonRowBinder;
class QJsonArray;
class QJsonObject;

// The one model object of the process, published to QML as `ediDb`. Its operations are
// grouped by subsystem; the definitions live in the folder of each subsystem.
class EdiModel : public DBase
{
    Q_OBJECT
    Q_PROPERTY(int selNode READ selNode WRITE setSelNode NOTIFY selNodeChanged)
    Q_PROPERTY(int selRoute READ selRoute WRITE setSelRoute NOTIFY selRouteChanged)
    Q_PROPERTY(int selPhotoNode READ selPhotoNode WRITE setSelPhotoNode NOTIFY selPhotoNodeChanged)
    Q_PROPERTY(int selPhotoRoute READ selPhotoRoute WRITE setSelPhotoRoute NOTIFY selPhotoRouteChanged)

public:
    explicit EdiModel(const QString& appCode, QObject* parent = nullptr);
    ~EdiModel() override;

    // --- current project, modes and selection (no database access)
    Q_INVOKABLE QString getCurrentSegment() const { return m_currentSegment; }
    Q_INVOKABLE QString getCurrentImagePreview() const { return m_currentImagePreview; }
    Q_INVOKABLE QString getCurrentNode() const { return m_currentNode; }
    Q_INVOKABLE int getCurrentPhotoMode() const { return m_currentPhotoMode; }
    Q_INVOKABLE int getCurrentRouteMode() const { return m_currentRouteMode; }
    Q_INVOKABLE int getCurrentNetProjectFormato() const { return m_currentFormat; }
    Q_INVOKABLE int getCurrentNetProject() const { return m_currentProject; }
    Q_INVOKABLE int getCurrentWorkMode() const { return m_currentWorkMode; }
    Q_INVOKABLE int getCurrentEditMode() const { return m_currentEditMode; }
    Q_INVOKABLE int getCurrentNetProjectToManage() const { return m_projectToManage; }
    Q_INVOKABLE QString getCurrentNetProjectVari(bool mainIfEmpty = false) const;

    Q_INVOKABLE void setCurrentSegment(QString code) { m_currentSegment = code; }
    Q_INVOKABLE void setCurrentImagePreview(QString path) { m_currentImagePreview = path; }
    Q_INVOKABLE void setCurrentNode(QString code) { m_currentNode = code; }
    Q_INVOKABLE void setCurrentPhotoMode(int mode) { m_currentPhotoMode = mode; }
    Q_INVOKABLE void setCurrentRouteMode(int mode) { m_currentRouteMode = mode; }
    Q_INVOKABLE void setCurrentNetProjectToManage(int pkid) { m_projectToManage = pkid; }
    Q_INVOKABLE void setCurrentWorkMode(int mode) { m_currentWorkMode = mode; }

    int selNode() const { return m_selNode; }
    int selRoute() const { return m_selRoute; }
    int selPhotoNode() const { return m_selPhotoNode; }
    int selPhotoRoute() const { return m_selPhotoRoute; }
    void setSelNode(int value);
    void setSelRoute(int value);
    void setSelPhotoNode(int value);
    void setSelPhotoRoute(int value);
    int workNode() const { return m_workNode; }
    int workRoute() const { return m_workRoute; }

    // Puts the text on the system clipboard (the name is part of the QML interface).
    Q_INVOKABLE void textToClipbard(QString aText);

    // --- schema, cache columns and spatial index
    bool createDbStructure();
    bool createDbStructureNoLock();
    bool existsColumn(const QString& table, const QString& column);
    bool existsIndex(const QString& table, const QString& index);
    bool addColumn(const QString& table, const QString& column, const QString& type);
    bool dropTable(const QString& table);
    CacheHolder& cacheHolder() { return m_cacheHolder; }
    Q_INVOKABLE bool refreshSpatialIndex();
    void refreshSpatialIndexNodeSegments(const QString& code, bool lock);
    void refreshSpatialIndexTerminazione();
    void refreshSpatialIndexPhotos();
    void refreshSpatialIndexPni();
    Q_INVOKABLE bool prepareMapFilter(bool fireReload = true);

    // --- record identity (the model's forms; the base holds the rest)
    // Variant form of the code rule, for record creators that hold the lock.
    QString suggestNewCode(const QString& tableName, const QString& prefix);
    Q_INVOKABLE QString getNttCode(int whatTable, int nttId);
    Q_INVOKABLE int getNttId(int whatTable, QString nttCode);
    Q_INVOKABLE int existsNtt(QString code, QString tname);
    QString getNttCodeNoLock(int whatTable, int nttId);
    int getNttIdNoLock(int whatTable, const QString& nttCode);
    int existsNttNoLock(const QString& code, const QString& tname);
    void getNttGroups(const QString& nttCode, const QString& tname, QSet<QString>& codes);

    // --- groups and zones
    Q_INVOKABLE QString createGruppo(QString titolo);
    QString createGruppoNoLock(const QString& titolo);

    // --- project state and change flags
    Q_INVOKABLE QVariantMap describeCurrentProject();
    Q_INVOKABLE bool changeProjectStatus(QString descr, int newStatus, bool cameFromServer, int newHistory = 0,
                                         int ext_id = 0, int id_prov = 0, QString istatc = QString());
    bool newProject(int pkid, QString code, QString descr, QDateTime dtLoad, int workmode, int editmode, int status,
                    int ext_id, int id_prov, QString istatc, int formato, QString code_vari);
    Q_INVOKABLE bool hasUpdates(bool forceRecalc);
    Q_INVOKABLE void resetUpdates();
    Q_INVOKABLE bool markToUpdate(QString code, QString tname);
    Q_INVOKABLE QDateTime getDtSync(QString dtName = QStringLiteral("dt_sync"));
    Q_INVOKABLE QDateTime getDtSyncLocal(QString dtName, bool dateIsUtc);
    Q_INVOKABLE QVariantList getDocStorageList(QString codeGrPermesso);

    // --- reference lists and checks for pages
    Q_INVOKABLE QVariantList getRegioni(bool onlyUsed);
    Q_INVOKABLE QVariantList getProvince(int id_regione, bool alsoFakeProv, bool onlyUsed);
    Q_INVOKABLE QVariantList getComuniNt2(QString codRegione, QString codProvincia, bool alsoFakeProv);
    Q_INVOKABLE QVariantList getGroups();
    Q_INVOKABLE QVariantList decoGetProprietari(int amminFlag, int visibilityFlag, QString searchFilter);
    Q_INVOKABLE QVariantList decoGetComuneCorrenteNt2();
    Q_INVOKABLE QVariantList getPoiList();
    Q_INVOKABLE QString getPicturesLocation();
    Q_INVOKABLE QVariantList decodeTubi(QString tubiStr);
    Q_INVOKABLE QString checkIndStartsPartic(QString indirizzo);
    Q_INVOKABLE int checkTratteSheathAllPosati(QString trattaLnCode);
    Q_INVOKABLE int countFormNodiInfByEtichetta(QString nodeCode, QString newEtichetta);
    Q_INVOKABLE int countNodePhotos(QString nodeCode);
    Q_INVOKABLE int countSegmentPhotos(QString segmentCode);
    Q_INVOKABLE int countNttsToZaruruza(QString tname);
    Q_INVOKABLE bool existTratteSheath(QString trattaLnCode, QString sheathCode);
    Q_INVOKABLE bool existsNodoSheath(QString cavoCode, QString nodoCode);
    Q_INVOKABLE QVariantMap getCavoStartEnd(QString cavoCode);
    Q_INVOKABLE bool getCheckPositionInOk() const { return m_checkPositionInOk; }
    static void extractBracketed(const QString& source, QString& output);

    // --- price lots and items: local copies written by the decode synchronisation
    bool decoInsertLotti(const QString& tableName, const QDateTime& serverTime, const QString& reply);
    bool decoInsertVoci(const QString& tableName, const QString& reply, const QDateTime& lotTime);
    QDateTime getLottoUpdate(const QString& code);

    // --- synchronisation payloads (definitions in sync/)
    // Uploads: the rows not yet acknowledged by the server (id_master NULL or 0) as
    // positional rows under "data"; false on a database error.
    bool sendNodiPt(QJsonObject& payload);
    bool sendZaruruza(QJsonObject& payload, const QString& table);
    bool sendNodiInf(QJsonObject& payload);
    bool sendNodiInfAb(QJsonObject& payload);
    bool sendNodiRete(QJsonObject& payload);
    bool sendNodiReteAb(QJsonObject& payload);
    bool sendNodiItems(QJsonObject& payload);
    bool sendTratteLn(QJsonObject& payload);
    bool sendTratteInf(QJsonObject& payload);
    bool sendTratteInfAb(QJsonObject& payload);
    bool sendTubiInTratte(QJsonObject& payload);
    bool sendTratteTubi(QJsonObject& payload);
    bool sendTratteTubiAb(QJsonObject& payload);
    bool sendTratteCavo(QJsonObject& payload);
    bool sendTratteSheath(QJsonObject& payload);
    bool sendNodiSheath(QJsonObject& payload);
    bool sendCollCavo(QJsonObject& payload);
    bool sendSheath(QJsonObject& payload);
    bool sendTerminazione(QJsonObject& payload);
    bool sendRoeCivici(QJsonObject& payload);
    bool sendTerminazioneDrop(QJsonObject& payload);
    bool sendTerminazioneNodi(QJsonObject& payload);
    bool sendGrMaster(QJsonObject& payload);
    bool sendGrTratteNodi(QJsonObject& payload, const QString& table);
    bool sendDocStorage(QJsonObject& payload);
    bool sendGrPermesso(QJsonObject& payload);
    bool sendGrDoc(QJsonObject& payload);
    bool sendAnagrafica(QJsonObject& payload);
    bool sendAnagraficaNodi(QJsonObject& payload);
    bool sendVarianti(QJsonObject& payload);

    // Downloads: each server row replaces the local row of its code, all rows in one
    // transaction. orig writes the "_orig" copy. With keepUnsent a local row that still
    // waits to be sent is left as it is.
    bool updateAnagrafica(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateAnagraficaNodi(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                              bool keepUnsent = false);
    bool updateCollCavo(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateZaruruza(JsonRowBinder& binder, const QJsonArray& rows, bool orig, const QString& table, int created,
                        bool keepUnsent = false);
    bool updateDocStorage(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                          const QString& localPath, bool keepUnsent = false);
    bool updateGrDoc(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrMaster(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrPermesso(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrTratteNodi(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, const QString& table,
                            bool keepUnsent = false);
    bool updateNodiInf(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiInfAb(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiItems(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiPt(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiRete(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiReteAb(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiSheath(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateRoeCivici(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateSheath(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTerminazione(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTerminazioneDrop(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                                bool keepUnsent = false);
    bool updateTerminazioneNodi(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                                bool keepUnsent = false);
    bool updateTratteCavo(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteInf(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteInfAb(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                           bool keepUnsent = false);
    bool updateTratteLn(JsonRowBinder& binder, const QJsonArray& rows, bool orig, bool keepUnsent = false);
    bool updateTratteSheath(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTratteTubi(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteTubiAb(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTubiInTratte(JsonRowBinder& binder, const QJsonArray& rows, bool orig, int created,
                            bool keepUnsent = false);
    // Replaces the whole content of one of the seven background layers.
    bool updatePlanimetria(JsonRowBinder& binder, const QJsonArray& rows, const QString& layer);
    bool updateVariantiNtts(JsonRowBinder& binder, const QJsonArray& rows, bool orig);

    // --- attachment store: photos, panoramic photos and audio notes of nodes and routes
    // (definitions in records/). Table names from pages must be one of the attachment
    // tables (transfer readers also accept doc_storage); any other is refused before SQL.
    Q_INVOKABLE QVariantList getAttachList(QString tableName, QString parentCode);
    Q_INVOKABLE QString saveAttachment(QString tableName, QString parentCode, int attach_type, QString photoPath,
                                       QString pointGeom, double lat, double lon, double h_accuracy, double altitude,
                                       double v_accuracy, double ax, double ay, double az, double azimuth,
                                       int id_master, QString dt_master, QString dt_local, QString dt_exec, double mx,
                                       double my, double mz, double angleCalc);
    Q_INVOKABLE QString saveAttachmentByCode(QString attachCode, QString tableName, QString parentCode,
                                             int attach_type, QString photoPath, QString pointGeom, double lat,
                                             double lon, double h_accuracy, double altitude, double v_accuracy,
                                             double ax, double ay, double az, double azimuth, int id_master,
                                             QString dt_master, QString dt_local, QString dt_exec, double mx,
                                             double my, double mz, double angleCalc);
    Q_INVOKABLE int saveAttachmentFolder(QString tableName, QString parentCode, int attach_type, QString photoPath);
    Q_INVOKABLE QString deletePhoto(QString tableName, QString photoCode);
    // Runs inside the deletion cascades, under their lock.
    bool deletePhotoParent(const QString& tableName, const QString& parentColumn, const QString& parentCode);
    Q_INVOKABLE QString getPhotoPath(QString code, QString tname);
    Q_INVOKABLE QString extractFilenameFromPath(QString fullPath) const;
    static QString extractExtension(const QString& path, int attachKind);
    QString getAttachExt(const QString& tableName, const QString& code);
    Q_INVOKABLE QString getPhotoGrNotes(QString code, QString tableName);
    Q_INVOKABLE bool updatePhotoGrNotes(QString code, QString tableName, QString notes);
    bool updatePhotoPath(const QString& code, const QString& tableName, const QString& path);
    bool markPhotoAsUploaded(const QString& tableName, int pkid);
    // Refills the transfer work list; tableBits 1 node and route photos, 2 building and
    // staircase photos, 4 documents, 0 all.
    bool getToSendAttachments(bool onlyToSend, int editMode, int tableBits);
    const QVector<AttachmentItem>& attachmentItems() const { return m_attachmentItems; }
    bool sendAttachment(const QString& tableName, const QString& parentColumn, QJsonObject& payload);
    // The photo export folder that downloaded attachments are copied into; empty while no
    // photo export is in force (one value for the whole process).
    Q_INVOKABLE void resetExportPhotoPath();
    static QString exportPhotoPath();
    static void setExportPhotoPath(const QString& folder);
    // Copies the item's file into the export folder as "<group>_<parent>_<code>.<ext>";
    // true without copying while no export folder is set.
    bool copyPhotoToDest(const AttachmentItem& item);
    // The server's rows replace the local rows of their codes in one transaction, keeping
    // the local file state. With keepUnsent a local row still waiting to be sent stays.
    bool updateAttachment(const QJsonArray& rows, bool toOriginalCopy, const QString& tableName,
                          const QString& parentColumn, int created, int tree, bool keepUnsent = false);

    // --- hooks of the base
    void newPhotoPosition(const QString& tableName, qint64 pkid, double x, double y) override;
    bool onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId) override;

    int getPhotosChanged() const { return m_photosChanged.loadAcquire(); }
    const geos::geom::GeometryFactory* geometryFactory() const { return m_geomFactory.get(); }

signals:
    void mapNeedRelead();
    void selNodeChanged();
    void selRouteChanged();
    void selPhotoNodeChanged();
    void selPhotoRouteChanged();
    void lottiReady(bool isOk, QString errorMessage);
    void vociReady(bool isOk, QString errorMessage);
    void setLottiReady(bool isOk, QString errorMessage);
    void setVociReady(bool isOk, QString errorMessage);
    void delLottiReady(bool isOk, QString errorMessage);
    void delVociReady(bool isOk, QString errorMessage);

protected:
    // The reset's new file gets the schema; the old data's trees and caches go.
    bool rebuildAfterResetNoLock() override;

    CacheHolder m_cacheHolder;
    QVector<AttachmentItem> m_attachmentItems; // filled before a transfer job, read by its steps
    // 0 unknown, 1 nothing to send at the last count, 2 something to send. Atomic: the
    // cached answer is given without the work-database lock.
    QAtomicInt m_hasUpdates = 0;
    QString m_currentSegment;
    QString m_currentImagePreview;
    QString m_currentNode;
    int m_currentProject = 0;
    int m_currentFormat = 0;
    int m_currentWorkMode = 0;
    int m_currentEditMode = 0;
    int m_currentPhotoMode = 0;
    int m_currentRouteMode = 0;
    int m_projectToManage = 0;
    QString m_currentVariant;
    QAtomicInt m_photosChanged = 0; // raised by worker threads, read by loaders
    geos::geom::GeometryFactory::Ptr m_geomFactory;
    bool m_checkPositionInOk = false;
    int m_selNode = 0;
    int m_workNode = 0;
    int m_selRoute = 0;
    int m_workRoute = 0;
    int m_selPhotoNode = 0;
    int m_selPhotoRoute = 0;
};
