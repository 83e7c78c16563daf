#pragma once
// The network records: their forms, creation, deletion, paste, geometry edits and the older
// survey tables. One per work database, over its connection, lock and write scopes (the
// model hands it out); what the records still take from the rest of the model comes in its
// Services.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

#include "reloadnotice.h"
#include "workdbaccess.h"

namespace geos::geom {
class Envelope;
class Geometry;
class GeometryFactory;
} // namespace geos::geom

namespace vyk {
struct GPoint;
class Proj;
} // namespace vyk

class CacheHolder;
class DropChainStatements;
class NttSpatialIndex;
class QSqlDatabase;
struct TermPoint;

class RecordsModel
{
public:
    // What the records take from the model beside the work database, all borrowed for the
    // records' lifetime. The callbacks run inside the caller's lock unless said otherwise.
    struct Services
    {
        // Raised after a write that changes what a map layer shows.
        ReloadNotice& reloads;
        // The refresh queues of the derived cache columns the writers feed.
        CacheHolder& cacheHolder;
        // The model's spatial index: read for the terminations near a moved node; a replaced
        // photo's entry leaves it.
        NttSpatialIndex& spatialIndex;
        // The map's spatial index and photo layers follow a photo's new position (pkid 0:
        // only the photo layers reload).
        std::function<void(const QString& table, qint64 pkid, double x, double y)> photoMoved;
        // Whether the map colours the nodes and routes by work zone.
        std::function<bool()> workZoneThemeActive;
        // The node nearest to the point within the radius, 0 when none.
        std::function<int(const vyk::GPoint& point, double radius)> nearestNode;
        // The project's edit mode (1: it may only be read).
        std::function<int()> editMode;
        // Tells the map to redraw, after the lock is released.
        std::function<void()> mapChanged;
        // The description of a decoding table's key, the fallback when it has none.
        std::function<QString(const QString& table, int pkid, const QString& fallback)> decode;
        // A new code of the table with the prefix, "" on failure.
        std::function<QString(const QString& table, const QString& prefix)> newCode;
        // The same without the current variant (attachment codes never carry it).
        std::function<QString(const QString& table, const QString& prefix)> plainCode;
        // Inserts a record with its code and further values, replacing a row of that code;
        // with a tree and a box the record enters the spatial index with the scope.
        std::function<bool(const QString& insert, const QString& table, int treeNumber, const QString& code,
                           const QVariantList& values, const geos::geom::Envelope* box)>
            addRecord;
        // The projections route lengths are measured in, and the factory of read geometries.
        vyk::Proj& projections;
        const geos::geom::GeometryFactory* geometryFactory;
        // The project's format (1: as built).
        std::function<int()> format;
        // The code of a record by its table number and pkid, "" when none.
        std::function<QString(int whatTable, int pkid)> codeOf;
        // The role of the last login ("REV" and "ADMIN" may delete downloaded rows), read
        // inside the caller's lock.
        std::function<QString()> lastRole;
        // Marks the attachments changed after a downloaded row was marked deleted.
        std::function<void()> photosChanged;
    };

    RecordsModel(WorkDbAccess& work, Services services);
    ~RecordsModel();
    RecordsModel(const RecordsModel&) = delete;
    RecordsModel& operator=(const RecordsModel&) = delete;

    // What the bodies use of the work database and of the model's services.
    WorkDbAccess& workDb() { return m_work; }
    QSqlDatabase& db() { return m_db; }
    ScopeJournal& scopeJournal() { return m_scopeJournal; }
    CacheHolder& cacheHolder() { return m_cacheHolder; }
    int getCurrentEditMode() const { return m_services.editMode(); }
    int currentFormat() const { return m_services.format(); }
    const geos::geom::GeometryFactory* geometryFactory() const { return m_services.geometryFactory; }
    void noteReload(int layers) { m_services.reloads.raise(layers); }
    void mapChanged() { m_services.mapChanged(); }
    void photoMoved(const QString& table, qint64 pkid, double x, double y) { m_services.photoMoved(table, pkid, x, y); }
    bool workZoneThemeActive() const { return m_services.workZoneThemeActive(); }
    int nearestNode(const vyk::GPoint& point, double radius) const { return m_services.nearestNode(point, radius); }
    vyk::Proj& projections() { return m_services.projections; }
    NttSpatialIndex& spatialIndex() { return m_services.spatialIndex; }
    // Drops the prepared statements before the connection closes.
    void releaseStatements();

    // --- node forms of format-0 projects (edimodel_nodeforms.cpp)
    QVariantMap getFormNodiPt(const QString& nodeCode, bool originalMode);
    bool setFormNodiPt(const QVariantMap& toSave);
    QString getNodePtEtichetta(int pkidNodoPt);
    QVariantMap getFormNodiInf(const QString& nodeCode, bool originalMode);
    QVariantMap getFormNodiInfAb(const QString& nodeCode, bool originalMode);
    // Lock-free forms: the missing row is created outside original mode.
    QVariantMap getFormNodiInfNoLock(const QString& nodeCode, bool originalMode);
    QVariantMap getFormNodiInfAbNoLock(const QString& nodeCode, bool originalMode);
    bool setFormNodiInf(QVariantMap toSave, int oldFkCateegoria);
    bool setFormNodiInfAb(QVariantMap toSave);
    QVariantList getRoeCivici(const QString& nodoPtCode, bool originalMode = false);
    QVariantMap getFormRoeCivicoId(int roeCivicoPkid, bool originalMode, const QString& etichettaNode);
    QVariantList getFormNodiRete(const QString& nodeCode, bool originalMode, bool withTerminazione);
    QVariantMap getFormNodiReteItem(const QString& nodeReteCode, bool originalMode);
    bool setFormNodiReteItem(const QVariantMap& toSave);

    // --- as-built nodes of format-1 projects (edimodel_nodeab.cpp)
    // The splice types at the node, else its bay types, each description once, blank
    // separated; "" for neither. Runs inside the caller's lock.
    QString getGiuntiNodo(const QString& nodeCode);
    QVariantMap getFormNodiReteAb(const QString& bayCode, bool originalMode);
    bool setFormNodiReteAb(const QVariantMap& toSave);
    QVariantMap getformNodiItemsItem(const QString& itemCode, bool originalMode);
    bool setformNodiItemsItem(const QVariantMap& toSave);
    QVariantMap getFormNodiPtAb(const QString& nodeCode, bool originalMode);
    // Drawing data of the drop chains round one node: lines origin, other node, origin, with
    // origin := the shown node's point. The first node of each of a building's drops (pkid:
    // the node row's key); the neighbours at orderid + orderIncr (pkid: the neighbour's
    // node); the buildings a node is first for (pkid: the building's node). Roles of the node
    // in those drops go into roles. Nodes without a readable point are skipped; false when
    // a statement failed.
    bool getTermPointsAbInEdificio(const QString& nodeCode, std::vector<TermPoint>& points, vyk::GPoint& origin);
    bool getTermPointsAbInOut(const QString& nodeCode, std::vector<TermPoint>& points, vyk::GPoint& origin,
                              int orderIncr, QSet<int>& roles);
    bool getTermPointsAbOutEdificio(const QString& nodeCode, std::vector<TermPoint>& points, vyk::GPoint& origin,
                                    QSet<int>& roles);
    bool saveNewTerminazioneAB(const QString& nomeDrop, int nodoEdificio, int nodoSorgente, int fk_sheath_id,
                               int fk_impianto, int fk_term_tipo_nodo);

    // --- routes and sub-routes (edimodel_routeforms.cpp, edimodel_routeformsab.cpp,
    // edimodel_routeops.cpp). Readers give form records ("rec_found" and the row's columns,
    // or an empty map after a failed read); writers change only live rows, mark them
    // changed and refuse while the project may only be read.
    QVariantMap getFormTratteLn(const QString& trattaCode, bool originalMode);
    // {"lun", "rip"}: the summed lengths and restorations of sub-routes 1..num_tratti.
    QVariantMap getLenTratti(const QString& trattaCode, int num_tratti, bool originalMode);
    bool setFormTratteLn(const QVariantMap& toSave);
    QVariantMap getFormTratteInf(const QString& trattaCode, bool originalMode);
    QVariantList getFormTratteInfSub(const QString& trattaCode, int num_tratti, bool originalMode);
    bool setFormTratteInf(const QVariantMap& toSave);
    // The route's main infrastructure length, then the route recomputed.
    bool updateTratteInfLen(int routePkid, int lengthCm, bool lock);
    QVariantMap getFormTratteInfAb(const QString& trattaCode, bool originalMode);
    QVariantList getFormTratteInfSubAb(const QString& trattaCode, int num_tratti, bool originalMode);
    QVariantMap getLenTrattiAb(const QString& trattaCode, int num_tratti, bool originalMode);
    bool setFormTratteInfAb(const QVariantMap& toSave);
    QVariantMap getFormTratteLnAb(const QString& trattaCode, bool originalMode);
    // A route geometry's length in EPSG:32632, whole centimetres rounded half up.
    int measureRouteCm(const geos::geom::Geometry& line);
    // Route lengths, sub-routes and house numbers used by the lifecycle.
    bool getTratteInfCodes(const QString& trattaCode, QStringList& codes);
    int getTratteLnGisLun(const QString& trattaCode, bool lock);
    // getTratteLnGisLun of every code, in order, through one statement in one read
    // transaction; false after a database error (the routes not read measure 0).
    bool getTratteLnGisLuns(const QStringList& trattaCodes, QVector<int>& lengthsCm, bool lock);
    bool updFormTratteLn(const QString& trattaLnCode);
    // keepSubRoutes: the sub-routes up to that number are spared by the pruning (one being added).
    bool updFormTratteLnNoLock(const QString& trattaLnCode, int keepSubRoutes = 0);
    bool setFormRoeCivicoId(const QVariantMap& toSave);
    // Lock-free parts of the form readers that the lifecycle needs: the missing row is
    // created outside original mode.
    QVariantMap getFormTratteInfNoLock(const QString& trattaCode, bool originalMode);
    QVariantMap getFormTratteInfAbNoLock(const QString& trattaCode, bool originalMode);

    // --- ducts and cables (edimodel_ductforms.cpp, edimodel_cableforms.cpp): the ducts of a
    // route infrastructure, one duct of either format, their state and sub-duct link; one
    // cable, the project's cable list with its priorities, the cables offered for a duct and
    // the cables in a duct. Same protocol as the route forms.
    QVariantList getFormTratteTubi(const QString& trattaInfCode, bool originalMode, const QString& codeTuboFiltro);
    QVariantMap getformTratteTubiItem(const QString& tuboCode, bool originalMode);
    bool setformTratteTubiItem(const QVariantMap& toSave);
    bool setStatoTubi(const QString& trattaInfCode, int fk_stato);
    bool setTubiInTratteSottotubo(int pkidTubiInTratte, const QString& codeSottoTubo);
    QVariantMap getformTratteTubiAbItem(const QString& tuboCode, bool originalMode);
    bool setformTratteTubiAbItem(const QVariantMap& toSave);
    QVariantMap getFormCavo(const QString& cavoCode, bool originalMode);
    QVariantMap getFormCavoId(int cavoId, bool originalMode);
    bool setFormCavo(const QVariantMap& toSave);
    QVariantList getFormCollCavo();
    QVariantList getFormCollCavoTubo(const QString& tuboCode, bool originalMode);
    QVariantList getFormTratteCavo(const QString& tuboCode, bool originalMode);
    bool moveCavoPriority(int pkidCavo, int direction);
    bool sortCaviByFibre();

    // --- sheaths and laying progress (edimodel_sheathforms.cpp, edimodel_layingprogress.cpp):
    // the sheath record and its route links, the slack rows of the nodes it passes through with
    // their removals, and the progress of the works on routes kept in step with the laid
    // cables. Same protocol as the route forms; each progress call is one write scope, and a
    // route or sheath whose UPDATE failed is not counted.
    QVariantMap getFormSheath(const QString& cavoCode, bool originalMode);
    QVariantMap getFormSheathId(int cavoPkid, bool originalMode);
    QVariantList getFormSheathList(const QString& trattaLnCode, bool originalMode);
    bool setFormSheath(const QVariantMap& toSave);
    // Empty map when the route and sheath have no live link (the last link read wins).
    QVariantMap getFormTratteSheath(const QString& trattaLnCode, const QString& cavoCode, bool originalMode);
    bool setFormTratteSheath(const QVariantMap& toSave);
    // Adds the pkid of every live route the sheath runs through; the number of links read.
    int getTratteCavo(const QString& sheathCode, QSet<int>& routePkids);
    QVariantMap getFormNodiSheath(const QString& nodoSheathCode, bool originalMode);
    bool setNodiSheath(const QVariantMap& toSave);
    bool remNodoSheath(const QString& cavoCode, const QString& nodoCode);
    bool remNodoSheathCode(const QString& nodoSheathCode);
    bool remNodoSheathNode(const QString& nodoCode);
    bool remNodoSheathRete(const QString& nodoCode, const QString& reteCode);
    bool remNodoSheathSheath(const QString& sheathCode);
    // Inside the caller's lock and scope.
    bool remNodoSheathSheathNoLock(const QString& sheathCode);
    bool setTrattaCaviPosati(const QString& trattaLnCode);
    bool setTrattaRealizzatoCivile(const QString& trattaLnCode);
    int setAvanzamentoCavo(const QString& cavoCode, int fk_avanzamento);
    int setAvanzamentoCavoByTratta(const QString& trattaLnCode, int fk_avanzamento);
    int setCaviPosatiByTratta(const QString& trattaLnCode);

    // --- terminations to buildings of format-0 projects (edimodel_terminations.cpp)
    // Drawing data of a network item's live terminations: origin := the item's node point.
    // False when the terminations cannot be read.
    bool getTermPoints(int nodoRetePkid, std::vector<TermPoint>& points, vyk::GPoint& origin);
    // A termination from node A to building node B for the item: "" created, else "KO",
    // "EXISTS" or "DIST". Insert and tree-7 entry commit together.
    QString newTerm(int nodeA, int nodeB, int nodoRetePkid);
    // Keeps the live terminations at a building node's (old) point in step with its point,
    // label and category; runs inside the caller's lock and write scope. False when any of
    // them failed (its own scope is then rolled back).
    bool updateTerminazioneFromNodo(int pkidNodoInf, bool hasOldPos, vyk::GPoint oldPos);

    // --- groups and zones, and the permits of groups (edimodel_groups.cpp,
    // edimodel_permits.cpp). Membership tables are "ntt_gr_nodi" or "ntt_gr_tratte" only; any
    // other name is refused. Writers run in one write scope; the session group "TMP" never
    // leaves the device.
    QString createGruppo(const QString& titolo);
    QString createGruppoNoLock(const QString& titolo);
    int createFormGruppo(const QVariantMap& toSave);
    int setFormGruppo(const QVariantMap& toSave);
    // Saves (or creates) the group and, with an object given that is not yet a live member,
    // adds it, in one write scope: the group's pkid, or 0 with nothing written.
    int setFormGruppoNtt(const QVariantMap& toSave, const QString& nttCode, const QString& tname);
    QVariantMap getFormGruppo(int groupPkid, bool conPermessi = false);
    QString getTitoloGruppo(int groupPkid);
    bool existsGruppo(const QString& titolo);
    QVariantList cercaGruppo(const QString& searchFilter);
    QString suggestGroupName(const QString& nttCode, const QString& proposed);
    // Adding to a zone first takes the objects out of every other zone, all in one scope:
    // on any failure nothing changes (false).
    bool addGruppo(int groupPkid, const QSet<int>& nttId, const QString& tname);
    bool addGruppoNoLock(int groupPkid, const QSet<int>& nttId, const QString& tname);
    bool addNttGruppo(int groupPkid, const QString& nttCode, const QString& tname);
    bool remNttGruppo(int groupPkid, const QSet<int>& nttId, const QString& tname);
    bool remNttGruppo(int groupPkid, const QString& nttCode, const QString& tname);
    QString existsNttInGruppo(const QString& groupCode, const QString& nttCode, const QString& tname);
    bool deleteAllNttGruppo(int groupPkid);
    QVariantMap getFormGrDetail(const QString& codeGroup);
    bool updateNodiGruppo(const QString& codeGroup, const QString& whatTable, const QString& whatField, int newValue);
    bool updateTratteGruppo(const QString& codeGroup, const QString& whatTable, const QString& whatField, int newValue);
    // Some object is a live member of another live zone than groupCode.
    bool checkAltriGruppi(const QString& groupCode, const QSet<int>& nttId, const QString& tname);
    // Other live zone pkid -> the objects found in it; false on a database error.
    bool getAltriGruppi(const QString& groupCode, const QSet<int>& nttId, const QString& tname,
                        QMap<int, QSet<int>>& out);
    bool getAltriGruppiNoLock(const QString& groupCode, const QSet<int>& nttId, const QString& tname,
                              QMap<int, QSet<int>>& out);
    // "gruppi_num", "gruppi_descr", "gruppi_first" of a record in the link table; runs inside
    // the caller's lock (the form readers).
    QVariantMap getGruppiDescrNtt(const QString& nttCode, const QString& tname);
    // Gives every membership of "TMP" without a server id the id -1 (never sent).
    bool sweepSessionGroupNoLock(const QString& tname);
    // The union of the live members' buffers (map units); null without a readable member.
    std::unique_ptr<geos::geom::Geometry> getGruppoNodiPolygon(const QString& groupCode, int distance);
    std::unique_ptr<geos::geom::Geometry> getGruppoTrattePolygon(const QString& groupCode, int distance);

    QVariantList getGrPermessoList(const QString& groupCode);
    QVariantMap getFormGrPermesso(int grPermessoPkid);
    bool setFormGrPermesso(const QVariantMap& toSave);
    bool createFormGrPermesso(const QVariantMap& toSave);
    bool deleteGrPermesso(int grPermessoPkid);
    bool haslinkGrPermessoDoc(const QString& codeGrPermesso, const QString& codeDocStorage);
    bool linkGrPermessoDoc(const QString& codeGrPermesso, const QString& codeDocStorage);

    // --- documents and the registry (edimodel_permits.cpp, edimodel_registry.cpp): the
    // documents of permits with their list, and the persons and firms that administer
    // buildings with their links to nodes. Writers run in one write scope; saves change only
    // live rows.
    QVariantMap getFormDocStorage(int docPkid);
    QString setFormDocStorage(const QVariantMap& toSave);
    QString createFormDocStorage(const QVariantMap& toSave);
    // With onlyLink only the live link to permessoCode goes (an empty code refuses);
    // without it the document and all its links go.
    bool deleteDocStorage(int docPkid, bool onlyLink, const QString& permessoCode = QString());
    // The live documents, of one permit when its code is given.
    QVariantList getDocStorageList(const QString& codeGrPermesso);
    QVariantMap getFormAnagrafica(int anagraficaPkid);
    QString setFormAnagrafica(const QVariantMap& toSave);
    QString createFormAnagrafica(const QVariantMap& toSave);
    bool deleteAnagrafica(int anagPkid, bool onlyLink);
    bool hasLinkAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica);
    bool linkAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica);

    // --- acceptance inspections and attachments (edimodel_inspections.cpp,
    // edimodel_attachments.cpp). Inspection tables are "zaruruza_nodi" or "zaruruza_tratte";
    // attachment table names from pages must be one of the attachment tables (transfer
    // readers also accept doc_storage); any other is refused before SQL.
    QVariantMap getFormZaruruza(const QString& nodeCode, const QString& tname);
    QVariantMap getFormZaruruzaNoLock(const QString& nodeCode, const QString& tname);
    bool setFormZaruruza(const QVariantMap& toSave, const QString& tname);
    bool createZaruruza(const QString& codeNode, const QString& tname, int fl_da_coll = 0, int fl_zaruruza = 0,
                        int fl_anomalia = 0, const QString& notes = QString());
    bool deleteZaruruza(const QString& tname, const QString& codeNtt);
    // Inside the caller's lock and scope.
    bool deleteZaruruzaNoLock(const QString& tname, const QString& codeNtt);
    QVariantList getAttachList(const QString& tableName, const QString& parentCode);
    QString saveAttachment(const QString& tableName, const QString& parentCode, int attach_type,
                           const QString& photoPath, const QString& pointGeom, double lat, double lon,
                           double h_accuracy, double altitude, double v_accuracy, double ax, double ay, double az,
                           double azimuth, int id_master, const QString& dt_master, const QString& dt_local,
                           const QString& dt_exec, double mx, double my, double mz, double angleCalc);
    QString saveAttachmentByCode(const QString& attachCode, const QString& tableName, const QString& parentCode,
                                 int attach_type, const QString& photoPath, const QString& pointGeom, double lat,
                                 double lon, double h_accuracy, double altitude, double v_accuracy, double ax,
                                 double ay, double az, double azimuth, int id_master, const QString& dt_master,
                                 const QString& dt_local, const QString& dt_exec, double mx, double my, double mz,
                                 double angleCalc);
    int saveAttachmentFolder(const QString& tableName, const QString& parentCode, int attach_type,
                             const QString& photoPath);
    QString deletePhoto(const QString& tableName, const QString& photoCode);
    // Runs inside the deletion cascades, under their lock.
    bool deletePhotoParent(const QString& tableName, const QString& parentColumn, const QString& parentCode);
    QString getPhotoPath(const QString& code, const QString& tname);
    QString getAttachExt(const QString& tableName, const QString& code);
    QString getPhotoGrNotes(const QString& code, const QString& tableName);
    bool updatePhotoGrNotes(const QString& code, const QString& tableName, const QString& notes);
    bool updatePhotoPath(const QString& code, const QString& tableName, const QString& path);
    bool markPhotoAsUploaded(const QString& tableName, int pkid);

    // --- creation (edimodel_creation.cpp): new records with codes by their table's prefix,
    // each under a live parent (refused otherwise) and with its counter refreshes queued. The
    // locking entries run one write scope; the ...NoLock bodies run inside the caller's.
    QString createNode(double theX, double theY, bool notifyMap);
    // "" for a point that is not usable.
    QString createNodeNoLock(double theX, double theY);
    bool createNodiInfRecord(const QString& nodeCode);
    bool createNodiInfAbRecord(const QString& nodeCode);
    QString createNodiReteItem(const QString& codeNode);
    QString createNodiReteAb(const QString& nodoPtCode, int scheda);
    // The new accessory's pkid, 0 on failure; willBeUpdated: its values follow (no refresh).
    int createNodiItems(const QString& codeNodoPt, bool willBeUpdated);
    int createNodiItemsNoLock(const QString& codeNodoPt, bool willBeUpdated);
    bool addNodoSheath(const QString& cavoCode, const QString& nodoCode);
    bool createFormRoeCivicoId(const QVariantMap& toSave);
    QString createCollCavo();
    QString createSheath();
    QString createSheathNoLock();
    QString createTratteCavo(const QString& codeTubo, const QString& codeCollCavo);
    bool createTratteSheath(const QString& trattaLnCode, const QString& sheathCode);
    bool createTratteSheathNoLock(const QString& trattaLnCode, const QString& sheathCode);
    // A new sheath and its link to the route, both or neither: the sheath's code or "".
    QString createSheathInTratta(const QString& trattaLnCode);
    // Links every listed sheath to the route (those already linked stay): all or none.
    bool createTratteSheathList(const QString& trattaLnCode, const QStringList& sheathCodes);
    QString createTratteTubi();
    QString createTratteTubiNoLock();
    QString createTubiInTratte(const QString& codeTrattaInf, const QString& codeTubo);
    QString createTubiInTratteNoLock(const QString& codeTrattaInf, const QString& codeTubo);
    // A new (or copied) duct placed in the route infrastructure, both rows or neither: the
    // new duct's code or "".
    QString createTratteTubiInTratta(const QString& codeTrattaInf);
    QString dupTratteTubiInTratta(const QString& codeTubo, const QString& codeTrattaInf);
    int createTratteTubiAb(const QString& codeTrattaLn, bool willBeUpdated);
    int createTratteTubiAbNoLock(const QString& codeTrattaLn, bool willBeUpdated);
    // lengthCm < 0: measured from the route line.
    bool createTratteInfRecord(const QString& code, int lengthCm = -1);
    bool createTratteInfAbRecord(const QString& code, int lengthCm = -1);
    // Makes the missing infrastructure row of a live route, sub-route ("<route>_SUB_<n>") or
    // added piece ("<route>_ADDU"), with the route recomputed; false when one exists.
    bool ensureTratteInf(const QString& code, int lengthCm = -1);
    bool ensureTratteInfNoLock(const QString& code, int lengthCm = -1);
    bool createFormTratteAddu(const QString& trattaCode, bool originalMode);
    bool createPoi(double x, double y, const QString& description);

    // --- deletion (edimodel_deletion.cpp): a record with its dependants. Rows made here and
    // never sent go at once; downloaded rows are marked deleted (source 3) for the upload.
    // Each cascade runs in one write scope, all or nothing; the ...NoLock bodies run inside
    // the caller's lock and scope. An unknown key deletes nothing and succeeds.
    bool deleteNode(int nodePkid, bool alsoGeom);
    bool deleteNodeNoLock(int nodePkid, bool alsoGeom);
    QString deleteSegment(int segmentPkid);
    QString deleteSegmentNoLock(int segmentPkid);
    // Role-checked single rows: a DeleteOutcome's text ("KO": nothing changed).
    QString deleteCollCavo(int cavoPkid);
    QString deleteTratteCavo(int tratteCavoPkid);
    QString deleteTubiInTratte(int nodePkid);
    // The placing and, unless another route infrastructure holds it, the duct with its
    // cable layings, in one write scope.
    QString deleteTubiInTratteTubo(int pkidTubiInTratte);
    bool deleteTubo(const QString& tuboCode, const QString& parentTrattaInf);
    bool deleteTuboNoLock(const QString& tuboCode, const QString& parentTrattaInf);
    // A route infrastructure row of the project's format with its contents, inside the
    // caller's lock and scope.
    bool deleteTrattaInf(const QString& code);
    QString deleteNodiReteItem(int nodoRetePkid);
    QString deleteNodiReteItemNoLock(int nodoRetePkid, bool& reload);
    bool deleteNodiReteAb(const QString& nodoPtCode, int bayPkid);
    bool deleteNodiReteAbNoLock(const QString& nodoPtCode, int bayPkid);
    bool deleteNodiItems(const QString& code, const QString& codeNodoPt);
    bool deleteNodiItemsNoLock(const QString& code, const QString& codeNodoPt);
    bool deleteNodiItemsNodo(const QString& codeNodoPt);
    bool deleteNodiItemsNodoNoLock(const QString& codeNodoPt);
    bool deleteSheath(int sheath_pkid);
    bool deleteTratteSheath(const QString& trattaLnCode, const QString& sheathCode);
    bool deleteTratteSheathNoLock(const QString& trattaLnCode, const QString& sheathCode);
    bool deleteTratteSheath(int tratte_sheath_pkid);
    bool deleteTratteSheathNoLock(int tratte_sheath_pkid);
    // Every listed link by pkid: all of them or none.
    bool deleteTratteSheathList(const QVariantList& tratteSheathPkids);
    bool deleteTratteTubiAb(const QString& code, const QString& codeTrattaLn);
    bool deleteTratteTubiAbNoLock(const QString& code, const QString& codeTrattaLn);
    bool deleteTratteTubiAbTratta(const QString& codeTrattaLn);
    bool deleteTratteTubiAbTrattaNoLock(const QString& codeTrattaLn);
    // Either format's termination by its pkid.
    bool deleteTerminazione(int pkidTerm);
    bool deleteTerminazioneNoLock(int pkidTerm);
    bool deleteRoeCivici(int roeCivicoPkid);
    bool deletePoi(const QString& poiCode);
    bool deleteNtt(const QString& code, const QString& tname);
    bool deleteAllGruppiNtt(const QString& nttCode, const QString& tname);
    bool deleteAllGruppiNttNoLock(const QString& nttCode, const QString& tname);
    bool deleteAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica);
    bool deleteAnagraficaNodiNoLock(const QString& codeNode, const QString& codeAnagrafica);

    // --- paste and single copies (edimodel_paste.cpp). A paste replaces the target's
    // descriptive children by copies of the source's, in one write scope; refused (false,
    // nothing written) onto itself or from or onto an element that is no longer live, and
    // for nodes in a base-format project. The target keeps its row, code, geometry, photos
    // and length.
    bool pasteNodo(const QString& trattaS, const QString& trattaD);
    bool pasteNodoNoLock(const QString& trattaS, const QString& trattaD);
    bool pasteTratta(const QString& trattaS, const QString& trattaD);
    bool pasteTrattaNoLock(const QString& trattaS, const QString& trattaD);
    // A copy of a house number under a new code: its pkid, 0 on failure.
    int dupRoeCivici(int roeCivicoPkid);
    // A copy of a live duct row under a new code, "" on failure; the ...NoLock form inside
    // the caller's lock.
    QString dupTratteTubi(const QString& codeTubo);
    QString dupTratteTubiNoLock(const QString& codeTubo);

    // --- geometry edits of the map (edimodel_geomedits.cpp): each edit is one write scope
    // whose spatial-index changes follow the outermost commit; rows marked deleted are
    // refused. The ...NoLock bodies run under the caller's lock and nest in its scope; the
    // caller runs the cache refresh afterwards.
    bool addNewSegmentGeom(const QByteArray& wkb, QString& code, int& lengthCm);
    bool addNewSegmentGeomNoLock(const QByteArray& wkb, QString& code, int& lengthCm);
    bool saveSegmentGeom(int routePkid, const QByteArray& wkb, int& lengthCm);
    bool saveSegmentGeomNoLock(int routePkid, const QByteArray& wkb, int& lengthCm);
    // Dragging the vertices of the routes at its old point along when asked; the terminations
    // of a building node always follow.
    bool moveNode(int nodePkid, const vyk::GPoint& newPoint, bool moveRouteVertices);
    bool moveNodeNoLock(int nodePkid, const vyk::GPoint& newPoint, bool moveRouteVertices);
    // Tree-1 entries of the code's routes (through the write scope's journal); true when a
    // row was read. Runs inside the caller's lock.
    bool fixRtreeSegments(const QString& code);
    // Every live route's length brought in step with its rows as updFormTratteLn does, in
    // one transaction; false (nothing kept) when the rows cannot be read or a route fails.
    // The caller holds the lock.
    bool recalcAllRouteLengths();

    // --- the older survey tables (edimodel_surveytables.cpp): nodes, segments,
    // segment_details and node_pipes, which the schema does not create; without them the
    // readers answer their defaults and the save fails. A negative source asks for the
    // change rule, which never revives a deleted row.
    QVariantMap getNodePipeDetail(const QString& nodeCode, int side);
    QVariantMap getSegmentDetails(const QString& segmentCode);
    bool saveNode(const QString& nodeCode, int node_type, int node_schema, int lunghezza_cm, int altezza_cm,
                  int profondita_cm, int diameter_cm, int obstructed, const QString& notes, const QString& nome,
                  const QString& indirizzo, const QString& civico, int source, int tim_type, int photo_ok,
                  int notes_on_map, int aperto, int utilizzab, const QString& stato, int prop,
                  const QString& dim_poz);

    // What the bodies still take from the other record families through the services.
    QString decoValue(const QString& table, int pkid, const QString& fallback)
    {
        return m_services.decode(table, pkid, fallback);
    }
    QString suggestNewCode(const QString& table, const QString& prefix) { return m_services.newCode(table, prefix); }
    // Without a tree.
    bool addRecord(const QString& insert, const QString& table, const QString& code, const QVariantList& values);
    bool addRecord(const QString& insert, const QString& table, int treeNumber, const QString& code,
                   const QVariantList& values, const geos::geom::Envelope* box = nullptr)
    {
        return m_services.addRecord(insert, table, treeNumber, code, values, box);
    }
    QString getNttCodeNoLock(int whatTable, int pkid) { return m_services.codeOf(whatTable, pkid); }
    QString lastRole() { return m_services.lastRole(); }
    void photosChanged() { m_services.photosChanged(); }

private:
    // Runs a paste body under the lock, then marks the layer for reload and tells the map.
    bool pasteAndReload(bool (RecordsModel::*body)(const QString&, const QString&), const QString& from,
                        const QString& to, int layer);
    // The paste of a target's group memberships (ntt_gr_nodi or ntt_gr_tratte).
    bool copyMemberships(const QString& table, const QString& from, const QString& to);
    // The paste of an inspection record: `replaced` is the target's record as read before
    // the paste deleted it.
    bool copyInspection(const QString& table, const QString& from, const QString& to, const QVariantMap& replaced);
    // A node infrastructure row of the given family (ab: as built) by its code.
    bool deleteNodoInf(const QString& code, bool ab);

    // Form helper of the node forms: "anag_num", "anag_descr" and the three group keys.
    void addRegistryAndGroupsNoLock(QVariantMap& form, const QString& code, const char* caller);
    // Form helper of the node forms: the infrastructure row of either format.
    QVariantMap readFormNodiInfNoLock(const QString& nodeCode, bool originalMode, bool ab);
    // The drop readers' statements on the open connection (made when missing), under the lock.
    DropChainStatements& dropChainStatements();
    // Form helper of the route forms: the infrastructure row as read, without making it.
    QVariantMap readFormTratteInfNoLock(const QString& trattaCode, bool originalMode);
    bool setFormRoeCivicoIdNoLock(const QVariantMap& toSave);
    // Form helper of the duct and cable forms: one row of a form table by code.
    QVariantMap readFormByCode(const QString& table, const QString& columns, const QString& code, bool originalMode,
                               const char* caller);
    // `owners` keeps the owner texts already looked up by one list read.
    void finishCableRow(QVariantMap& row, QHash<int, QString>& owners);
    // Group helpers: the lock-free bodies of the group writers and readers.
    int createFormGruppoNoLock(const QVariantMap& toSave);
    int setFormGruppoNoLock(const QVariantMap& toSave);
    bool remNttGruppoNoLock(const QString& groupCode, const QSet<int>& nttId, const QString& tname);
    std::unique_ptr<geos::geom::Geometry> groupPolygon(const QString& groupCode, int distance, bool routes);
    // The pkid of the table's row with the code, 0 when none.
    int pkidOfCode(const QString& table, const QString& code);
    // The code of the table's row with the pkid, "" when none (a failed read logged under `caller`).
    QString codeOfPkid(const QString& table, int pkid, const char* caller);
    bool updateMembersValue(bool routes, const QString& codeGroup, const QString& whatTable, const QString& whatField,
                            int newValue);

    WorkDbAccess& m_work;
    Services m_services;
    QSqlDatabase& m_db;
    ScopeJournal& m_scopeJournal;
    CacheHolder& m_cacheHolder;
    std::shared_ptr<DropChainStatements> m_dropStatements;
};
