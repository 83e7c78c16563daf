/*
 * Gives QML and other callers one entry point for the record calls and passes them to a single
 * RecordsModel, which records() builds on first use. That object gets what it needs from EdiModel
 * as a set of references and callbacks, so control runs from here into RecordsModel and back
 * through those callbacks. The forwarding methods hand their arguments on in the same order and
 * return the result unchanged; they neither lock nor check anything. Locking and validation
 * therefore belong in RecordsModel. releaseRecordStatements differs in that it uses the object
 * only if it already exists.
 */
#include "edimodel.h"
#include "nttspatialindex.h"
#include "recordsmodel.h"

// Returns the shared RecordsModel, building it on the first call. Threads that arrive together
// wait until one of them has finished the construction, and if that throws, the next call tries
// again. Nothing run during the construction may call records(), because entering call_once again
// on the same flag from inside it would deadlock.
RecordsModel& EdiModel::records()
{
    // Made on first use, as the model's constructor (in workdb/) cannot see this class.
    std::call_once(m_recordsOnce, [this] {
        // The entries are matched to the fields of Services by position, so their order must
        // follow that struct. suggestNewCode and suggestNewCodeNoLock have the same signature:
        // swapping them would still compile but would change which one locks. The lambdas keep a
        // plain pointer to this EdiModel, so the RecordsModel must not be used after it is gone.
        RecordsModel::Services services{
            m_reloadNotice,
            m_cacheHolder,
            spatialIndex(),
            [this](const QString& table, qint64 pkid, double x, double y) { newPhotoPosition(table, pkid, x, y); },
            [this] { return isWorkZoneThemeActive(); },
            [this](const vyk::GPoint& point, double radius) { return getNearestNode(point, radius); },
            [this] { return getCurrentEditMode(); },
            [this] { emit mapNeedRelead(); },
            [this](const QString& table, int pkid, const QString& fallback) {
                // The last argument is fixed to false for every lookup that comes from
                // RecordsModel. Methods such as getDocStorageList ask for these texts while they
                // hold the database lock, and the lookup must not take it again.
                return decoValue(table, pkid, fallback, false);
            },
            [this](const QString& table, const QString& prefix) { return suggestNewCode(table, prefix); },
            [this](const QString& table, const QString& prefix) { return suggestNewCodeNoLock(table, prefix); },
            [this](const QString& insert, const QString& table, int treeNumber, const QString& code,
                   const QVariantList& values, const geos::geom::Envelope* box) {
                // The box pointer is passed on without a copy, so it has to stay valid until
                // addRecord returns.
                return addRecord(insert, table, treeNumber, code, values, box);
            },
            projections(),
            m_geomFactory,
            [this] { return m_currentFormat; },
            [this](int whatTable, int pkid) { return getNttCodeNoLock(whatTable, pkid); },
            [this] { return getMetadataNoLock(QStringLiteral("last_role")); },
            [this] { notePhotosChanged(); }};
        // The services are moved in because the local set is not needed afterwards; the callbacks
        // then live as long as the RecordsModel.
        m_records = std::make_shared<RecordsModel>(workDb(), std::move(services));
    });
    return *m_records;
}

void EdiModel::releaseRecordStatements()
{
    // Tests the pointer instead of calling records(), which would build a RecordsModel only to
    // have it release statements it never prepared.
    if (m_records)
        m_records->releaseStatements();
}

// --- what QML calls of the records

QVariantMap EdiModel::getFormNodiPt(QString nodeCode, bool originalMode)
{
    // Strings and maps arrive by value here and in the methods below. Qt shares their data until
    // one side writes, so the copy is cheap and the caller's own object cannot change.
    return records().getFormNodiPt(nodeCode, originalMode);
}
bool EdiModel::setFormNodiPt(QVariantMap toSave) { return records().setFormNodiPt(toSave); }
// Takes the integer pkid, while the form getters around it take the text code. QML turns a number
// into a string without complaint, so a pkid given to one of those would simply be looked up as a
// code.
QString EdiModel::getNodePtEtichetta(int pkidNodoPt) { return records().getNodePtEtichetta(pkidNodoPt); }
QVariantMap EdiModel::getFormNodiInf(QString nodeCode, bool originalMode)
{
    return records().getFormNodiInf(nodeCode, originalMode);
}
QVariantMap EdiModel::getFormNodiInfAb(QString nodeCode, bool originalMode)
{
    return records().getFormNodiInfAb(nodeCode, originalMode);
}
// The second argument travels beside the map, and nothing here fills it from toSave, so the caller
// has to supply it. setFormNodiInfAb has no such argument.
bool EdiModel::setFormNodiInf(QVariantMap toSave, int oldFkCateegoria)
{
    return records().setFormNodiInf(toSave, oldFkCateegoria);
}
bool EdiModel::setFormNodiInfAb(QVariantMap toSave) { return records().setFormNodiInfAb(toSave); }
// Calls RecordsModel without a mode, so what applies when originalMode is left out is settled
// there and not in this class. The overload below passes the caller's choice.
QVariantList EdiModel::getRoeCivici(QString nodoPtCode) { return records().getRoeCivici(nodoPtCode); }
QVariantList EdiModel::getRoeCivici(QString nodoPtCode, bool originalMode)
{
    return records().getRoeCivici(nodoPtCode, originalMode);
}
QVariantMap EdiModel::getFormRoeCivicoId(int roeCivicoPkid, bool originalMode, QString etichettaNode)
{
    return records().getFormRoeCivicoId(roeCivicoPkid, originalMode, etichettaNode);
}
// Returns a list for a node's code, while getFormNodiReteItem returns one map for the code of a
// single item. The two codes are both QString and are easily mixed up.
QVariantList EdiModel::getFormNodiRete(QString nodeCode, bool originalMode, bool withTerminazione)
{
    return records().getFormNodiRete(nodeCode, originalMode, withTerminazione);
}
QVariantMap EdiModel::getFormNodiReteItem(QString nodeReteCode, bool originalMode)
{
    return records().getFormNodiReteItem(nodeReteCode, originalMode);
}
bool EdiModel::setFormNodiReteItem(QVariantMap toSave) { return records().setFormNodiReteItem(toSave); }
QVariantMap EdiModel::getFormNodiReteAb(QString bayCode, bool originalMode)
{
    return records().getFormNodiReteAb(bayCode, originalMode);
}
bool EdiModel::setFormNodiReteAb(QVariantMap toSave) { return records().setFormNodiReteAb(toSave); }
QVariantMap EdiModel::getformNodiItemsItem(QString itemCode, bool originalMode)
{
    return records().getformNodiItemsItem(itemCode, originalMode);
}
bool EdiModel::setformNodiItemsItem(QVariantMap toSave) { return records().setformNodiItemsItem(toSave); }
QVariantMap EdiModel::getFormNodiPtAb(QString nodeCode, bool originalMode)
{
    return records().getFormNodiPtAb(nodeCode, originalMode);
}
// Five of the six arguments are plain integers, so two swapped ones compile and run without a
// warning. Keep the order the same in the declaration, here and in RecordsModel.
bool EdiModel::saveNewTerminazioneAB(QString nomeDrop, int nodoEdificio, int nodoSorgente, int fk_sheath_id,
                                     int fk_impianto, int fk_term_tipo_nodo)
{
    return records().saveNewTerminazioneAB(nomeDrop, nodoEdificio, nodoSorgente, fk_sheath_id, fk_impianto,
                                           fk_term_tipo_nodo);
}

// --- routes and sub-routes
QVariantMap EdiModel::getFormTratteLn(QString trattaCode, bool originalMode)
{
    return records().getFormTratteLn(trattaCode, originalMode);
}
// num_tratti is the caller's number and goes on unchecked, zero and negative values included. The
// same holds for getFormTratteInfSub and the two Ab variants.
QVariantMap EdiModel::getLenTratti(QString trattaCode, int num_tratti, bool originalMode)
{
    return records().getLenTratti(trattaCode, num_tratti, originalMode);
}
bool EdiModel::setFormTratteLn(QVariantMap toSave) { return records().setFormTratteLn(toSave); }
QVariantMap EdiModel::getFormTratteInf(QString trattaCode, bool originalMode)
{
    return records().getFormTratteInf(trattaCode, originalMode);
}
QVariantList EdiModel::getFormTratteInfSub(QString trattaCode, int num_tratti, bool originalMode)
{
    return records().getFormTratteInfSub(trattaCode, num_tratti, originalMode);
}
bool EdiModel::setFormTratteInf(QVariantMap toSave) { return records().setFormTratteInf(toSave); }
QVariantMap EdiModel::getFormTratteInfAb(QString trattaCode, bool originalMode)
{
    return records().getFormTratteInfAb(trattaCode, originalMode);
}
QVariantList EdiModel::getFormTratteInfSubAb(QString trattaCode, int num_tratti, bool originalMode)
{
    return records().getFormTratteInfSubAb(trattaCode, num_tratti, originalMode);
}
QVariantMap EdiModel::getLenTrattiAb(QString trattaCode, int num_tratti, bool originalMode)
{
    return records().getLenTrattiAb(trattaCode, num_tratti, originalMode);
}
bool EdiModel::setFormTratteInfAb(QVariantMap toSave) { return records().setFormTratteInfAb(toSave); }
QVariantMap EdiModel::getFormTratteLnAb(QString trattaCode, bool originalMode)
{
    return records().getFormTratteLnAb(trattaCode, originalMode);
}
// Takes only a code, unlike the setForm calls around it, so there is no form map from which new
// values could come.
bool EdiModel::updFormTratteLn(QString trattaLnCode) { return records().updFormTratteLn(trattaLnCode); }
bool EdiModel::setFormRoeCivicoId(QVariantMap toSave) { return records().setFormRoeCivicoId(toSave); }

// --- ducts and cables
QVariantList EdiModel::getFormTratteTubi(QString trattaInfCode, bool originalMode, QString codeTuboFiltro)
{
    // The filter is passed on even when it is empty; what an empty filter means for the list is
    // decided in RecordsModel.
    return records().getFormTratteTubi(trattaInfCode, originalMode, codeTuboFiltro);
}
QVariantMap EdiModel::getformTratteTubiItem(QString tuboCode, bool originalMode)
{
    return records().getformTratteTubiItem(tuboCode, originalMode);
}
bool EdiModel::setformTratteTubiItem(QVariantMap toSave) { return records().setformTratteTubiItem(toSave); }
bool EdiModel::setStatoTubi(QString trattaInfCode, int fk_stato) { return records().setStatoTubi(trattaInfCode, fk_stato); }
// Mixes the two kinds of key: the first argument is an integer pkid and the second a text code.
bool EdiModel::setTubiInTratteSottotubo(int pkidTubiInTratte, QString codeSottoTubo)
{
    return records().setTubiInTratteSottotubo(pkidTubiInTratte, codeSottoTubo);
}
QVariantMap EdiModel::getformTratteTubiAbItem(QString tuboCode, bool originalMode)
{
    return records().getformTratteTubiAbItem(tuboCode, originalMode);
}
bool EdiModel::setformTratteTubiAbItem(QVariantMap toSave) { return records().setformTratteTubiAbItem(toSave); }
// The record can be fetched by code here or by pkid through getFormCavoId. Separate names keep
// QML's conversion between numbers and strings from picking the wrong lookup; getFormSheath and
// getFormSheathId are split the same way.
QVariantMap EdiModel::getFormCavo(QString cavoCode, bool originalMode) { return records().getFormCavo(cavoCode, originalMode); }
QVariantMap EdiModel::getFormCavoId(int cavoId, bool originalMode) { return records().getFormCavoId(cavoId, originalMode); }
bool EdiModel::setFormCavo(QVariantMap toSave) { return records().setFormCavo(toSave); }
QVariantList EdiModel::getFormCollCavo() { return records().getFormCollCavo(); }
QVariantList EdiModel::getFormCollCavoTubo(QString tuboCode, bool originalMode)
{
    return records().getFormCollCavoTubo(tuboCode, originalMode);
}
QVariantList EdiModel::getFormTratteCavo(QString tuboCode, bool originalMode)
{
    return records().getFormTratteCavo(tuboCode, originalMode);
}
// The direction is not limited to certain values here, so RecordsModel receives whatever integer
// the caller sends.
bool EdiModel::moveCavoPriority(int pkidCavo, int direction) { return records().moveCavoPriority(pkidCavo, direction); }
bool EdiModel::sortCaviByFibre() { return records().sortCaviByFibre(); }

// --- sheaths and laying progress
QVariantMap EdiModel::getFormSheath(QString cavoCode, bool originalMode) { return records().getFormSheath(cavoCode, originalMode); }
QVariantMap EdiModel::getFormSheathId(int cavoPkid, bool originalMode) { return records().getFormSheathId(cavoPkid, originalMode); }
QVariantList EdiModel::getFormSheathList(QString trattaLnCode, bool originalMode)
{
    return records().getFormSheathList(trattaLnCode, originalMode);
}
bool EdiModel::setFormSheath(QVariantMap toSave) { return records().setFormSheath(toSave); }
// Needs both codes, the route's first and the cable's second. Both are QString, so only the order
// tells them apart.
QVariantMap EdiModel::getFormTratteSheath(QString trattaLnCode, QString cavoCode, bool originalMode)
{
    return records().getFormTratteSheath(trattaLnCode, cavoCode, originalMode);
}
bool EdiModel::setFormTratteSheath(QVariantMap toSave) { return records().setFormTratteSheath(toSave); }
QVariantMap EdiModel::getFormNodiSheath(QString nodoSheathCode, bool originalMode)
{
    return records().getFormNodiSheath(nodoSheathCode, originalMode);
}
bool EdiModel::setNodiSheath(QVariantMap toSave) { return records().setNodiSheath(toSave); }
// This and the next four removals differ only in which codes select the rows, and all of those
// codes are QString. Choose by method name: the compiler cannot notice a node code passed where a
// sheath code is expected.
bool EdiModel::remNodoSheath(QString cavoCode, QString nodoCode) { return records().remNodoSheath(cavoCode, nodoCode); }
bool EdiModel::remNodoSheathCode(QString nodoSheathCode) { return records().remNodoSheathCode(nodoSheathCode); }
bool EdiModel::remNodoSheathNode(QString nodoCode) { return records().remNodoSheathNode(nodoCode); }
// The node code comes first here, whereas in remNodoSheath it comes second.
bool EdiModel::remNodoSheathRete(QString nodoCode, QString reteCode) { return records().remNodoSheathRete(nodoCode, reteCode); }
bool EdiModel::remNodoSheathSheath(QString sheathCode) { return records().remNodoSheathSheath(sheathCode); }
bool EdiModel::setTrattaCaviPosati(QString trattaLnCode) { return records().setTrattaCaviPosati(trattaLnCode); }
bool EdiModel::setTrattaRealizzatoCivile(QString trattaLnCode) { return records().setTrattaRealizzatoCivile(trattaLnCode); }
// The integer result is passed on as it is. The setters just above return bool, so code that
// treats them alike must not assume this value has the same meaning.
int EdiModel::setAvanzamentoCavo(QString cavoCode, int fk_avanzamento)
{
    return records().setAvanzamentoCavo(cavoCode, fk_avanzamento);
}
int EdiModel::setAvanzamentoCavoByTratta(QString trattaLnCode, int fk_avanzamento)
{
    return records().setAvanzamentoCavoByTratta(trattaLnCode, fk_avanzamento);
}
int EdiModel::setCaviPosatiByTratta(QString trattaLnCode) { return records().setCaviPosatiByTratta(trattaLnCode); }

// --- groups and permits
QString EdiModel::createGruppo(QString titolo) { return records().createGruppo(titolo); }
// Saving a group has several result types: createGruppo returns a string, while this call and the
// two after it return an int. Callers cannot exchange one for another without changing how they
// test for success.
int EdiModel::createFormGruppo(QVariantMap toSave) { return records().createFormGruppo(toSave); }
int EdiModel::setFormGruppo(QVariantMap toSave) { return records().setFormGruppo(toSave); }
int EdiModel::setFormGruppoNtt(QVariantMap toSave, QString nttCode, QString tname)
{
    return records().setFormGruppoNtt(toSave, nttCode, tname);
}
QVariantMap EdiModel::getFormGruppo(int groupPkid, bool conPermessi) { return records().getFormGruppo(groupPkid, conPermessi); }
QString EdiModel::getTitoloGruppo(int groupPkid) { return records().getTitoloGruppo(groupPkid); }
bool EdiModel::existsGruppo(QString titolo) { return records().existsGruppo(titolo); }
QVariantList EdiModel::cercaGruppo(QString searchFilter) { return records().cercaGruppo(searchFilter); }
QString EdiModel::suggestGroupName(QString nttCode, QString proposed) { return records().suggestGroupName(nttCode, proposed); }
// Adding and removing name the group by its integer pkid, while existsNttInGruppo takes the
// group's text code as its first argument.
bool EdiModel::addNttGruppo(int groupPkid, QString nttCode, QString tname)
{
    return records().addNttGruppo(groupPkid, nttCode, tname);
}
bool EdiModel::remNttGruppo(int groupPkid, QString nttCode, QString tname)
{
    return records().remNttGruppo(groupPkid, nttCode, tname);
}
// The answer is a string and not a bool. In a QML condition an empty string counts as false and
// any other text as true.
QString EdiModel::existsNttInGruppo(QString groupCode, QString nttCode, QString tname)
{
    return records().existsNttInGruppo(groupCode, nttCode, tname);
}
bool EdiModel::deleteAllNttGruppo(int groupPkid) { return records().deleteAllNttGruppo(groupPkid); }
QVariantMap EdiModel::getFormGrDetail(QString codeGroup) { return records().getFormGrDetail(codeGroup); }
// The table and field names are passed on as plain text, so a misspelt name goes unnoticed at this
// level. updateTratteGruppo has the same signature, and only the method name separates the two.
bool EdiModel::updateNodiGruppo(QString codeGroup, QString whatTable, QString whatField, int newValue)
{
    return records().updateNodiGruppo(codeGroup, whatTable, whatField, newValue);
}
bool EdiModel::updateTratteGruppo(QString codeGroup, QString whatTable, QString whatField, int newValue)
{
    return records().updateTratteGruppo(codeGroup, whatTable, whatField, newValue);
}
// A row of this list is not a form record: its dates are dd-MM-yyyy, and it lacks fl_necessari and
// fl_ottenuto. Sending such a row to setFormGrPermesso would store both flags as 0, so load the
// record with getFormGrPermesso before editing.
QVariantList EdiModel::getGrPermessoList(QString groupCode) { return records().getGrPermessoList(groupCode); }
// For an unknown pkid the result is a blank record with pkid 0 and source 1, not an empty map.
// Test its pkid to find out whether the permit exists.
QVariantMap EdiModel::getFormGrPermesso(int grPermessoPkid) { return records().getFormGrPermesso(grPermessoPkid); }
// Creates the permit when the map has no pkid or a pkid of 0, so a new and an edited form can use
// the same call. The result is only true or false; the code of a new permit is not returned.
bool EdiModel::setFormGrPermesso(QVariantMap toSave) { return records().setFormGrPermesso(toSave); }
// Does not look at pkid at all, so passing the map of an existing permit adds a second one under a
// new code.
bool EdiModel::createFormGrPermesso(QVariantMap toSave) { return records().createFormGrPermesso(toSave); }
bool EdiModel::deleteGrPermesso(int grPermessoPkid) { return records().deleteGrPermesso(grPermessoPkid); }
// The permit's code comes first and the document's second, here and in linkGrPermessoDoc.
// deleteDocStorage undoes a link with other keys: the document's pkid first and the permit's code
// last.
bool EdiModel::haslinkGrPermessoDoc(QString codeGrPermesso, QString codeDocStorage)
{
    return records().haslinkGrPermessoDoc(codeGrPermesso, codeDocStorage);
}
bool EdiModel::linkGrPermessoDoc(QString codeGrPermesso, QString codeDocStorage)
{
    return records().linkGrPermessoDoc(codeGrPermesso, codeDocStorage);
}

// --- documents and the registry
QVariantMap EdiModel::getFormDocStorage(int docPkid) { return records().getFormDocStorage(docPkid); }
// Returns the document's code, for an update as well as for a creation, and an empty string on
// failure. A caller can pass the code straight on to linkGrPermessoDoc.
QString EdiModel::setFormDocStorage(QVariantMap toSave) { return records().setFormDocStorage(toSave); }
QString EdiModel::createFormDocStorage(QVariantMap toSave) { return records().createFormDocStorage(toSave); }
// Suppose a document is linked to P1 and P2. With onlyLink true and P1, the link to P2 and the
// document remain. With onlyLink false the permit code is ignored, and both links and the document
// go. onlyLink with an empty code returns false and changes nothing.
bool EdiModel::deleteDocStorage(int docPkid, bool onlyLink, QString permessoCode)
{
    return records().deleteDocStorage(docPkid, onlyLink, permessoCode);
}
// An empty code means every live document, not none. A form whose permit has no code yet therefore
// gets the full list.
QVariantList EdiModel::getDocStorageList(QString codeGrPermesso) { return records().getDocStorageList(codeGrPermesso); }
QVariantMap EdiModel::getFormAnagrafica(int anagraficaPkid) { return records().getFormAnagrafica(anagraficaPkid); }
QString EdiModel::setFormAnagrafica(QVariantMap toSave) { return records().setFormAnagrafica(toSave); }
QString EdiModel::createFormAnagrafica(QVariantMap toSave) { return records().createFormAnagrafica(toSave); }
// Has an onlyLink flag like deleteDocStorage, but no second code to say which link is meant.
bool EdiModel::deleteAnagrafica(int anagPkid, bool onlyLink) { return records().deleteAnagrafica(anagPkid, onlyLink); }
// The node's code comes before the registry code, and linkAnagraficaNodi and deleteAnagraficaNodi
// keep that order.
bool EdiModel::hasLinkAnagraficaNodi(QString codeNode, QString codeAnagrafica)
{
    return records().hasLinkAnagraficaNodi(codeNode, codeAnagrafica);
}
bool EdiModel::linkAnagraficaNodi(QString codeNode, QString codeAnagrafica)
{
    return records().linkAnagraficaNodi(codeNode, codeAnagrafica);
}

// --- inspections and attachments
QVariantMap EdiModel::getFormZaruruza(QString nodeCode, QString tname) { return records().getFormZaruruza(nodeCode, tname); }
bool EdiModel::setFormZaruruza(QVariantMap toSave, QString tname) { return records().setFormZaruruza(toSave, tname); }
bool EdiModel::createZaruruza(QString codeNode, QString tname, int fl_da_coll, int fl_zaruruza, int fl_anomalia,
                              QString notes)
{
    return records().createZaruruza(codeNode, tname, fl_da_coll, fl_zaruruza, fl_anomalia, notes);
}
// The table name comes first and the code second, the reverse of createZaruruza and
// getFormZaruruza. Both are QString, so arguments copied from one call to the other compile and
// select the wrong thing.
bool EdiModel::deleteZaruruza(QString tname, QString codeNtt) { return records().deleteZaruruza(tname, codeNtt); }
QVariantList EdiModel::getAttachList(QString tableName, QString parentCode)
{
    return records().getAttachList(tableName, parentCode);
}
// Takes 22 arguments, which must reach RecordsModel in exactly this order. Neighbouring doubles
// are the risk: altitude stands between the two accuracies, and mx, my and mz come after the
// dates, well apart from ax, ay and az. A swapped pair would be stored without an error.
QString EdiModel::saveAttachment(QString tableName, QString parentCode, int attach_type, QString photoPath,
                                 QString pointGeom, double lat, double lon, double h_accuracy, double altitude,
                                 double v_accuracy, double ax, double ay, double az, double azimuth, int id_master,
                                 QString dt_master, QString dt_local, QString dt_exec, double mx, double my,
                                 double mz, double angleCalc)
{
    return records().saveAttachment(tableName, parentCode, attach_type, photoPath, pointGeom, lat, lon, h_accuracy,
                                     altitude, v_accuracy, ax, ay, az, azimuth, id_master, dt_master, dt_local,
                                     dt_exec, mx, my, mz, angleCalc);
}
// Has the same 22 arguments as saveAttachment with attachCode put in front. A change to one list
// usually has to be made in the other as well.
QString EdiModel::saveAttachmentByCode(QString attachCode, QString tableName, QString parentCode, int attach_type,
                                       QString photoPath, QString pointGeom, double lat, double lon,
                                       double h_accuracy, double altitude, double v_accuracy, double ax, double ay,
                                       double az, double azimuth, int id_master, QString dt_master,
                                       QString dt_local, QString dt_exec, double mx, double my, double mz,
                                       double angleCalc)
{
    return records().saveAttachmentByCode(attachCode, tableName, parentCode, attach_type, photoPath, pointGeom, lat,
                                           lon, h_accuracy, altitude, v_accuracy, ax, ay, az, azimuth, id_master,
                                           dt_master, dt_local, dt_exec, mx, my, mz, angleCalc);
}
// Returns an int, while the two calls above return a string, so the result cannot be used as an
// attachment code.
int EdiModel::saveAttachmentFolder(QString tableName, QString parentCode, int attach_type, QString photoPath)
{
    return records().saveAttachmentFolder(tableName, parentCode, attach_type, photoPath);
}
// The table name comes first here, but getPhotoPath, getPhotoGrNotes and updatePhotoGrNotes take
// the code first.
QString EdiModel::deletePhoto(QString tableName, QString photoCode) { return records().deletePhoto(tableName, photoCode); }
QString EdiModel::getPhotoPath(QString code, QString tname) { return records().getPhotoPath(code, tname); }
QString EdiModel::getPhotoGrNotes(QString code, QString tableName) { return records().getPhotoGrNotes(code, tableName); }
bool EdiModel::updatePhotoGrNotes(QString code, QString tableName, QString notes)
{
    return records().updatePhotoGrNotes(code, tableName, notes);
}

// --- creation
QString EdiModel::createNode(double theX, double theY, bool notifyMap) { return records().createNode(theX, theY, notifyMap); }
QString EdiModel::createNodiReteItem(QString codeNode) { return records().createNodiReteItem(codeNode); }
QString EdiModel::createNodiReteAb(QString nodoPtCode, int scheda) { return records().createNodiReteAb(nodoPtCode, scheda); }
// Returns an int where the neighbouring creators return a string; createTratteTubiAb does the same
// and also takes a willBeUpdated flag.
int EdiModel::createNodiItems(QString codeNodoPt, bool willBeUpdated)
{
    return records().createNodiItems(codeNodoPt, willBeUpdated);
}
// The arguments are in the same order as in remNodoSheath, cable code first, so the pair can be
// added and removed with identical arguments.
bool EdiModel::addNodoSheath(QString cavoCode, QString nodoCode) { return records().addNodoSheath(cavoCode, nodoCode); }
bool EdiModel::createFormRoeCivicoId(QVariantMap toSave) { return records().createFormRoeCivicoId(toSave); }
QString EdiModel::createCollCavo() { return records().createCollCavo(); }
QString EdiModel::createSheath() { return records().createSheath(); }
QString EdiModel::createTratteCavo(QString codeTubo, QString codeCollCavo)
{
    return records().createTratteCavo(codeTubo, codeCollCavo);
}
bool EdiModel::createTratteSheath(QString trattaLnCode, QString sheathCode)
{
    return records().createTratteSheath(trattaLnCode, sheathCode);
}
QString EdiModel::createSheathInTratta(QString trattaLnCode) { return records().createSheathInTratta(trattaLnCode); }
// The whole list goes over in one call instead of a loop over createTratteSheath. What happens
// when one code fails, or when the list is empty, is therefore settled in a single place, and the
// caller gets one answer for all of them.
bool EdiModel::createTratteSheathList(QString trattaLnCode, QStringList sheathCodes)
{
    return records().createTratteSheathList(trattaLnCode, sheathCodes);
}
QString EdiModel::createTratteTubi() { return records().createTratteTubi(); }
// The route's code comes first and the duct's second. dupTratteTubiInTratta, a few lines below,
// takes the same two in the opposite order.
QString EdiModel::createTubiInTratte(QString codeTrattaInf, QString codeTubo)
{
    return records().createTubiInTratte(codeTrattaInf, codeTubo);
}
QString EdiModel::createTratteTubiInTratta(QString codeTrattaInf) { return records().createTratteTubiInTratta(codeTrattaInf); }
QString EdiModel::dupTratteTubiInTratta(QString codeTubo, QString codeTrattaInf)
{
    return records().dupTratteTubiInTratta(codeTubo, codeTrattaInf);
}
int EdiModel::createTratteTubiAb(QString codeTrattaLn, bool willBeUpdated)
{
    return records().createTratteTubiAb(codeTrattaLn, willBeUpdated);
}
bool EdiModel::createFormTratteAddu(QString trattaCode, bool originalMode)
{
    return records().createFormTratteAddu(trattaCode, originalMode);
}

// --- deletion
bool EdiModel::deleteNode(int nodePkid, bool alsoGeom) { return records().deleteNode(nodePkid, alsoGeom); }
// Returns a string, as several deletions below do, while others return bool. Look at the type
// before testing a result, since comparing a string with true does not tell whether the deletion
// worked.
QString EdiModel::deleteSegment(int segmentPkid) { return records().deleteSegment(segmentPkid); }
QString EdiModel::deleteCollCavo(int cavoPkid) { return records().deleteCollCavo(cavoPkid); }
QString EdiModel::deleteTratteCavo(int tratteCavoPkid) { return records().deleteTratteCavo(tratteCavoPkid); }
QString EdiModel::deleteTubiInTratte(int nodePkid) { return records().deleteTubiInTratte(nodePkid); }
QString EdiModel::deleteTubiInTratteTubo(int pkidTubiInTratte)
{
    return records().deleteTubiInTratteTubo(pkidTubiInTratte);
}
QString EdiModel::deleteNodiReteItem(int nodoRetePkid) { return records().deleteNodiReteItem(nodoRetePkid); }
// The node is named by code but the bay by pkid, so both kinds of key are needed in one call.
bool EdiModel::deleteNodiReteAb(QString nodoPtCode, int bayPkid)
{
    return records().deleteNodiReteAb(nodoPtCode, bayPkid);
}
bool EdiModel::deleteNodiItems(QString code, QString codeNodoPt) { return records().deleteNodiItems(code, codeNodoPt); }
bool EdiModel::deleteNodiItemsNodo(QString codeNodoPt) { return records().deleteNodiItemsNodo(codeNodoPt); }
bool EdiModel::deleteSheath(int sheath_pkid) { return records().deleteSheath(sheath_pkid); }
// One of two overloads: this one finds the row by its two codes, the other by the row's own pkid.
// They differ in the number of arguments, which keeps the choice clear for callers in QML too.
bool EdiModel::deleteTratteSheath(QString trattaLnCode, QString sheathCode)
{
    return records().deleteTratteSheath(trattaLnCode, sheathCode);
}
bool EdiModel::deleteTratteSheath(int tratte_sheath_pkid) { return records().deleteTratteSheath(tratte_sheath_pkid); }
// The pkids arrive as a list of QVariant and are not converted or checked here, so an entry that
// is not a number is first noticed in RecordsModel.
bool EdiModel::deleteTratteSheathList(QVariantList tratteSheathPkids)
{
    return records().deleteTratteSheathList(tratteSheathPkids);
}
// The item's own code comes first and the route's second, the same pattern as in deleteNodiItems.
// The variant below takes only the route's code.
bool EdiModel::deleteTratteTubiAb(QString code, QString codeTrattaLn)
{
    return records().deleteTratteTubiAb(code, codeTrattaLn);
}
bool EdiModel::deleteTratteTubiAbTratta(QString codeTrattaLn)
{
    return records().deleteTratteTubiAbTratta(codeTrattaLn);
}
bool EdiModel::deleteTerminazione(int pkidTerm) { return records().deleteTerminazione(pkidTerm); }
bool EdiModel::deleteRoeCivici(int roeCivicoPkid) { return records().deleteRoeCivici(roeCivicoPkid); }
bool EdiModel::deletePoi(QString poiCode) { return records().deletePoi(poiCode); }
bool EdiModel::deleteNtt(QString code, QString tname) { return records().deleteNtt(code, tname); }
bool EdiModel::deleteAllGruppiNtt(QString nttCode, QString tname)
{
    return records().deleteAllGruppiNtt(nttCode, tname);
}
bool EdiModel::deleteAnagraficaNodi(QString codeNode, QString codeAnagrafica)
{
    return records().deleteAnagraficaNodi(codeNode, codeAnagrafica);
}

// --- paste and single copies
bool EdiModel::pasteNodo(QString trattaS, QString trattaD) { return records().pasteNodo(trattaS, trattaD); }
// Both paste calls take two strings whose names differ only in the last letter. Keep S before D,
// since the compiler accepts them either way round.
bool EdiModel::pasteTratta(QString trattaS, QString trattaD) { return records().pasteTratta(trattaS, trattaD); }
// Takes a pkid and returns an int, whereas dupTratteTubi takes a code and returns a string.
int EdiModel::dupRoeCivici(int roeCivicoPkid) { return records().dupRoeCivici(roeCivicoPkid); }
QString EdiModel::dupTratteTubi(QString codeTubo) { return records().dupTratteTubi(codeTubo); }

// --- the older survey tables
QVariantMap EdiModel::getNodePipeDetail(QString nodeCode, int side)
{
    return records().getNodePipeDetail(nodeCode, side);
}
QVariantMap EdiModel::getSegmentDetails(QString segmentCode) { return records().getSegmentDetails(segmentCode); }
// Passes 21 arguments by position. Seven integers in a row follow nodeCode, and six more follow
// the four texts, so a value inserted or moved in one of these runs shifts the others without a
// compile error. Change the declaration, this list and the call below together.
bool EdiModel::saveNode(QString nodeCode, int node_type, int node_schema, int lunghezza_cm, int altezza_cm,
                        int profondita_cm, int diameter_cm, int obstructed, QString notes, QString nome,
                        QString indirizzo, QString civico, int source, int tim_type, int photo_ok, int notes_on_map,
                        int aperto, int utilizzab, QString stato, int prop, QString dim_poz)
{
    return records().saveNode(nodeCode, node_type, node_schema, lunghezza_cm, altezza_cm, profondita_cm, diameter_cm,
                              obstructed, notes, nome, indirizzo, civico, source, tim_type, photo_ok, notes_on_map,
                              aperto, utilizzab, stato, prop, dim_poz);
}
