#pragma once

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPointF>
#include <QRectF>
#include <QVariant>
#include <QVector>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <QDateTime>
#include <QDir>

#include <geos/geom/GeometryFactory.h>

#include "attachmentitem.h"
#include "cacheholder.h"
#include "dbase.h"
#include "photothemestyles.h"
#include "reloadnotice.h"

namespace geos {
namespace geom {
class Envelope;
class Geometry;
class MultiLineString;
}
} // namespace geos

namespace vyk {
struct GPoint;
class Source;
class WorkerThreadContextBase;
} // namespace vyk

class ExchangeModel;
class RecordsModel;
class QThread;
class NodeGeomStatement;
class QJsonArray;
class QJsonObject;
struct TermPoint;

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
    Q_INVOKABLE int getCurrentNetProject() const { return m_work.currentProject(); }
    Q_INVOKABLE int getCurrentWorkMode() const { return m_currentWorkMode; }
    Q_INVOKABLE int getCurrentEditMode() const { return m_currentEditMode; }
    Q_INVOKABLE int getCurrentNetProjectToManage() const { return m_projectToManage; }
    Q_INVOKABLE QString getCurrentNetProjectVari(bool mainIfEmpty = false) const;

    Q_INVOKABLE void setCurrentSegment(QString code);
    Q_INVOKABLE void setCurrentImagePreview(QString path) { m_currentImagePreview = path; }
    Q_INVOKABLE void setCurrentNode(QString code);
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
    // Forgets the selection, work objects and current codes of the previous project.
    void resetSelection();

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

    // --- groups and zones, permits, documents and the registry (forwarders to records(), in
    // records/edimodel_records.cpp).
    Q_INVOKABLE QString createGruppo(QString titolo);
    Q_INVOKABLE int createFormGruppo(QVariantMap toSave);
    Q_INVOKABLE int setFormGruppo(QVariantMap toSave);
    Q_INVOKABLE int setFormGruppoNtt(QVariantMap toSave, QString nttCode, QString tname);
    Q_INVOKABLE QVariantMap getFormGruppo(int groupPkid, bool conPermessi = false);
    Q_INVOKABLE QString getTitoloGruppo(int groupPkid);
    Q_INVOKABLE bool existsGruppo(QString titolo);
    Q_INVOKABLE QVariantList cercaGruppo(QString searchFilter);
    Q_INVOKABLE QString suggestGroupName(QString nttCode, QString proposed);
    Q_INVOKABLE bool addNttGruppo(int groupPkid, QString nttCode, QString tname);
    Q_INVOKABLE bool remNttGruppo(int groupPkid, QString nttCode, QString tname);
    Q_INVOKABLE QString existsNttInGruppo(QString groupCode, QString nttCode, QString tname);
    Q_INVOKABLE bool deleteAllNttGruppo(int groupPkid);
    Q_INVOKABLE QVariantMap getFormGrDetail(QString codeGroup);
    Q_INVOKABLE bool updateNodiGruppo(QString codeGroup, QString whatTable, QString whatField, int newValue);
    Q_INVOKABLE bool updateTratteGruppo(QString codeGroup, QString whatTable, QString whatField, int newValue);

    // Form-record dates: "yyyyMMdd" becomes that day at noon; blank or unreadable, NULL.
    static void appendFormDate(QVariantList& values, const QVariantMap& form, const QString& key);
    Q_INVOKABLE QVariantMap getFormDocStorage(int docPkid);
    Q_INVOKABLE QString setFormDocStorage(QVariantMap toSave);
    Q_INVOKABLE QString createFormDocStorage(QVariantMap toSave);
    // With onlyLink only the live link to permessoCode goes (an empty code refuses);
    // without it the document and all its links go.
    Q_INVOKABLE bool deleteDocStorage(int docPkid, bool onlyLink, QString permessoCode = QString());

    Q_INVOKABLE QVariantList getGrPermessoList(QString groupCode);
    Q_INVOKABLE QVariantMap getFormGrPermesso(int grPermessoPkid);
    Q_INVOKABLE bool setFormGrPermesso(QVariantMap toSave);
    Q_INVOKABLE bool createFormGrPermesso(QVariantMap toSave);
    Q_INVOKABLE bool deleteGrPermesso(int grPermessoPkid);
    Q_INVOKABLE bool haslinkGrPermessoDoc(QString codeGrPermesso, QString codeDocStorage);
    Q_INVOKABLE bool linkGrPermessoDoc(QString codeGrPermesso, QString codeDocStorage);

    Q_INVOKABLE QVariantMap getFormAnagrafica(int anagraficaPkid);
    Q_INVOKABLE QString setFormAnagrafica(QVariantMap toSave);
    Q_INVOKABLE QString createFormAnagrafica(QVariantMap toSave);
    Q_INVOKABLE bool deleteAnagrafica(int anagPkid, bool onlyLink);
    Q_INVOKABLE bool hasLinkAnagraficaNodi(QString codeNode, QString codeAnagrafica);
    Q_INVOKABLE bool linkAnagraficaNodi(QString codeNode, QString codeAnagrafica);

    // --- project state and change flags
    Q_INVOKABLE QVariantMap describeCurrentProject();
    Q_INVOKABLE bool changeProjectStatus(QString descr, int newStatus, bool cameFromServer, int newHistory = 0,
                                         int ext_id = 0, int id_prov = 0, QString istatc = QString());
    bool newProject(int pkid, QString code, QString descr, QDateTime dtLoad, int workmode, int editmode, int status,
                    int ext_id, int id_prov, QString istatc, int formato, QString code_vari);
    // Makes the group that collects the current session's work ("TMP", never sent) unless it
    // exists; false on a database failure. Under the caller's lock.
    bool ensureSessionGroupNoLock();
    // Set from the start of a project download until one completes: the loaded project is
    // then not to be edited or synchronised.
    Q_INVOKABLE bool isProjectDownloadIncomplete();
    bool setProjectDownloadIncomplete(bool incomplete);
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

    // --- price reports of one node or route against the local price list (definitions in
    // pricing/). "all" prices the map's selection (selNodesSet, selRoutesSet).
    Q_INVOKABLE QVariantList calcPrezzoNodo(QString nodeCode, bool originalMode);
    Q_INVOKABLE QVariantList calcPrezzoTratta(QString trattaCode, bool originalMode);

    // --- price lots and items on the server, and the item test run (definitions in pricing/).
    // Every request answers through its signal (lottiReady ... delVociReady).
    Q_INVOKABLE bool computoAskLotti();
    Q_INVOKABLE bool computoAskVoci(QString code_lotto);
    Q_INVOKABLE bool computoSaveLotto(QVariantMap toSave);
    Q_INVOKABLE bool computoSaveVoce(QVariantMap toSave);
    Q_INVOKABLE bool computoDelLotto(QString code_lotto);
    Q_INVOKABLE bool computoDelVoce(QString code_lotto, QString code_voce);
    // The stored lots of the loaded project's format.
    Q_INVOKABLE QVariantList getLotti();
    // A typed price in euros ("12,35", "12.3", "7") as cents; -1 when it is not one.
    Q_INVOKABLE int computoPriceCents(QString text) const;
    Q_INVOKABLE QVariantList loadComputoTestData(QString testData);
    Q_INVOKABLE QString saveComputoTestData(QVariantList testData);
    Q_INVOKABLE QVariantMap executeComputoTest(QString testData, QString jsElig, QString jsValue);
    // executeComputoTest on a thread of its own, for the test page: the scripts may run up to
    // their time limit while the window goes on. False while a test is still running;
    // otherwise computoTestFinished follows with the outcome.
    Q_INVOKABLE bool executeComputoTestStart(QString testData, QString jsElig, QString jsValue);
    void replyGetLotti(QNetworkReply* reply);
    void replyGetVoci(QNetworkReply* reply);
    void replySetLotti(QNetworkReply* reply);
    void replySetVoci(QNetworkReply* reply);
    void replyDelLotti(QNetworkReply* reply);
    void replyDelVoci(QNetworkReply* reply);
    void emitStatusReply(QNetworkReply* reply, void (EdiModel::*signal)(bool, QString));

    // --- bill-of-quantities, BOQ and CME workbooks (definitions in pricing/): "" when the
    // workbook is in place, else "OPEN_FAILED", "DB" (written from what could be read) or
    // "ERR" (nothing written)
    QString exportDataComputo(QString basePath, int filtro);
    QString exportDataComputoCno(QString basePath, int filtro);
    QString exportDataComputoTotale(QString basePath, int filtro);
    QString exportBoq(QString basePath);
    QString exportCme(QString basePath);

    // --- synchronisation payloads and download appliers: the exchange's own class over
    // this model's work database (one per model, made on first use; definitions in exchange/)
    ExchangeModel& exchange();

    // --- network records: the records' own class over this model's work database (one per
    // model, made on first use; definitions in records/)
    RecordsModel& records();
    // What the record writers raise and the maps subscribe to (netmap/).
    ReloadNotice& reloadNotice() { return m_reloadNotice; }

    // --- attachment store: photos, panoramic photos and audio notes of nodes and routes
    // (forwarders to records(), in records/edimodel_records.cpp; the transfer work list and
    // the file-name helpers are the model's, in records/edimodel_attachments.cpp).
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
    Q_INVOKABLE QString getPhotoPath(QString code, QString tname);
    Q_INVOKABLE QString extractFilenameFromPath(QString fullPath) const;
    static QString extractExtension(const QString& path, int attachKind);
    Q_INVOKABLE QString getPhotoGrNotes(QString code, QString tableName);
    Q_INVOKABLE bool updatePhotoGrNotes(QString code, QString tableName, QString notes);
    // Refills the transfer work list; tableBits 1 node and route photos, 2 building and
    // staircase photos, 4 documents, 0 all.
    bool getToSendAttachments(bool onlyToSend, int editMode, int tableBits);
    const QVector<AttachmentItem>& attachmentItems() const { return m_attachmentItems; }
    // The photo export folder that downloaded attachments are copied into; empty while no
    // photo export is in force (one value for the whole process).
    Q_INVOKABLE void resetExportPhotoPath();
    static QString exportPhotoPath();
    static void setExportPhotoPath(const QString& folder);
    // Copies the item's file into the export folder as "<group>_<parent>_<code>.<ext>";
    // true without copying while no export folder is set.
    // False when the photo could not be copied; *failure then says which and why.
    bool copyPhotoToDest(const AttachmentItem& item, QString* failure = nullptr);


    // --- record lifecycle: creation, deletion, paste and copies are the records' own; these
    // are the forwarders QML calls. Each of the records' entries takes the lock and runs its
    // ...NoLock body in one write scope.
    // The one-letter code prefix of each table that records are created in ("" when none).
    static QString recordPrefix(const QString& table);
    // Creation (forwarders to records(), in records/edimodel_records.cpp).
    Q_INVOKABLE QString createNode(double theX, double theY, bool notifyMap);
    Q_INVOKABLE QString createNodiReteItem(QString codeNode);
    Q_INVOKABLE QString createNodiReteAb(QString nodoPtCode, int scheda);
    Q_INVOKABLE int createNodiItems(QString codeNodoPt, bool willBeUpdated);
    Q_INVOKABLE bool addNodoSheath(QString cavoCode, QString nodoCode);
    Q_INVOKABLE bool createFormRoeCivicoId(QVariantMap toSave);
    Q_INVOKABLE QString createCollCavo();
    Q_INVOKABLE QString createSheath();
    Q_INVOKABLE QString createTratteCavo(QString codeTubo, QString codeCollCavo);
    Q_INVOKABLE bool createTratteSheath(QString trattaLnCode, QString sheathCode);
    Q_INVOKABLE QString createSheathInTratta(QString trattaLnCode);
    Q_INVOKABLE bool createTratteSheathList(QString trattaLnCode, QStringList sheathCodes);
    Q_INVOKABLE QString createTratteTubi();
    Q_INVOKABLE QString createTubiInTratte(QString codeTrattaInf, QString codeTubo);
    Q_INVOKABLE QString createTratteTubiInTratta(QString codeTrattaInf);
    Q_INVOKABLE QString dupTratteTubiInTratta(QString codeTubo, QString codeTrattaInf);
    Q_INVOKABLE int createTratteTubiAb(QString codeTrattaLn, bool willBeUpdated);
    Q_INVOKABLE bool createFormTratteAddu(QString trattaCode, bool originalMode);

    // Form value rules: a form record's value bound as a statement value.
    static QVariant bindFormText(const QVariantMap& form, const QString& key, bool upper);
    static QVariant bindFormDate(const QVariantMap& form, const QString& key);
    static void appendFormText(QVariantList& values, const QVariantMap& form, const QString& key, bool upper);
    static QVariant bindFormValue(const QVariant& value);

    // House numbers used by the lifecycle (the route lengths, sub-routes and sheath passages
    // are records().getTratteInfCodes, getTratteLnGisLun(s), updFormTratteLnNoLock, remNodoSheathSheathNoLock).
    Q_INVOKABLE bool updFormTratteLn(QString trattaLnCode);
    Q_INVOKABLE bool setFormRoeCivicoId(QVariantMap toSave);

    // --- route and cable forms of format-0 projects, with the as-built duct item (these are
    // forwarders to records(), in records/edimodel_records.cpp). Readers give form records ("rec_found" and the row's columns, or an empty
    // map after a failed read); writers change only live rows, mark them changed here and
    // refuse while the project may only be read.
    Q_INVOKABLE QVariantMap getFormTratteLn(QString trattaCode, bool originalMode);
    // {"lun", "rip"}: the summed lengths and restorations of sub-routes 1..num_tratti.
    Q_INVOKABLE QVariantMap getLenTratti(QString trattaCode, int num_tratti, bool originalMode);
    Q_INVOKABLE bool setFormTratteLn(QVariantMap toSave);
    Q_INVOKABLE QVariantMap getFormTratteInf(QString trattaCode, bool originalMode);
    Q_INVOKABLE QVariantList getFormTratteInfSub(QString trattaCode, int num_tratti, bool originalMode);
    Q_INVOKABLE bool setFormTratteInf(QVariantMap toSave);
    Q_INVOKABLE QVariantList getFormTratteTubi(QString trattaInfCode, bool originalMode, QString codeTuboFiltro);
    Q_INVOKABLE QVariantMap getformTratteTubiItem(QString tuboCode, bool originalMode);
    Q_INVOKABLE bool setformTratteTubiItem(QVariantMap toSave);
    Q_INVOKABLE bool setStatoTubi(QString trattaInfCode, int fk_stato);
    Q_INVOKABLE bool setTubiInTratteSottotubo(int pkidTubiInTratte, QString codeSottoTubo);
    Q_INVOKABLE QVariantMap getformTratteTubiAbItem(QString tuboCode, bool originalMode);
    Q_INVOKABLE bool setformTratteTubiAbItem(QVariantMap toSave);
    Q_INVOKABLE QVariantMap getFormCavo(QString cavoCode, bool originalMode);
    Q_INVOKABLE QVariantMap getFormCavoId(int cavoId, bool originalMode);
    Q_INVOKABLE bool setFormCavo(QVariantMap toSave);
    Q_INVOKABLE QVariantList getFormCollCavo();
    Q_INVOKABLE QVariantList getFormCollCavoTubo(QString tuboCode, bool originalMode);
    Q_INVOKABLE QVariantList getFormTratteCavo(QString tuboCode, bool originalMode);
    Q_INVOKABLE bool moveCavoPriority(int pkidCavo, int direction);
    Q_INVOKABLE bool sortCaviByFibre();

    // --- format-1 cables: sheaths and their route links, slack in nodes, laying progress and
    // the as-built route forms (all forwarders to records(), in records/edimodel_records.cpp). Same protocol as the route forms.
    Q_INVOKABLE QVariantMap getFormSheath(QString cavoCode, bool originalMode);
    Q_INVOKABLE QVariantMap getFormSheathId(int cavoPkid, bool originalMode);
    Q_INVOKABLE QVariantList getFormSheathList(QString trattaLnCode, bool originalMode);
    Q_INVOKABLE bool setFormSheath(QVariantMap toSave);
    // Empty map when the route and sheath have no live link (the last link read wins).
    Q_INVOKABLE QVariantMap getFormTratteSheath(QString trattaLnCode, QString cavoCode, bool originalMode);
    Q_INVOKABLE bool setFormTratteSheath(QVariantMap toSave);
    Q_INVOKABLE QVariantMap getFormNodiSheath(QString nodoSheathCode, bool originalMode);
    Q_INVOKABLE bool setNodiSheath(QVariantMap toSave);
    Q_INVOKABLE bool remNodoSheath(QString cavoCode, QString nodoCode);
    Q_INVOKABLE bool remNodoSheathCode(QString nodoSheathCode);
    Q_INVOKABLE bool remNodoSheathNode(QString nodoCode);
    Q_INVOKABLE bool remNodoSheathRete(QString nodoCode, QString reteCode);
    Q_INVOKABLE bool remNodoSheathSheath(QString sheathCode);
    // Progress of the works on routes, kept in step with the laid cables; each call is one
    // write scope, and a route or sheath whose UPDATE failed is not counted.
    Q_INVOKABLE bool setTrattaCaviPosati(QString trattaLnCode);
    Q_INVOKABLE bool setTrattaRealizzatoCivile(QString trattaLnCode);
    Q_INVOKABLE int setAvanzamentoCavo(QString cavoCode, int fk_avanzamento);
    Q_INVOKABLE int setAvanzamentoCavoByTratta(QString trattaLnCode, int fk_avanzamento);
    Q_INVOKABLE int setCaviPosatiByTratta(QString trattaLnCode);
    Q_INVOKABLE QVariantMap getFormTratteInfAb(QString trattaCode, bool originalMode);
    Q_INVOKABLE QVariantList getFormTratteInfSubAb(QString trattaCode, int num_tratti, bool originalMode);
    Q_INVOKABLE bool setFormTratteInfAb(QVariantMap toSave);
    Q_INVOKABLE QVariantMap getFormTratteLnAb(QString trattaCode, bool originalMode);
    Q_INVOKABLE QVariantMap getLenTrattiAb(QString trattaCode, int num_tratti, bool originalMode);

    // --- node forms of format-0 projects: point nodes, node infrastructure of both formats,
    // network items and the house numbers served by a node (forwarders to records(), in
    // records/edimodel_records.cpp).
    // Same rules as the route forms; the infrastructure readers make a missing row only for
    // a live point node, and never while the project may only be read.
    Q_INVOKABLE QVariantMap getFormNodiPt(QString nodeCode, bool originalMode);
    Q_INVOKABLE bool setFormNodiPt(QVariantMap toSave);
    Q_INVOKABLE QString getNodePtEtichetta(int pkidNodoPt);
    Q_INVOKABLE QVariantMap getFormNodiInf(QString nodeCode, bool originalMode);
    Q_INVOKABLE QVariantMap getFormNodiInfAb(QString nodeCode, bool originalMode);
    // A change into or out of a building category keeps the node's terminations in step, in
    // the same write scope as the update: when that fails nothing is saved.
    Q_INVOKABLE bool setFormNodiInf(QVariantMap toSave, int oldFkCateegoria);
    Q_INVOKABLE bool setFormNodiInfAb(QVariantMap toSave);
    Q_INVOKABLE QVariantList getRoeCivici(QString nodoPtCode);
    Q_INVOKABLE QVariantList getRoeCivici(QString nodoPtCode, bool originalMode);
    // The row, or the template of a new house number for the label.
    Q_INVOKABLE QVariantMap getFormRoeCivicoId(int roeCivicoPkid, bool originalMode, QString etichettaNode);
    Q_INVOKABLE QVariantList getFormNodiRete(QString nodeCode, bool originalMode, bool withTerminazione);
    Q_INVOKABLE QVariantMap getFormNodiReteItem(QString nodeReteCode, bool originalMode);
    Q_INVOKABLE bool setFormNodiReteItem(QVariantMap toSave);

    // --- as-built nodes of format-1 projects: bays, splices, node items, the node form and
    // drops (forwarders to records(), in records/edimodel_records.cpp)
    // One bay or splice; the record carries no "code", "source" or "created".
    Q_INVOKABLE QVariantMap getFormNodiReteAb(QString bayCode, bool originalMode);
    Q_INVOKABLE bool setFormNodiReteAb(QVariantMap toSave);
    // One accessory; not found: "rec_found" false and "pkid" 0.
    Q_INVOKABLE QVariantMap getformNodiItemsItem(QString itemCode, bool originalMode);
    // "pkid" 0 creates the item first, in the same write scope as its update: false (nothing
    // kept) when either fails.
    Q_INVOKABLE bool setformNodiItemsItem(QVariantMap toSave);
    // The as-built node form: the node row, its as-built infrastructure and the summaries of
    // bays, splices, accessories, attachments, registry and groups. In normal mode a live
    // node without an infrastructure row gets one.
    Q_INVOKABLE QVariantMap getFormNodiPtAb(QString nodeCode, bool originalMode);
    // A new drop from the building node to its feeding node (both nodi_pt keys) with its one
    // node row at orderid 0, in one write scope: false, nothing written, when either key
    // names no live node or an insert fails.
    Q_INVOKABLE bool saveNewTerminazioneAB(QString nomeDrop, int nodoEdificio, int nodoSorgente, int fk_sheath_id,
                                           int fk_impianto, int fk_term_tipo_nodo);

    // Deletion (forwarders to records(), in records/edimodel_records.cpp).
    Q_INVOKABLE bool deleteNode(int nodePkid, bool alsoGeom);
    Q_INVOKABLE QString deleteSegment(int segmentPkid);
    Q_INVOKABLE QString deleteCollCavo(int cavoPkid);
    Q_INVOKABLE QString deleteTratteCavo(int tratteCavoPkid);
    Q_INVOKABLE QString deleteTubiInTratte(int nodePkid);
    Q_INVOKABLE QString deleteTubiInTratteTubo(int pkidTubiInTratte);
    Q_INVOKABLE QString deleteNodiReteItem(int nodoRetePkid);
    Q_INVOKABLE bool deleteNodiReteAb(QString nodoPtCode, int bayPkid);
    Q_INVOKABLE bool deleteNodiItems(QString code, QString codeNodoPt);
    Q_INVOKABLE bool deleteNodiItemsNodo(QString codeNodoPt);
    Q_INVOKABLE bool deleteSheath(int sheath_pkid);
    Q_INVOKABLE bool deleteTratteSheath(QString trattaLnCode, QString sheathCode);
    Q_INVOKABLE bool deleteTratteSheath(int tratte_sheath_pkid);
    Q_INVOKABLE bool deleteTratteSheathList(QVariantList tratteSheathPkids);
    Q_INVOKABLE bool deleteTratteTubiAb(QString code, QString codeTrattaLn);
    Q_INVOKABLE bool deleteTratteTubiAbTratta(QString codeTrattaLn);
    Q_INVOKABLE bool deleteTerminazione(int pkidTerm);
    Q_INVOKABLE bool deleteRoeCivici(int roeCivicoPkid);
    Q_INVOKABLE bool deletePoi(QString poiCode);
    Q_INVOKABLE bool deleteNtt(QString code, QString tname);
    Q_INVOKABLE bool deleteAllGruppiNtt(QString nttCode, QString tname);
    Q_INVOKABLE bool deleteAnagraficaNodi(QString codeNode, QString codeAnagrafica);

    Q_INVOKABLE QVariantMap getFormZaruruza(QString nodeCode, QString tname);
    Q_INVOKABLE bool setFormZaruruza(QVariantMap toSave, QString tname);
    Q_INVOKABLE bool createZaruruza(QString codeNode, QString tname, int fl_da_coll = 0, int fl_zaruruza = 0,
                                    int fl_anomalia = 0, QString notes = QString());
    Q_INVOKABLE bool deleteZaruruza(QString tname, QString codeNtt);

    // Paste and single copies (forwarders to records()).
    Q_INVOKABLE bool pasteNodo(QString trattaS, QString trattaD);
    Q_INVOKABLE bool pasteTratta(QString trattaS, QString trattaD);
    Q_INVOKABLE int dupRoeCivici(int roeCivicoPkid);
    Q_INVOKABLE QString dupTratteTubi(QString codeTubo);

    // The older survey tables (forwarders to records()).
    Q_INVOKABLE QVariantMap getNodePipeDetail(QString nodeCode, int side);
    Q_INVOKABLE QVariantMap getSegmentDetails(QString segmentCode);
    Q_INVOKABLE bool saveNode(QString nodeCode, int node_type, int node_schema, int lunghezza_cm, int altezza_cm,
                              int profondita_cm, int diameter_cm, int obstructed, QString notes, QString nome,
                              QString indirizzo, QString civico, int source, int tim_type, int photo_ok,
                              int notes_on_map, int aperto, int utilizzab, QString stato, int prop, QString dim_poz);

    void notePhotosChanged() { m_photosChanged.fetchAndAddOrdered(1); }

    // --- map reads of the geometry edits (definitions in netmap/; the edits are records())
    // Union of the envelopes of the registry entry's live nodes; null when there is none.
    geos::geom::Envelope getEnvNodesAnag(const QString& codeAnagrafica);
    // {"startx","starty","endx","endy"}: a 10-unit line (EPSG:3857) from the position
    // towards the azimuth (0 north, 90 east).
    Q_INVOKABLE QVariantMap fixUserPosition(double lat, double lon, double azimuth);

    // --- reports and exports: the entry points (exportData, exportDataStart) in pricing/, which
    // writes the pricing workbooks itself; the folder rules and the other formats in reports/
    // Writes the current project into the folder in the given format; "" or a result code.
    Q_INVOKABLE QString exportData(int formato, int filtro, QString folderName, bool createSubfolder, int epsg,
                                   QString prefixStr);
    // exportData for the export page: the pricing workbooks (formats 5, 8 and 9), whose
    // price-item scripts may each run up to their time limit, are written on a thread of
    // their own while the event loop goes on; the other formats at once. False while an
    // export is still running; otherwise exportDataFinished follows with the result.
    Q_INVOKABLE bool exportDataStart(int formato, int filtro, QString folderName, bool createSubfolder, int epsg,
                                     QString prefixStr);
    // After a failed exportData: the file that could not be written and why ("<file>: <reason>"),
    // or "" when the failure was not a file's.
    Q_INVOKABLE QString lastExportError() const;
    // The first free file prefix of the folder ("" when the folder does not exist).
    Q_INVOKABLE QString nt2Prefix(QString folderName);
    QString exportDataFormato(const QString& basePath, int filtro, int epsg);
    // Statistics of the older survey tables (segments, segment_details, nodes).
    Q_INVOKABLE QVariantMap mapPubblicaStatistics();
    Q_INVOKABLE QVariantMap mapTimStatistics();
    bool getRouteForCheck(const QString& code, QString& geoJson, bool lock);
    static void formatRouteLen(qint64 metres, QString& value, QString& unit);

    // --- hooks of the base
    void newPhotoPosition(const QString& tableName, qint64 pkid, double x, double y) override;
    bool onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId) override;
    void beforeClose() override
    {
        m_cacheHolder.releaseStatements();
        releaseRecordStatements();
    }

    int getPhotosChanged() const { return m_photosChanged.loadAcquire(); }
    const geos::geom::GeometryFactory* geometryFactory() const { return m_geomFactory; }

    // --- network map: selection, work state and loader state (definitions in netmap/)
    Q_INVOKABLE int getSelectedNode() const { return m_selNode; }
    Q_INVOKABLE int getSelectedRoute() const { return m_selRoute; }
    Q_INVOKABLE int getSelectedPhotoNode() const { return m_selPhotoNode; }
    Q_INVOKABLE int getSelectedPhotoRoute() const { return m_selPhotoRoute; }
    Q_INVOKABLE int getWorkNode() const { return m_workNode; }
    Q_INVOKABLE int getWorkRoute() const { return m_workRoute; }
    Q_INVOKABLE void setCurrentNodeFromPhoto();
    Q_INVOKABLE void setCurrentSegmentFromPhoto();
    Q_INVOKABLE int getMapPhotosType() const { return m_mapPhotosType; }
    Q_INVOKABLE void setMapPhotosType(int value) { m_mapPhotosType = value; }
    Q_INVOKABLE int getMapPhotosDateDelta() const { return m_mapPhotosDateDelta; }
    Q_INVOKABLE void setMapPhotosDateDelta(int value) { m_mapPhotosDateDelta = value; }
    Q_INVOKABLE void setMapMustBeZoomed(bool value, double theX, double theY);
    // Hands out the pending zoom point once. Not for QML (it cannot pass references).
    bool processMapZoom(double& theX, double& theY);
    // Node pkids within 1 map unit of the route's first and of its last vertex.
    void getSegmentNodes(int routePkid, QList<int>& startNodes, QList<int>& endNodes);
    // The selected route's stored line, or null.
    std::unique_ptr<geos::geom::MultiLineString> getSelectedRouteGeom();

    // --- node points: selection, linking and route ends (definitions in netmap/)
    // The point of the node row with that pkid, whatever its source; false when there is
    // none (the point then stays). lock false inside a caller's lock.
    bool getNodeGeom(int nodePkid, vyk::GPoint& point, bool lock);
    // The same inside the caller's lock, on a statement the caller prepared once.
    bool getNodeGeom(int nodePkid, vyk::GPoint& point, NodeGeomStatement& statement);
    // The node nearest to the point within the radius (the first of equal distances), 0
    // when none. Runs inside its caller's lock.
    int getNearestNode(const vyk::GPoint& point, double radius);

    // Length text of a whole number of centimetres: metres up to 1 km, else kilometres.
    static QString formatDistance(int cm);
    // The colour slot (1 to 11, then again from 1) of a work zone; safe on loader threads.
    int getWorkSiteColorSlot(const QString& zoneCode);

    // Loaders of the project map's node and route sources, run on its loader threads with
    // their WorkDbContext: false with "Error on <operation>: <driver text>" in error.
    bool loadNodes(vyk::WorkerThreadContextBase* context, vyk::Source* source, const geos::geom::Envelope& envelope,
                   QString& error);
    // What a loader reads of the state it shares with the GUI thread, copied under the mutex.
    struct LoaderState
    {
        int format = 0;
        QMap<int, int> scheda;  // sheet kind per category of the layer
        QMap<int, int> precalc; // precalculated theme values of the layer
    };
    LoaderState loaderState(bool routes);
    bool loadNodesNt2(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                      const geos::geom::Envelope& envelope, QString& error);
    bool loadNodesCab(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                      const geos::geom::Envelope& envelope, QString& error);
    bool loadRoutes(vyk::WorkerThreadContextBase* context, vyk::Source* source, const geos::geom::Envelope& envelope,
                    QString& error);
    bool loadRoutesNt2(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                       const geos::geom::Envelope& envelope, QString& error);
    bool loadRoutesCab(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                       const geos::geom::Envelope& envelope, QString& error);
    // Photo, background, group and cable loaders.
    bool loadPhotosNodes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                         const geos::geom::Envelope& envelope, QString& error);
    bool loadPhotosRoutes(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                          const geos::geom::Envelope& envelope, QString& error);
    bool loadAdditional(vyk::WorkerThreadContextBase* context, vyk::Source* source,
                        const geos::geom::Envelope& envelope, QString& error);
    bool loadGroupNodesMap(int groupPkid, vyk::Source* source, QString& error);
    bool loadGroupRoutesMap(int groupPkid, vyk::Source* source, QString& error);
    bool loadCavoMap(int cavoPkid, vyk::Source* source, QString& error);
    // Themes and legends: the legend rows ("id", "src", "descr") of a layer under a theme,
    // the per-object values of the permit and variant themes, the work-zone slots afresh.
    Q_INVOKABLE QVariantList getTheme(int layerId, int nttTheme);
    void precalcTheme(int layer, int theme);
    void precalcThemePermessi(int layer);
    void resetThemeCache();
    static QString themeLabelNodi(int format, int themeKind, int value);
    static QString themeLabelTratte(int format, int themeKind, int value);

    // Category to layer tables of format 0, read from the decode tables.
    bool fillMapSchedaNodiNt2();
    bool fillMapSchedaTratteNt2();
    // The (theme value, subtheme value) pairs of the last node or route load.
    QSet<QPair<int, int>> legendValues(int layer);
    // Per-object values of the permit and variant themes (replaced as a whole).
    void setPrecalcTheme(int layer, const QMap<int, int>& values);
    bool isWorkZoneThemeActive();


    // --- project map item: start centre, photo styles, information notes and the route
    // split (definitions in netmap/edimodel_projectmap.cpp)
    // Where a map opens without a saved view: the first node, else the first route, else a
    // fixed point (EPSG:3857).
    QPointF getInitialCenter();
    // Read by the photo layers' style callbacks; filled by the map when it builds them.
    PhotoThemeStyles photoThemeStyles;
    // Title and text of a picked feature's note; both stay as they came when the row is
    // missing. The background table must be one of the map's background tables.
    void mapGetDescriptionNodes(int pkid, QString& title, QString& text);
    void mapGetDescriptionRoutes(int pkid, QString& title, QString& text);
    void mapGetDescriptionPhotoNodes(int pkid, QString& title, QString& text);
    void mapGetDescriptionPhotoRoutes(int pkid, QString& title, QString& text);
    void mapGetDescriptionAdditionalLayer(const QString& table, int pkid, QString& title, QString& text);
    // Cuts a route in two: the route keeps the first line, a new route (its code into
    // newCode) gets the second with a copy of the route's attribute rows; lengths follow.
    // One write scope: on any failure nothing is stored.
    bool splitRoute(int routePkid, const QByteArray& firstWkb, const QByteArray& secondWkb, QString& newCode);

    // The map's multiple selection, for group operations.
    QSet<int> selNodesSet;
    QSet<int> selRoutesSet;
    // Guards what the GUI thread shares with the map's loader threads. Take it after the
    // work-database lock when both are needed; never run a query while holding it.
    QMutex loaderStateMutex;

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
    void exportDataFinished(QString result);
    void computoTestFinished(QVariantMap outcome);

protected:
    // The reset's new file gets the schema; the old data's trees and caches go.
    bool rebuildAfterResetNoLock() override;
    // A failed schema pass: the reason for the home page, then false.
    bool refuseSchema(const QString& error);

    CacheHolder m_cacheHolder;
    QVector<AttachmentItem> m_attachmentItems; // filled before a transfer job, read by its steps
    // 0 unknown, 1 nothing to send at the last count, 2 something to send. Atomic: the
    // cached answer is given without the work-database lock.
    QAtomicInt m_hasUpdates = 0;
    QString m_currentSegment;
    QString m_currentImagePreview;
    QString m_currentNode;
    int m_currentFormat = 0;
    int m_currentWorkMode = 0;
    int m_currentEditMode = 0;
    int m_currentPhotoMode = 0;
    int m_currentRouteMode = 0;
    int m_projectToManage = 0;
    QString m_currentVariant;
    QAtomicInt m_photosChanged = 0; // raised by worker threads, read by loaders
    const geos::geom::GeometryFactory* m_geomFactory; // lives as long as the process, see edimodel.cpp
    bool m_checkPositionInOk = false;
    QString m_lastExportError; // of the last failed exportData
    std::once_flag m_exchangeOnce;
    std::shared_ptr<ExchangeModel> m_exchange; // shared: its type is complete in exchange/ only
    ReloadNotice m_reloadNotice;
    std::once_flag m_recordsOnce;
    std::shared_ptr<RecordsModel> m_records; // shared: its type is complete in records/ only
    // Runs work on a new thread kept in slot, then finished on this object's thread; false
    // while slot still holds a running one.
    bool startBackground(QThread*& slot, std::function<void()> work, std::function<void()> finished);
    QThread* m_exportThread = nullptr;
    QThread* m_testThread = nullptr;
    // The folder an export writes into (or its project sub-folder): false when the folder
    // does not exist; subfolderFailed when the sub-folder was asked for and could not be
    // made.
    bool resolveExportFolder(const QString& folderName, bool subfolder, QDir& dir, bool& subfolderFailed);
    QString exportInto(int formato, int filtro, const QString& folderName, bool createSubfolder, int epsg,
                       const QString& prefixStr);
    // The folder and the base path of an export, with the leftovers of a killed one removed;
    // "" or a result code.
    QString prepareExport(int formato, const QString& folderName, bool createSubfolder, const QString& prefixStr,
                          QDir& dir, QString& basePath);
    // The network files, photo folder and change reports (formats 1, 2, 6, 7) into a prepared folder.
    QString exportReportFormat(int formato, int filtro, const QDir& dir, const QString& basePath, int epsg);
    // The records' prepared statements go before the connection closes.
    void releaseRecordStatements();
    int m_selNode = 0;
    int m_workNode = 0;
    int m_selRoute = 0;
    int m_workRoute = 0;
    int m_selPhotoNode = 0;
    int m_selPhotoRoute = 0;
    int m_mapPhotosType = 0;
    int m_mapPhotosDateDelta = 0;
    bool m_pendingZoom = false;
    double m_pendingZoomX = 0;
    double m_pendingZoomY = 0;
    // Shared with the loader threads, all under loaderStateMutex:
    QMap<QString, int> m_workSiteColorSlots;
    int m_nextWorkSiteColorSlot = 1;
    bool m_workZoneThemeActive = false;
    QMap<int, int> m_mapSchedaNodi;
    QMap<int, int> m_mapSchedaTratte;
    QMap<int, int> m_precalcThemeNodi;
    QMap<int, int> m_precalcThemeTratte;
    QSet<QPair<int, int>> m_legendValuesNodi;
    QSet<QPair<int, int>> m_legendValuesTratte;
};
