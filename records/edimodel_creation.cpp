// Creation of network records: new codes by table prefix, the common insertion and the
// follow-ups (cache refresh queues, map reload marks).
#include "edimodel.h"
#include "recordsmodel.h"
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>

#include <cmath>
#include <functional>

namespace {

// Passed to addRecord for the tables here whose rows are inserted without a box; createNodeNoLock
// is the one that names a real tree and hands over an envelope with it.
constexpr int kNoTree = NttSpatialIndex::noTree;

// Every new record's code comes from the code rule with its table's prefix.
QString newCode(RecordsModel& model, const QString& table)
{
    // The prefix lookup and the insertion must use the same table name, so callers pass one name
    // to newCode and addRecord. An empty result means no code could be had, and callers then
    // insert nothing.
    return model.suggestNewCode(table, EdiModel::recordPrefix(table));
}

// The route-infrastructure table of the project's format: the parent of duct placings.
const char* infTable(int format)
{
    // Format 1 keeps these rows in the _ab table, any other format in the plain one.
    // ensureTratteInfNoLock makes the same choice by itself, so a change to the rule has to be
    // made in both places.
    return format == 1 ? "tratte_inf_ab" : "tratte_inf";
}

// The text for addRecord: three fixed marks for code, source and created, then one mark for each
// extra column. `columns` must be empty or start with a comma, and `count` must equal the number
// of names in it. For example ("nodi_inf", ",code_node", 1) gives the columns
// dt_local,code,source,created,code_node and the values datetime('now'),?,?,?,?.
QString insertSql(const char* table, const char* columns, int count)
{
    QString marks;
    for (int i = 0; i < count; ++i)
        marks += QLatin1String(",?");
    return QStringLiteral("INSERT INTO %1(dt_local,code,source,created%2) VALUES (datetime('now'),?,?,?%3)")
        .arg(QLatin1String(table), QLatin1String(columns), marks);
}

} // namespace

QString EdiModel::recordPrefix(const QString& table)
{
    // Built once, at the first call. Letters repeat between tables (S stands for nodi_sheath,
    // tratte_sheath and tratte_ln), so a prefix alone does not tell which table a code belongs to.
    static const QHash<QString, QString> prefixes = {
        {"nodi_pt", "N"},        {"nodi_inf", "A"},          {"nodi_inf_ab", "A"},       {"nodi_rete", "B"},
        {"nodi_rete_ab", "B"},   {"nodi_items", "I"},        {"nodi_sheath", "S"},       {"poi", "P"},
        {"collcavo", "E"},       {"sheath", "C"},            {"tratte_cavo", "F"},       {"tratte_sheath", "S"},
        {"tratte_tubi", "C"},    {"tratte_tubi_ab", "T"},    {"tubi_in_tratte", "D"},    {"tratte_inf", "B"},
        {"tratte_inf_ab", "B"},  {"roe_civici", "C"},        {"tratte_ln", "S"},         {"terminazione", "T"},
        {"terminazione_drop", "D"}, {"terminazione_nodi", "N"}, {"anagrafica", "A"},     {"anagrafica_nodi", "A"},
        {"doc_storage", "D"},    {"ntt_gr_permesso", "P"},   {"ntt_gr_master", "G"},     {"ntt_gr_nodi", "G"},
        {"ntt_gr_tratte", "G"},  {"ntt_gr_doc", "G"},        {"node_photos", "P"},       {"segment_photos", "P"},
    };
    // A table without an entry yields an empty prefix, which newCode passes on as it is; a new
    // record table needs its entry above.
    return prefixes.value(table);
}

// --- form value rules

QVariant EdiModel::bindFormText(const QVariantMap& form, const QString& key, bool upper)
{
    // A key the form lacks gives an empty text here, so it ends up the same as a field left blank.
    QString text = form.value(key).toString().trimmed();
    if (upper)
        text = text.toUpper();
    // The typed null is bound as SQL NULL, so a blank field is stored as no value and not as an
    // empty text. With `upper`, "  ab " becomes "AB".
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Turns a day written as yyyyMMdd into the stored form yyyy-MM-dd with the fixed time 12:00:00.
// Blank text gives NULL.
QVariant EdiModel::bindFormDate(const QVariantMap& form, const QString& key)
{
    const QString text = form.value(key).toString().trimmed();
    if (text.isEmpty())
        return QVariant(QVariant::String);
    const QDateTime noon = QDateTime::fromString(text + QLatin1String("120000"), QStringLiteral("yyyyMMddHHmmss"));
    // A text that is not a real day in that format, such as one with separators or a month 13, is
    // also stored as NULL; the caller gets no sign that something was dropped.
    if (!noon.isValid())
        return QVariant(QVariant::String);
    return noon.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Unlike bindFormText it does not swap a blank text for a typed null. It adds exactly one value
// per call, so the calls must follow the order of the columns in the statement.
void EdiModel::appendFormText(QVariantList& values, const QVariantMap& form, const QString& key, bool upper)
{
    const QString text = form.value(key).toString().trimmed();
    values << (upper ? text.toUpper() : text);
}

QVariant EdiModel::bindFormValue(const QVariant& value)
{
    // The test is on the value's text, so a number 0 is kept ("0" is not empty), while an invalid
    // value or an empty text becomes NULL. Nothing is trimmed: a single space counts as a value.
    return value.toString().isEmpty() ? QVariant(QVariant::String) : value;
}

// --- node records

QString RecordsModel::createNode(double theX, double theY, bool notifyMap)
{
    // Declared outside the block so that it outlives the lock: the block ends before the map is
    // told, and mapChanged runs without the lock taken here.
    QString code;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_node");
        code = op.begin() ? createNodeNoLock(theX, theY) : QString();
        // finish is called for failure too, with false. When the operation itself cannot be
        // finished the code is cleared, so the caller never receives the code of a node that was
        // not kept.
        if (!op.finish(!code.isEmpty()))
            code.clear();
    }
    if (!code.isEmpty() && notifyMap) {
        noteReload(ReloadNotice::Nodes);
        mapChanged();
    }
    return code;
}

// Takes no lock and opens no operation; createNode provides both. Other callers need to do the
// same for the row and its queue entry to stand or fall together.
QString RecordsModel::createNodeNoLock(double theX, double theY)
{
    // Checked before a code is requested, so a refused point leaves no trace in the database.
    if (!vyk::isUsableCoordinate(theX, theY)) {
        qDebug() << "RecordsModel::createNode refused a point that is not usable:" << theX << theY;
        return QString();
    }
    const QString table = QStringLiteral("nodi_pt");
    const QString code = newCode(*this, table);
    if (code.isEmpty())
        return QString();
    const vyk::GPoint point(theX, theY);
    const geos::geom::Envelope box = vyk::toIntegerEnvelope(point);
    const QByteArray wkb = vyk::pointToWkb(point, geometryFactory());
    // Five marks follow the fixed ones but only the geometry is in the value list: the four box
    // numbers come from `box`, ahead of it. The column order xmin,ymin,xmax,ymax,geom depends on
    // that.
    if (!addRecord(insertSql("nodi_pt", ",xmin,ymin,xmax,ymax,geom", 5), table, NttSpatialIndex::NodiPt, code, {wkb},
                   &box))
        return QString();
    // Queued only after the row exists, so a failed insertion asks for no refresh.
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, code, false);
    return code;
}

bool RecordsModel::createNodiInfRecord(const QString& nodeCode)
{
    const QString code = newCode(*this, QStringLiteral("nodi_inf"));
    // Unlike createNodiInfAbRecord, this opens no operation and queues no refresh of the node; a
    // caller that needs either has to see to it.
    return !code.isEmpty()
        && addRecord(insertSql("nodi_inf", ",code_node", 1), QStringLiteral("nodi_inf"), kNoTree, code, {nodeCode});
}

bool RecordsModel::createNodiInfAbRecord(const QString& nodeCode)
{
    // The node's counters are refreshed at once, within the caller's operation when there is
    // one (its savepoint nests), so the row and the counters are committed together.
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_inf_ab");
    // When the operation does not begin, the code stays empty, the insertion is skipped and the
    // method still ends in finish(false).
    const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_inf_ab")) : QString();
    const bool ok = !code.isEmpty()
        && addRecord(insertSql("nodi_inf_ab", ",scheda,code_node", 2), QStringLiteral("nodi_inf_ab"), kNoTree, code,
                     {1, nodeCode});
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false);
    return op.finish(ok);
}

QString RecordsModel::createNodiReteItem(const QString& codeNode)
{
    DbLocker locker(m_work);
    // The node must exist and be live before the operation is opened, otherwise the new row would
    // point to a node nobody can show.
    if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNode, "RecordsModel::createNodiReteItem"))
        return QString();
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_rete");
    const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_rete")) : QString();
    // The order of the tests matters: op.finish(true) is reached only after a successful
    // insertion, and the code is returned only when finishing succeeded as well.
    if (code.isEmpty()
        || !addRecord(insertSql("nodi_rete", ",fk_funzione,code_node", 2), QStringLiteral("nodi_rete"), kNoTree, code,
                      {21, codeNode})
        || !op.finish(true))
        return QString();
    return code;
}

QString RecordsModel::createNodiReteAb(const QString& nodoPtCode, int scheda)
{
    QString code;
    {
        DbLocker locker(m_work);
        if (!lifecycle::liveParent(m_db, "nodi_pt", "code", nodoPtCode, "RecordsModel::createNodiReteAb"))
            return QString();
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_rete_ab");
        code = op.begin() ? newCode(*this, QStringLiteral("nodi_rete_ab")) : QString();
        if (code.isEmpty()
            || !addRecord(insertSql("nodi_rete_ab", ",numero,code_node,scheda", 3), QStringLiteral("nodi_rete_ab"),
                          kNoTree, code, {1, nodoPtCode, scheda}))
            return QString();
        // Both queues take the code of the node, not of the new row, and are filled before finish
        // so that they belong to the same operation.
        m_cacheHolder.appendNodo(CacheHolder::QueueGiunti, nodoPtCode, false);
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoPtCode, false);
        if (!op.finish(true))
            return QString();
    }
    // Reached only after the operation has finished and the lock is gone; every failure has
    // returned an empty code before this.
    noteReload(ReloadNotice::Nodes);
    mapChanged();
    return code;
}

// Returns the new row's pkid, or 0 on failure. With willBeUpdated neither the cache queue nor the
// map is touched, so a caller passing true takes on both once its own update is written.
int RecordsModel::createNodiItems(const QString& codeNodoPt, bool willBeUpdated)
{
    int pkid = 0;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_items");
        pkid = op.begin() ? createNodiItemsNoLock(codeNodoPt, willBeUpdated) : 0;
        if (!op.finish(pkid > 0))
            pkid = 0;
    }
    if (pkid > 0 && !willBeUpdated) {
        noteReload(ReloadNotice::Nodes);
        mapChanged();
    }
    return pkid;
}

int RecordsModel::createNodiItemsNoLock(const QString& codeNodoPt, bool willBeUpdated)
{
    if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNodoPt, "RecordsModel::createNodiItems"))
        return 0;
    const QString table = QStringLiteral("nodi_items");
    const QString code = newCode(*this, table);
    if (code.isEmpty()
        || !addRecord(insertSql("nodi_items", ",code_node,fk_nodo_item,num_items", 3), table, kNoTree, code,
                      {codeNodoPt, 0, 1}))
        return 0;
    if (!willBeUpdated)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, codeNodoPt, false);
    // addRecord reports only success, so the pkid is read back by the new code. If that read
    // yields 0, createNodiItems finishes the operation as failed although the insertion went
    // through.
    return pkidOfCode(table, code);
}

bool RecordsModel::addNodoSheath(const QString& cavoCode, const QString& nodoCode)
{
    {
        DbLocker locker(m_work);
        const char* caller = "RecordsModel::addNodoSheath";
        if (!lifecycle::liveParent(m_db, "sheath", "code", cavoCode, caller)
            || !lifecycle::liveParent(m_db, "nodi_pt", "code", nodoCode, caller))
            return false;
        // Only links with a source other than 3 are counted, so an earlier link that was deleted
        // does not prevent a new one.
        const QVariant live = lifecycle::value(
            m_db, QStringLiteral("select count(*) from nodi_sheath where code_sheath=? and code_node=? and source!=3"),
            {cavoCode, nodoCode}, "RecordsModel::addNodoSheath");
        // An existing link is a success: nothing is written and the map is not reloaded.
        if (live.toInt() > 0)
            return true;
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "add_nodo_sheath");
        const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_sheath")) : QString();
        if (code.isEmpty()
            || !addRecord(insertSql("nodi_sheath", ",code_node,code_sheath", 2), QStringLiteral("nodi_sheath"),
                          kNoTree, code, {nodoCode, cavoCode}))
            return false;
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoCode, false);
        if (!op.finish(true))
            return false;
    }
    noteReload(ReloadNotice::Nodes);
    mapChanged();
    return true;
}

bool RecordsModel::createFormRoeCivicoId(const QVariantMap& toSave)
{
    // The form says whether its record exists already; if so this is a plain save. It is decided
    // before the lock is taken here.
    if (toSave.value(QStringLiteral("rec_found")).toBool())
        return setFormRoeCivicoId(toSave);
    QVariant res;
    QVariant bus;
    // Both counts are checked before a code is requested, so a form with an unacceptable number
    // writes nothing.
    if (!formrecord::count(toSave, QStringLiteral("num_ui_res"), "RecordsModel::createFormRoeCivicoId", res)
        || !formrecord::count(toSave, QStringLiteral("num_ui_bus"), "RecordsModel::createFormRoeCivicoId", bus))
        return false;
    DbLocker locker(m_work);
    const QString code = newCode(*this, QStringLiteral("roe_civici"));
    if (code.isEmpty())
        return false;
    // The values must follow the column list of the statement below: notes, the four address
    // texts, the two counts, esponente, which makes the 8 marks. Notes keep their case, the other
    // texts are stored in upper case.
    QVariantList values;
    EdiModel::appendFormText(values, toSave, QStringLiteral("notes"), false);
    for (const char* key : {"etichetta_node", "topo", "strada", "civico"})
        EdiModel::appendFormText(values, toSave, QLatin1String(key), true);
    values << res << bus;
    EdiModel::appendFormText(values, toSave, QStringLiteral("esponente"), true);
    return addRecord(insertSql("roe_civici", ",notes,etichetta_node,topo,strada,civico,num_ui_res,num_ui_bus,esponente", 8),
                     QStringLiteral("roe_civici"), kNoTree, code, values);
}

// --- cables, ducts and links

QString RecordsModel::createCollCavo()
{
    DbLocker locker(m_work);
    const QString code = newCode(*this, QStringLiteral("collcavo"));
    // No extra columns: the row starts with only its code and the fixed fields, and the form fills
    // in the rest later.
    return !code.isEmpty() && addRecord(insertSql("collcavo", "", 0), QStringLiteral("collcavo"), kNoTree, code, {})
        ? code
        : QString();
}

QString RecordsModel::createSheath()
{
    DbLocker locker(m_work);
    return createSheathNoLock();
}

// Shared by createSheath and createSheathInTratta. It takes no lock, because the second calls it
// while already holding one with an operation open.
QString RecordsModel::createSheathNoLock()
{
    const QString code = newCode(*this, QStringLiteral("sheath"));
    return !code.isEmpty() && addRecord(insertSql("sheath", "", 0), QStringLiteral("sheath"), kNoTree, code, {})
        ? code
        : QString();
}

QString RecordsModel::createTratteCavo(const QString& codeTubo, const QString& codeCollCavo)
{
    QString code;
    {
        DbLocker locker(m_work);
        const char* caller = "RecordsModel::createTratteCavo";
        // Both ends must be live: the cable lists join links to cables by code, and a link to a
        // missing cable would appear in none of them.
        if (!lifecycle::liveParent(m_db, "tratte_tubi", "code", codeTubo, caller)
            || !lifecycle::liveParent(m_db, "collcavo", "code", codeCollCavo, caller))
            return QString();
        code = newCode(*this, QStringLiteral("tratte_cavo"));
        if (code.isEmpty()
            || !addRecord(insertSql("tratte_cavo", ",code_tubo,code_collcavo", 2), QStringLiteral("tratte_cavo"),
                          kNoTree, code, {codeTubo, codeCollCavo}))
            return QString();
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return code;
}

bool RecordsModel::createTratteSheath(const QString& trattaLnCode, const QString& sheathCode)
{
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_tratte_sheath");
        // The link's result goes straight into finish, so a refused parent or failed insertion
        // ends the operation as failed. A link that was there already counts as success and still
        // reloads the routes.
        if (!op.begin() || !op.finish(createTratteSheathNoLock(trattaLnCode, sheathCode)))
            return false;
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return true;
}

bool RecordsModel::createTratteSheathNoLock(const QString& trattaLnCode, const QString& sheathCode)
{
    const char* caller = "RecordsModel::createTratteSheath";
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaLnCode, caller)
        || !lifecycle::liveParent(m_db, "sheath", "code", sheathCode, caller))
        return false;
    // Tells a failed query from a count of 0. Without it a failed read would look like "not linked
    // yet" and a second link could be inserted.
    bool read = false;
    const QVariant live = lifecycle::value(
        m_db, QStringLiteral("select count(*) from tratte_sheath where code_tratta=? and code_sheath=? and source!=3"),
        {trattaLnCode, sheathCode}, "RecordsModel::createTratteSheath", &read);
    if (!read)
        return false;
    // Success without writing. In createTratteSheathList a sheath named twice is therefore linked
    // once: the second pass already counts the first row.
    if (live.toInt() > 0)
        return true;
    const QString code = newCode(*this, QStringLiteral("tratte_sheath"));
    if (code.isEmpty()
        || !addRecord(insertSql("tratte_sheath", ",code_tratta,code_sheath", 2), QStringLiteral("tratte_sheath"),
                      kNoTree, code, {trattaLnCode, sheathCode}))
        return false;
    m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, trattaLnCode, false);
    return true;
}

// A new sheath laid in the route at once: both rows or neither.
QString RecordsModel::createSheathInTratta(const QString& trattaLnCode)
{
    QString sheath;
    {
        DbLocker locker(m_work);
        // createTratteSheathNoLock checks the route again; testing it here avoids making a sheath
        // that would only have to be undone.
        if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaLnCode, "RecordsModel::createSheathInTratta"))
            return QString();
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_sheath_tratta");
        if (!op.begin())
            return QString();
        sheath = createSheathNoLock();
        if (sheath.isEmpty() || !op.finish(createTratteSheathNoLock(trattaLnCode, sheath)))
            return QString();
    }
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return sheath;
}

// The copied sheaths laid in the route: all of them or none.
bool RecordsModel::createTratteSheathList(const QString& trattaLnCode, const QStringList& sheathCodes)
{
    bool ok;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_tratte_sheath_list");
        ok = op.begin();
        // After the first failure the remaining sheaths are skipped, and finish receives false. An
        // empty list goes through as a success if the operation began.
        for (const QString& sheath : qAsConst(sheathCodes))
            ok = ok && createTratteSheathNoLock(trattaLnCode, sheath);
        ok = op.finish(ok);
    }
    // The routes are reloaded whatever the outcome, unlike in createTratteSheath, so `ok` alone
    // tells the caller whether the sheaths were laid.
    noteReload(ReloadNotice::Routes);
    mapChanged();
    return ok;
}

QString RecordsModel::createTratteTubi()
{
    DbLocker locker(m_work);
    return createTratteTubiNoLock();
}

QString RecordsModel::createTratteTubiNoLock()
{
    const QString code = newCode(*this, QStringLiteral("tratte_tubi"));
    return !code.isEmpty() && addRecord(insertSql("tratte_tubi", "", 0), QStringLiteral("tratte_tubi"), kNoTree, code, {})
        ? code
        : QString();
}

QString RecordsModel::createTubiInTratte(const QString& codeTrattaInf, const QString& codeTubo)
{
    DbLocker locker(m_work);
    return createTubiInTratteNoLock(codeTrattaInf, codeTubo);
}

QString RecordsModel::createTubiInTratteNoLock(const QString& codeTrattaInf, const QString& codeTubo)
{
    const char* caller = "RecordsModel::createTubiInTratte";
    // The parent is looked up in the table of the current format, so a code that exists only in
    // the other format's table is refused.
    if (!lifecycle::liveParent(m_db, infTable(currentFormat()), "code", codeTrattaInf, caller)
        || !lifecycle::liveParent(m_db, "tratte_tubi", "code", codeTubo, caller))
        return QString();
    const QString code = newCode(*this, QStringLiteral("tubi_in_tratte"));
    return !code.isEmpty()
            && addRecord(insertSql("tubi_in_tratte", ",code_tratta_inf,code_tubo", 2), QStringLiteral("tubi_in_tratte"),
                         kNoTree, code, {codeTrattaInf, codeTubo})
        ? code
        : QString();
}

namespace {

// A new duct placed in the route infrastructure at once, in one write scope: a duct whose
// placing failed would stay in no route, counted as used by nobody.
QString placeNewTubo(RecordsModel& model, const QString& codeTrattaInf, const std::function<QString()>& makeTubo)
{
    // Held for the whole placing. The functions passed as makeTubo must therefore be the NoLock
    // variants, which leave locking to their caller.
    DbLocker locker(model.workDb());
    if (!lifecycle::liveParent(model.db(), infTable(model.currentFormat()), "code", codeTrattaInf,
                               "RecordsModel::createTubiInTratte"))
        return QString();
    Savepoint scope(model.db(), "place_tubo", &model.scopeJournal());
    if (!scope.begin())
        return QString();
    const QString duct = makeTubo();
    // The placing is tried only with a duct in hand; an empty code from makeTubo, whatever the
    // cause, ends the whole step.
    const bool placed = !duct.isEmpty() && !model.createTubiInTratteNoLock(codeTrattaInf, duct).isEmpty();
    // The scope is released only when both rows exist, and the duct's code is returned only when
    // the release succeeds too.
    return placed && scope.release() ? duct : QString();
}

} // namespace

QString RecordsModel::createTratteTubiInTratta(const QString& codeTrattaInf)
{
    // The lambda is called before placeNewTubo returns, so capturing `this` cannot outlive the
    // model.
    return placeNewTubo(*this, codeTrattaInf, [this] { return createTratteTubiNoLock(); });
}

QString RecordsModel::dupTratteTubiInTratta(const QString& codeTubo, const QString& codeTrattaInf)
{
    return placeNewTubo(*this, codeTrattaInf, [this, codeTubo] { return dupTratteTubiNoLock(codeTubo); });
}

int RecordsModel::createTratteTubiAb(const QString& codeTrattaLn, bool willBeUpdated)
{
    int pkid = 0;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_tubo_ab");
        pkid = op.begin() ? createTratteTubiAbNoLock(codeTrattaLn, willBeUpdated) : 0;
        if (!op.finish(pkid > 0))
            pkid = 0;
    }
    if (pkid > 0 && !willBeUpdated) {
        noteReload(ReloadNotice::Routes);
        mapChanged();
    }
    return pkid;
}

// Needs the lock and operation that createTratteTubiAb sets up. Returns the pkid, with 0 for a
// dead route, a failed insertion or a pkid that cannot be read back.
int RecordsModel::createTratteTubiAbNoLock(const QString& codeTrattaLn, bool willBeUpdated)
{
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", codeTrattaLn, "RecordsModel::createTratteTubiAb"))
        return 0;
    const QString table = QStringLiteral("tratte_tubi_ab");
    const QString code = newCode(*this, table);
    if (code.isEmpty()
        || !addRecord(insertSql("tratte_tubi_ab", ",code_tratta,fk_spec_tubo", 2), table, kNoTree, code,
                      {codeTrattaLn, 1}))
        return 0;
    // The entries carry the route's code, since it is the route's cached data that changes. They
    // are left out when the caller is going to update the row anyway.
    if (!willBeUpdated) {
        m_cacheHolder.appendNodo(CacheHolder::QueueTubi, codeTrattaLn, false);
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, codeTrattaLn, false);
    }
    return pkidOfCode(table, code);
}

// --- route infrastructure and points of interest

namespace {

// The route a route-infrastructure code belongs to.
QString routeOfInfCode(const QString& code)
{
    // "R7_SUB_2" has the mark at position 2 and gives "R7". A code that begins with the mark is
    // not cut, as nothing would be left for the route.
    const int sub = code.lastIndexOf(QLatin1String("_SUB_"));
    if (sub > 0)
        return code.left(sub);
    // The 5 is the length of "_ADDU": "R7_ADDU" gives "R7". A plain route code falls through
    // unchanged.
    if (code.endsWith(QLatin1String("_ADDU")))
        return code.chopped(5);
    return code;
}

// Two codes are in play: rowCode is the new record's own, while `code` names the route or
// sub-route and goes into code_tratta.
bool createInfrastructure(RecordsModel& model, const QString& table, const QString& code, int lengthCm)
{
    const QString rowCode = newCode(model, table);
    if (rowCode.isEmpty())
        return false;
    // A negative length asks for the length to be read from the route; 0 is taken as a given
    // length and stored.
    const int length = lengthCm >= 0 ? lengthCm : model.getTratteLnGisLun(code, false);
    // Only a message for the log: sub-route and added-piece codes are inserted like any other.
    if (code.contains(QLatin1String("_SUB_")) || code.contains(QLatin1String("_ADDU")))
        qDebug() << "WARNING PASTETRATTA" << code;
    return model.addRecord(QStringLiteral("INSERT INTO %1(dt_local,code,source,created,code_tratta,lun_tratto_cm) "
                                          "VALUES (datetime('now'),?,?,?,?,?)")
                               .arg(table),
                           table, NttSpatialIndex::noTree, rowCode, {code, length});
}

} // namespace

bool RecordsModel::createTratteInfRecord(const QString& code, int lengthCm)
{
    return createInfrastructure(*this, QStringLiteral("tratte_inf"), code, lengthCm);
}

bool RecordsModel::createTratteInfAbRecord(const QString& code, int lengthCm)
{
    return createInfrastructure(*this, QStringLiteral("tratte_inf_ab"), code, lengthCm);
}

bool RecordsModel::ensureTratteInf(const QString& code, int lengthCm)
{
    DbLocker locker(m_work);
    return ensureTratteInfNoLock(code, lengthCm);
}

bool RecordsModel::ensureTratteInfNoLock(const QString& code, int lengthCm)
{
    // Has to agree with infTable, through which createTubiInTratteNoLock looks up the rows made
    // here.
    const bool ab = currentFormat() == 1;
    const QString table = ab ? QStringLiteral("tratte_inf_ab") : QStringLiteral("tratte_inf");
    // A sub-route ("<route>_SUB_<n>") and the added piece ("<route>_ADDU") belong to their
    // route: no record is made for a route that is unknown or deleted.
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", routeOfInfCode(code), "RecordsModel::ensureTratteInf"))
        return false;
    bool read = false;
    const QVariant existing = lifecycle::value(m_db, QStringLiteral("select pkid from %1 where code_tratta=?").arg(table),
                                               {code}, "RecordsModel::ensureTratteInf", &read);
    // False also when a row exists already, so true means "created just now" and not "present".
    // The query does not filter on source, so a row marked deleted counts as existing too.
    if (!read || existing.isValid())
        return false;
    // Covers the new row and the update of the route below: if the update fails, the row is not
    // kept by itself.
    Savepoint scope(m_db, "ensure_tratte_inf", &m_scopeJournal);
    if (!scope.begin())
        return false;
    const bool created = ab ? createTratteInfAbRecord(code, lengthCm) : createTratteInfRecord(code, lengthCm);
    // A sub-route above the stored count is one the user is adding: it and those before it
    // stay until the count is saved, or the page is left without them and the route is
    // recomputed.
    const int subRoute = code.contains(QLatin1String("_SUB_"))
        ? code.mid(code.indexOf(QLatin1String("_SUB_")) + 5).toInt()
        : 0;
    // For "R7_SUB_3" the mark is at 2, the number starts at 2 + 5 = 7 and subRoute is 3; a plain
    // or "_ADDU" code passes 0. The route is updated only if the row was created, and the scope
    // released only if both worked.
    return created && updFormTratteLnNoLock(code, subRoute) && scope.release();
}

bool RecordsModel::createFormTratteAddu(const QString& trattaCode, bool originalMode)
{
    const QString code = QStringLiteral("%1_ADDU").arg(trattaCode);
    QVariantMap form;
    {
        DbLocker locker(m_work);
        if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaCode, "RecordsModel::createFormTratteAddu"))
            return false;
        // No insertion is made here directly: the added piece goes through the form reader under
        // its "_ADDU" code, and the rec_found it reports is the result.
        form = getFormTratteInfNoLock(code, originalMode);
    }
    return form.value(QStringLiteral("rec_found"), false).toBool();
}

bool RecordsModel::createPoi(double x, double y, const QString& description)
{
    if (!vyk::isUsableCoordinate(x, y)) {
        qDebug() << "RecordsModel::createPoi refused a point that is not usable:" << x << y;
        return false;
    }
    DbLocker locker(m_work);
    const QString code = newCode(*this, QStringLiteral("poi"));
    if (code.isEmpty())
        return false;
    const vyk::GPoint point(x, y);
    // Written without addRecord: source and created are not set, and the geometry is GeoJSON where
    // nodes store WKB. The box is rounded outwards to whole numbers, so x = 10.4 gives xmin 10 and
    // xmax 11, while x = 10 gives 10 for both.
    return lifecycle::exec(m_db,
                           QStringLiteral("insert into poi(code,geom,xmin,ymin,xmax,ymax,descr,dt_local) "
                                          "values (?,?,?,?,?,?,?,datetime('now'))"),
                           {code, vyk::pointToGeoJson(point), vyk::floorToInt(x), vyk::floorToInt(y),
                            vyk::ceilToInt(x), vyk::ceilToInt(y), description},
                           "RecordsModel::createPoi");
}

int RecordsModel::pkidOfCode(const QString& table, const QString& code)
{
    // The table name is put into the text because SQL cannot bind one; pass only names fixed in
    // the code. No row or a failed read gives 0, which the creating methods treat as failure.
    return lifecycle::value(m_db, QStringLiteral("select pkid from %1 where code=?").arg(table), {code},
                            "RecordsModel::pkidOfCode")
        .toInt();
}

QString RecordsModel::codeOfPkid(const QString& table, int pkid, const char* caller)
{
    // The reverse of pkidOfCode: an unknown pkid gives an empty text. The caller's name is a
    // parameter so that messages point to the method that asked.
    return lifecycle::value(m_db, QStringLiteral("select code from %1 where pkid=?").arg(table), {pkid}, caller)
        .toString();
}
