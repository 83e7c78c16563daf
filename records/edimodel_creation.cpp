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

constexpr int kNoTree = NttSpatialIndex::noTree;

// Every new record's code comes from the code rule with its table's prefix.
QString newCode(EdiModel& model, const QString& table)
{
    return model.suggestNewCode(table, EdiModel::recordPrefix(table));
}

// The route-infrastructure table of the project's format: the parent of duct placings.
const char* infTable(int format)
{
    return format == 1 ? "tratte_inf_ab" : "tratte_inf";
}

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
    return prefixes.value(table);
}

// --- form value rules

QVariant EdiModel::bindFormText(const QVariantMap& form, const QString& key, bool upper)
{
    QString text = form.value(key).toString().trimmed();
    if (upper)
        text = text.toUpper();
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

QVariant EdiModel::bindFormDate(const QVariantMap& form, const QString& key)
{
    const QString text = form.value(key).toString().trimmed();
    if (text.isEmpty())
        return QVariant(QVariant::String);
    const QDateTime noon = QDateTime::fromString(text + QLatin1String("120000"), QStringLiteral("yyyyMMddHHmmss"));
    if (!noon.isValid())
        return QVariant(QVariant::String);
    return noon.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void EdiModel::appendFormText(QVariantList& values, const QVariantMap& form, const QString& key, bool upper)
{
    const QString text = form.value(key).toString().trimmed();
    values << (upper ? text.toUpper() : text);
}

QVariant EdiModel::bindFormValue(const QVariant& value)
{
    return value.toString().isEmpty() ? QVariant(QVariant::String) : value;
}

// --- node records

QString EdiModel::createNode(double theX, double theY, bool notifyMap)
{
    QString code;
    {
        DbLocker locker(this);
        OperationScope op(*this, "create_node");
        code = op.begin() ? createNodeNoLock(theX, theY) : QString();
        if (!op.finish(!code.isEmpty()))
            code.clear();
    }
    if (!code.isEmpty() && notifyMap) {
        records().noteReload(ReloadNotice::Nodes);
        emit mapNeedRelead();
    }
    return code;
}

QString EdiModel::createNodeNoLock(double theX, double theY)
{
    if (!vyk::isUsableCoordinate(theX, theY)) {
        qDebug() << "EdiModel::createNode refused a point that is not usable:" << theX << theY;
        return QString();
    }
    const QString table = QStringLiteral("nodi_pt");
    const QString code = newCode(*this, table);
    if (code.isEmpty())
        return QString();
    const vyk::GPoint point(theX, theY);
    const geos::geom::Envelope box = vyk::toIntegerEnvelope(point);
    const QByteArray wkb = vyk::pointToWkb(point, geometryFactory());
    if (!addRecord(insertSql("nodi_pt", ",xmin,ymin,xmax,ymax,geom", 5), table, NttSpatialIndex::NodiPt, code, {wkb},
                   &box))
        return QString();
    m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, code, false);
    return code;
}

bool EdiModel::createNodiInfRecord(const QString& nodeCode)
{
    const QString code = newCode(*this, QStringLiteral("nodi_inf"));
    return !code.isEmpty()
        && addRecord(insertSql("nodi_inf", ",code_node", 1), QStringLiteral("nodi_inf"), kNoTree, code, {nodeCode});
}

bool EdiModel::createNodiInfAbRecord(const QString& nodeCode)
{
    // The node's counters are refreshed at once, within the caller's operation when there is
    // one (its savepoint nests), so the row and the counters are committed together.
    OperationScope op(*this, "create_inf_ab");
    const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_inf_ab")) : QString();
    const bool ok = !code.isEmpty()
        && addRecord(insertSql("nodi_inf_ab", ",scheda,code_node", 2), QStringLiteral("nodi_inf_ab"), kNoTree, code,
                     {1, nodeCode});
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodeCode, false);
    return op.finish(ok);
}

QString EdiModel::createNodiReteItem(QString codeNode)
{
    DbLocker locker(this);
    if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNode, "EdiModel::createNodiReteItem"))
        return QString();
    OperationScope op(*this, "create_rete");
    const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_rete")) : QString();
    if (code.isEmpty()
        || !addRecord(insertSql("nodi_rete", ",fk_funzione,code_node", 2), QStringLiteral("nodi_rete"), kNoTree, code,
                      {21, codeNode})
        || !op.finish(true))
        return QString();
    return code;
}

QString EdiModel::createNodiReteAb(QString nodoPtCode, int scheda)
{
    QString code;
    {
        DbLocker locker(this);
        if (!lifecycle::liveParent(m_db, "nodi_pt", "code", nodoPtCode, "EdiModel::createNodiReteAb"))
            return QString();
        OperationScope op(*this, "create_rete_ab");
        code = op.begin() ? newCode(*this, QStringLiteral("nodi_rete_ab")) : QString();
        if (code.isEmpty()
            || !addRecord(insertSql("nodi_rete_ab", ",numero,code_node,scheda", 3), QStringLiteral("nodi_rete_ab"),
                          kNoTree, code, {1, nodoPtCode, scheda}))
            return QString();
        m_cacheHolder.appendNodo(CacheHolder::QueueGiunti, nodoPtCode, false);
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoPtCode, false);
        if (!op.finish(true))
            return QString();
    }
    records().noteReload(ReloadNotice::Nodes);
    emit mapNeedRelead();
    return code;
}

int EdiModel::createNodiItems(QString codeNodoPt, bool willBeUpdated)
{
    int pkid = 0;
    {
        DbLocker locker(this);
        OperationScope op(*this, "create_items");
        pkid = op.begin() ? createNodiItemsNoLock(codeNodoPt, willBeUpdated) : 0;
        if (!op.finish(pkid > 0))
            pkid = 0;
    }
    if (pkid > 0 && !willBeUpdated) {
        records().noteReload(ReloadNotice::Nodes);
        emit mapNeedRelead();
    }
    return pkid;
}

int EdiModel::createNodiItemsNoLock(const QString& codeNodoPt, bool willBeUpdated)
{
    if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNodoPt, "EdiModel::createNodiItems"))
        return 0;
    const QString table = QStringLiteral("nodi_items");
    const QString code = newCode(*this, table);
    if (code.isEmpty()
        || !addRecord(insertSql("nodi_items", ",code_node,fk_nodo_item,num_items", 3), table, kNoTree, code,
                      {codeNodoPt, 0, 1}))
        return 0;
    if (!willBeUpdated)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, codeNodoPt, false);
    return getNttIdTblNoLock(table, code);
}

bool EdiModel::addNodoSheath(QString cavoCode, QString nodoCode)
{
    {
        DbLocker locker(this);
        const char* caller = "EdiModel::addNodoSheath";
        if (!lifecycle::liveParent(m_db, "sheath", "code", cavoCode, caller)
            || !lifecycle::liveParent(m_db, "nodi_pt", "code", nodoCode, caller))
            return false;
        const QVariant live = lifecycle::value(
            m_db, QStringLiteral("select count(*) from nodi_sheath where code_sheath=? and code_node=? and source!=3"),
            {cavoCode, nodoCode}, "EdiModel::existsNodoSheath");
        if (live.toInt() > 0)
            return true;
        OperationScope op(*this, "add_nodo_sheath");
        const QString code = op.begin() ? newCode(*this, QStringLiteral("nodi_sheath")) : QString();
        if (code.isEmpty()
            || !addRecord(insertSql("nodi_sheath", ",code_node,code_sheath", 2), QStringLiteral("nodi_sheath"),
                          kNoTree, code, {nodoCode, cavoCode}))
            return false;
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoCode, false);
        if (!op.finish(true))
            return false;
    }
    records().noteReload(ReloadNotice::Nodes);
    emit mapNeedRelead();
    return true;
}

bool EdiModel::createFormRoeCivicoId(QVariantMap toSave)
{
    if (toSave.value(QStringLiteral("rec_found")).toBool())
        return setFormRoeCivicoId(toSave);
    QVariant res;
    QVariant bus;
    if (!formrecord::count(toSave, QStringLiteral("num_ui_res"), "EdiModel::createFormRoeCivicoId", res)
        || !formrecord::count(toSave, QStringLiteral("num_ui_bus"), "EdiModel::createFormRoeCivicoId", bus))
        return false;
    DbLocker locker(this);
    const QString code = newCode(*this, QStringLiteral("roe_civici"));
    if (code.isEmpty())
        return false;
    QVariantList values;
    appendFormText(values, toSave, QStringLiteral("notes"), false);
    for (const char* key : {"etichetta_node", "topo", "strada", "civico"})
        appendFormText(values, toSave, QLatin1String(key), true);
    values << res << bus;
    appendFormText(values, toSave, QStringLiteral("esponente"), true);
    return addRecord(insertSql("roe_civici", ",notes,etichetta_node,topo,strada,civico,num_ui_res,num_ui_bus,esponente", 8),
                     QStringLiteral("roe_civici"), kNoTree, code, values);
}

// --- cables, ducts and links

QString EdiModel::createCollCavo()
{
    DbLocker locker(this);
    const QString code = newCode(*this, QStringLiteral("collcavo"));
    return !code.isEmpty() && addRecord(insertSql("collcavo", "", 0), QStringLiteral("collcavo"), kNoTree, code, {})
        ? code
        : QString();
}

QString EdiModel::createSheath()
{
    DbLocker locker(this);
    return createSheathNoLock();
}

QString EdiModel::createSheathNoLock()
{
    const QString code = newCode(*this, QStringLiteral("sheath"));
    return !code.isEmpty() && addRecord(insertSql("sheath", "", 0), QStringLiteral("sheath"), kNoTree, code, {})
        ? code
        : QString();
}

QString EdiModel::createTratteCavo(QString codeTubo, QString codeCollCavo)
{
    QString code;
    {
        DbLocker locker(this);
        const char* caller = "EdiModel::createTratteCavo";
        if (!lifecycle::liveParent(m_db, "tratte_tubi", "code", codeTubo, caller)
            || !lifecycle::liveParent(m_db, "collcavo", "code", codeCollCavo, caller))
            return QString();
        code = newCode(*this, QStringLiteral("tratte_cavo"));
        if (code.isEmpty()
            || !addRecord(insertSql("tratte_cavo", ",code_tubo,code_collcavo", 2), QStringLiteral("tratte_cavo"),
                          kNoTree, code, {codeTubo, codeCollCavo}))
            return QString();
    }
    records().noteReload(ReloadNotice::Routes);
    emit mapNeedRelead();
    return code;
}

bool EdiModel::createTratteSheath(QString trattaLnCode, QString sheathCode)
{
    {
        DbLocker locker(this);
        OperationScope op(*this, "create_tratte_sheath");
        if (!op.begin() || !op.finish(createTratteSheathNoLock(trattaLnCode, sheathCode)))
            return false;
    }
    records().noteReload(ReloadNotice::Routes);
    emit mapNeedRelead();
    return true;
}

bool EdiModel::createTratteSheathNoLock(const QString& trattaLnCode, const QString& sheathCode)
{
    const char* caller = "EdiModel::createTratteSheath";
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaLnCode, caller)
        || !lifecycle::liveParent(m_db, "sheath", "code", sheathCode, caller))
        return false;
    bool read = false;
    const QVariant live = lifecycle::value(
        m_db, QStringLiteral("select count(*) from tratte_sheath where code_tratta=? and code_sheath=? and source!=3"),
        {trattaLnCode, sheathCode}, "EdiModel::existTratteSheath", &read);
    if (!read)
        return false;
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
QString EdiModel::createSheathInTratta(QString trattaLnCode)
{
    QString sheath;
    {
        DbLocker locker(this);
        if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaLnCode, "EdiModel::createSheathInTratta"))
            return QString();
        OperationScope op(*this, "create_sheath_tratta");
        if (!op.begin())
            return QString();
        sheath = createSheathNoLock();
        if (sheath.isEmpty() || !op.finish(createTratteSheathNoLock(trattaLnCode, sheath)))
            return QString();
    }
    records().noteReload(ReloadNotice::Routes);
    emit mapNeedRelead();
    return sheath;
}

// The copied sheaths laid in the route: all of them or none.
bool EdiModel::createTratteSheathList(QString trattaLnCode, QStringList sheathCodes)
{
    bool ok;
    {
        DbLocker locker(this);
        OperationScope op(*this, "create_tratte_sheath_list");
        ok = op.begin();
        for (const QString& sheath : qAsConst(sheathCodes))
            ok = ok && createTratteSheathNoLock(trattaLnCode, sheath);
        ok = op.finish(ok);
    }
    records().noteReload(ReloadNotice::Routes);
    emit mapNeedRelead();
    return ok;
}

QString EdiModel::createTratteTubi()
{
    DbLocker locker(this);
    return createTratteTubiNoLock();
}

QString EdiModel::createTratteTubiNoLock()
{
    const QString code = newCode(*this, QStringLiteral("tratte_tubi"));
    return !code.isEmpty() && addRecord(insertSql("tratte_tubi", "", 0), QStringLiteral("tratte_tubi"), kNoTree, code, {})
        ? code
        : QString();
}

QString EdiModel::createTubiInTratte(QString codeTrattaInf, QString codeTubo)
{
    DbLocker locker(this);
    return createTubiInTratteNoLock(codeTrattaInf, codeTubo);
}

QString EdiModel::createTubiInTratteNoLock(const QString& codeTrattaInf, const QString& codeTubo)
{
    const char* caller = "EdiModel::createTubiInTratte";
    if (!lifecycle::liveParent(m_db, infTable(m_currentFormat), "code", codeTrattaInf, caller)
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
QString placeNewTubo(EdiModel& model, const QString& codeTrattaInf, const std::function<QString()>& makeTubo)
{
    DbLocker locker(&model);
    if (!lifecycle::liveParent(*model.getDb(), infTable(model.getCurrentNetProjectFormato()), "code", codeTrattaInf,
                               "EdiModel::createTubiInTratte"))
        return QString();
    Savepoint scope(*model.getDb(), "place_tubo", &model.scopeJournal());
    if (!scope.begin())
        return QString();
    const QString duct = makeTubo();
    const bool placed = !duct.isEmpty() && !model.createTubiInTratteNoLock(codeTrattaInf, duct).isEmpty();
    return placed && scope.release() ? duct : QString();
}

} // namespace

QString EdiModel::createTratteTubiInTratta(QString codeTrattaInf)
{
    return placeNewTubo(*this, codeTrattaInf, [this] { return createTratteTubiNoLock(); });
}

QString EdiModel::dupTratteTubiInTratta(QString codeTubo, QString codeTrattaInf)
{
    return placeNewTubo(*this, codeTrattaInf, [this, codeTubo] { return dupTratteTubiNoLock(codeTubo); });
}

int EdiModel::createTratteTubiAb(QString codeTrattaLn, bool willBeUpdated)
{
    int pkid = 0;
    {
        DbLocker locker(this);
        OperationScope op(*this, "create_tubo_ab");
        pkid = op.begin() ? createTratteTubiAbNoLock(codeTrattaLn, willBeUpdated) : 0;
        if (!op.finish(pkid > 0))
            pkid = 0;
    }
    if (pkid > 0 && !willBeUpdated) {
        records().noteReload(ReloadNotice::Routes);
        emit mapNeedRelead();
    }
    return pkid;
}

int EdiModel::createTratteTubiAbNoLock(const QString& codeTrattaLn, bool willBeUpdated)
{
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", codeTrattaLn, "EdiModel::createTratteTubiAb"))
        return 0;
    const QString table = QStringLiteral("tratte_tubi_ab");
    const QString code = newCode(*this, table);
    if (code.isEmpty()
        || !addRecord(insertSql("tratte_tubi_ab", ",code_tratta,fk_spec_tubo", 2), table, kNoTree, code,
                      {codeTrattaLn, 1}))
        return 0;
    if (!willBeUpdated) {
        m_cacheHolder.appendNodo(CacheHolder::QueueTubi, codeTrattaLn, false);
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, codeTrattaLn, false);
    }
    return getNttIdTblNoLock(table, code);
}

// --- route infrastructure and points of interest

namespace {

// The route a route-infrastructure code belongs to.
QString routeOfInfCode(const QString& code)
{
    const int sub = code.lastIndexOf(QLatin1String("_SUB_"));
    if (sub > 0)
        return code.left(sub);
    if (code.endsWith(QLatin1String("_ADDU")))
        return code.chopped(5);
    return code;
}

bool createInfrastructure(EdiModel& model, const QString& table, const QString& code, int lengthCm)
{
    const QString rowCode = newCode(model, table);
    if (rowCode.isEmpty())
        return false;
    const int length = lengthCm >= 0 ? lengthCm : model.records().getTratteLnGisLun(code, false);
    if (code.contains(QLatin1String("_SUB_")) || code.contains(QLatin1String("_ADDU")))
        qDebug() << "WARNING PASTETRATTA" << code;
    return model.addRecord(QStringLiteral("INSERT INTO %1(dt_local,code,source,created,code_tratta,lun_tratto_cm) "
                                          "VALUES (datetime('now'),?,?,?,?,?)")
                               .arg(table),
                           table, NttSpatialIndex::noTree, rowCode, {code, length});
}

} // namespace

bool EdiModel::createTratteInfRecord(const QString& code, int lengthCm)
{
    return createInfrastructure(*this, QStringLiteral("tratte_inf"), code, lengthCm);
}

bool EdiModel::createTratteInfAbRecord(const QString& code, int lengthCm)
{
    return createInfrastructure(*this, QStringLiteral("tratte_inf_ab"), code, lengthCm);
}

bool EdiModel::ensureTratteInf(const QString& code, int lengthCm)
{
    DbLocker locker(this);
    return ensureTratteInfNoLock(code, lengthCm);
}

bool EdiModel::ensureTratteInfNoLock(const QString& code, int lengthCm)
{
    const bool ab = m_currentFormat == 1;
    const QString table = ab ? QStringLiteral("tratte_inf_ab") : QStringLiteral("tratte_inf");
    // A sub-route ("<route>_SUB_<n>") and the added piece ("<route>_ADDU") belong to their
    // route: no record is made for a route that is unknown or deleted.
    if (!lifecycle::liveParent(m_db, "tratte_ln", "code", routeOfInfCode(code), "EdiModel::ensureTratteInf"))
        return false;
    bool read = false;
    const QVariant existing = lifecycle::value(m_db, QStringLiteral("select pkid from %1 where code_tratta=?").arg(table),
                                               {code}, "EdiModel::ensureTratteInf", &read);
    if (!read || existing.isValid())
        return false;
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
    return created && records().updFormTratteLnNoLock(code, subRoute) && scope.release();
}

bool EdiModel::createFormTratteAddu(QString trattaCode, bool originalMode)
{
    const QString code = QStringLiteral("%1_ADDU").arg(trattaCode);
    QVariantMap form;
    {
        DbLocker locker(this);
        if (!lifecycle::liveParent(m_db, "tratte_ln", "code", trattaCode, "EdiModel::createFormTratteAddu"))
            return false;
        form = records().getFormTratteInfNoLock(code, originalMode);
    }
    return form.value(QStringLiteral("rec_found"), false).toBool();
}

bool EdiModel::createPoi(double x, double y, QString description)
{
    if (!vyk::isUsableCoordinate(x, y)) {
        qDebug() << "EdiModel::createPoi refused a point that is not usable:" << x << y;
        return false;
    }
    DbLocker locker(this);
    const QString code = newCode(*this, QStringLiteral("poi"));
    if (code.isEmpty())
        return false;
    const vyk::GPoint point(x, y);
    return lifecycle::exec(m_db,
                           QStringLiteral("insert into poi(code,geom,xmin,ymin,xmax,ymax,descr,dt_local) "
                                          "values (?,?,?,?,?,?,?,datetime('now'))"),
                           {code, vyk::pointToGeoJson(point), vyk::floorToInt(x), vyk::floorToInt(y),
                            vyk::ceilToInt(x), vyk::ceilToInt(y), description},
                           "EdiModel::createPoi");
}
