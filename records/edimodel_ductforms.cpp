// Duct forms: the ducts of a route infrastructure with their counters, one duct of either
// format, the state of all ducts of a route infrastructure and the sub-duct link.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "formrecord.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"

#include <QDebug>

namespace {

// The order matters: the position in this list is the number of the placeholder in
// getFormTratteTubi's query, so %1 is tratte_tubi, %2 tubi_in_tratte, %3 tratte_cavo and %4
// collcavo.
const QStringList kDuctTables{QStringLiteral("tratte_tubi"), QStringLiteral("tubi_in_tratte"),
                              QStringLiteral("tratte_cavo"), QStringLiteral("collcavo")};

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Reload flag and signal of a route-family writer, after the lock is released.
void routesChanged(RecordsModel& records)
{
    records.noteReload(ReloadNotice::Routes);
    records.mapChanged();
}

} // namespace

// The rows are the links of one route infrastructure, each joined to its duct. code_sotto_tubo
// names the duct that holds this one. Say duct A has none and B holds A there: filter "0" lists
// both, "MAIN" only A, "A" both, "B" only B, and A gets nsottotubi 1. The cable, fibre and
// sub-duct counts go by duct code alone, so they also take in rows from other route
// infrastructures.
QVariantList RecordsModel::getFormTratteTubi(const QString& trattaInfCode, bool originalMode, const QString& codeTuboFiltro)
{
    const char* caller = "RecordsModel::getFormTratteTubi";
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    // The placeholders are positional, so the filter is bound four times, once for each question
    // mark that tests it, after the infrastructure code.
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(
            QStringLiteral(
                "select t.pkid,t.code,t.source,t.created,t.notes,t.code_tubo,t.code_sotto_tubo,u.fk_proprietario,"
                "u.id_tubo,u.pkid as pkid_tubo,"
                "(select count(*) from %3 k where k.code_tubo=u.code and k.source<>3) as ncavi,"
                "(select ifnull(sum(d.nfibre),0) from %3 k join %4 c on c.code=k.code_collcavo and c.source<>3 "
                "join idcavo d on d.pkid=c.id_cavo where k.code_tubo=u.code and k.source<>3) as nfibre,"
                "(select count(*) from %2 s where s.code_sotto_tubo=t.code_tubo and s.source<>3) as nsottotubi "
                "from %2 t join %1 u on u.code=t.code_tubo and u.source<>3 "
                "where t.code_tratta_inf=? and t.source<>3 and (t.code_tubo=? or t.code_sotto_tubo=? or ?='0' or "
                "(?='MAIN' and (t.code_sotto_tubo is null or t.code_sotto_tubo='0'))) "
                "order by u.id_tubo,u.fk_proprietario"),
            kDuctTables, originalMode),
        {trattaInfCode, codeTuboFiltro, codeTuboFiltro, codeTuboFiltro, codeTuboFiltro}, caller, rows);
    QVariantList list;
    for (QVariantMap& row : rows) {
        // The counters and keys become integers, while the two codes below are forced to text, so
        // a null code_sotto_tubo reaches the form as an empty string.
        formrecord::toInts(row, {"pkid", "source", "created", "pkid_tubo", "ncavi", "nfibre", "nsottotubi"});
        row.insert(QStringLiteral("code"), row.value(QStringLiteral("code")).toString());
        row.insert(QStringLiteral("code_sotto_tubo"), row.value(QStringLiteral("code_sotto_tubo")).toString());
        // The raw fk_proprietario and id_tubo stay in the row for editing; the d_ keys carry the
        // display value beside them. A null id is looked up as 0.
        row.insert(QStringLiteral("d_fk_proprietario"),
                   decoValue(QStringLiteral("idproprietario_all"), row.value(QStringLiteral("fk_proprietario")).toInt(),
                             QStringLiteral("ND")));
        row.insert(QStringLiteral("d_id_tubo"), decoValue(QStringLiteral("idtubo"),
                                                          row.value(QStringLiteral("id_tubo")).toInt(),
                                                          QStringLiteral("ND")));
        list << row;
    }
    return list;
}

// One row of a form table by code: "rec_found", the integer header and the raw columns.
QVariantMap RecordsModel::readFormByCode(const QString& table, const QString& columns, const QString& code,
                                         bool originalMode, const char* caller)
{
    DbLocker locker(m_work);
    QVariantMap form;
    // The query does not filter on source as the duct list does, so a row with source 3 can still
    // be found and shows that value in the form.
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(QLatin1String("select pkid,code,source,created,") + columns
                                  + QLatin1String(" from %1 where code=?"),
                              {table}, originalMode),
        code, caller, form);
    // A failed read gives an empty map without rec_found, which keeps it apart from a code that
    // has no row, where rec_found is false.
    if (read == formrecord::Read::Failed)
        return QVariantMap();
    form.insert(QStringLiteral("rec_found"), read == formrecord::Read::Found);
    if (read == formrecord::Read::Found) {
        formrecord::toInts(form, {"pkid", "source", "created"});
        form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    }
    return form;
}

// These columns are the ones setformTratteTubiItem writes back, so a column added here must be
// added there too if the form is to save it.
QVariantMap RecordsModel::getformTratteTubiItem(const QString& tuboCode, bool originalMode)
{
    return readFormByCode(QStringLiteral("tratte_tubi"),
                          QStringLiteral("notes,fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale,"
                                         "occupation"),
                          tuboCode, originalMode, "RecordsModel::getformTratteTubiItem");
}

// The row is chosen by pkid alone. No lock is taken here, unlike in setformTratteTubiAbItem, which
// holds it and calls writeNoLock.
bool RecordsModel::setformTratteTubiItem(const QVariantMap& toSave)
{
    using namespace formrecord;
    Update update;
    update.caller = "RecordsModel::setformTratteTubiItem";
    update.table = QStringLiteral("tratte_tubi");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    // Columns and values are paired by position, so each name appended needs its value appended in
    // the same step.
    update.columns << QStringLiteral("notes");
    update.values << textOrNull(toSave, QStringLiteral("notes"));
    for (const char* column :
         {"fk_fondo", "fk_proprietario", "fk_diritto", "id_tubo", "fk_stato", "fk_materiale", "occupation"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    return write(*this, update, nullptr, nullptr, Reload::Routes);
}

// The state is stored on the duct, not on its link, so a duct that also runs through another route
// infrastructure changes there as well. The number of rows changed is not checked: an
// infrastructure without live ducts still returns true.
bool RecordsModel::setStatoTubi(const QString& trattaInfCode, int fk_stato)
{
    const char* caller = "RecordsModel::setStatoTubi";
    bool ok = false;
    {
        DbLocker locker(m_work);
        if (formrecord::refuseReadOnly(*this, caller))
            return false;
        ok = lifecycle::exec(m_db,
                             QStringLiteral("update tratte_tubi set fk_stato=?, id_master=null, %1, dt_local=? "
                                            "where source<>3 and code in (select code_tubo from tubi_in_tratte "
                                            "where code_tratta_inf=? and source<>3)")
                                 .arg(QLatin1String(lifecycle::kChangeSource)),
                             {fk_stato, now(), trattaInfCode}, caller);
    }
    routesChanged(*this);
    return ok;
}

// The pkid is that of the link row in tubi_in_tratte, not of the duct. False also means that there
// was nothing to change.
bool RecordsModel::setTubiInTratteSottotubo(int pkidTubiInTratte, const QString& codeSottoTubo)
{
    const char* caller = "RecordsModel::setTubiInTratteSottotubo";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    bool read = false;
    const QString current =
        lifecycle::value(m_db, QStringLiteral("select code_sotto_tubo from tubi_in_tratte where pkid=?"),
                         {pkidTubiInTratte}, caller, &read)
            .toString();
    // An equal code stops here, so an unchanged row is not marked as changed or given a new
    // dt_local. Null and empty text compare equal, so clearing a link that is already null returns
    // false too.
    if (!read || current == codeSottoTubo)
        return false;
    int changed = 0;
    // An empty code is stored as null because the "MAIN" filter of getFormTratteTubi recognises a
    // main duct by null or "0", not by empty text.
    const bool ok = lifecycle::exec(
        m_db,
        QStringLiteral("update tubi_in_tratte set code_sotto_tubo=?, id_master=null, %1, dt_local=? "
                       "where pkid=? and source<>3")
            .arg(QLatin1String(lifecycle::kChangeSource)),
        {codeSottoTubo.isEmpty() ? QVariant(QVariant::String) : QVariant(codeSottoTubo), now(), pkidTubiInTratte},
        caller, &changed);
    // A deleted or missing link matches no row, so the statement runs without error but changed
    // stays 0.
    return ok && changed == 1;
}

QVariantMap RecordsModel::getformTratteTubiAbItem(const QString& tuboCode, bool originalMode)
{
    QVariantMap form = readFormByCode(QStringLiteral("tratte_tubi_ab"),
                                      QStringLiteral("notes,code_tratta,fk_spec_tubo,num_tubi,len_cm,fk_man_bh,occupation"),
                                      tuboCode, originalMode, "RecordsModel::getformTratteTubiAbItem");
    // A pkid of 0 tells setformTratteTubiAbItem to create the row, so a form read for an unknown
    // code can be filled in and saved as a new duct.
    if (form.value(QStringLiteral("rec_found")) == false)
        form.insert(QStringLiteral("pkid"), 0);
    return form;
}

bool RecordsModel::setformTratteTubiAbItem(const QVariantMap& toSave)
{
    using namespace formrecord;
    const char* caller = "RecordsModel::setformTratteTubiAbItem";
    // The route must be in the map even for an existing duct: it receives a new row and is the key
    // of both cache queues below.
    const QString route = toSave.value(QStringLiteral("code_tratta")).toString();
    bool ok = false;
    {
        // The lock is declared before the scope, so the scope is destroyed first, while the lock
        // is still held.
        DbLocker locker(m_work);
        // A new row, its values and the route's counters land together or not at all.
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "tubi_ab_item");
        if (!refuseReadOnly(*this, caller) && op.begin()) {
            int pkid = toSave.value(QStringLiteral("pkid")).toInt();
            if (pkid == 0)
                pkid = createTratteTubiAbNoLock(route, true);
            // Creation can also yield 0; ok then stays false and is what finish receives.
            if (pkid != 0) {
                Update update;
                update.caller = caller;
                update.table = QStringLiteral("tratte_tubi_ab");
                update.pkid = pkid;
                update.columns << QStringLiteral("notes");
                update.values << textOrNull(toSave, QStringLiteral("notes"));
                // code_tratta is left out, so saving an existing duct does not move it to another
                // route.
                for (const char* column : {"fk_spec_tubo", "num_tubi", "len_cm", "fk_man_bh", "occupation"}) {
                    update.columns << QLatin1String(column);
                    update.values << asGiven(toSave, QLatin1String(column));
                }
                ok = writeNoLock(*this, update, nullptr, nullptr);
            }
        }
        m_cacheHolder.appendNodo(CacheHolder::QueueTubi, route, false);
        m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false);
        // The result of finish replaces that of the write, so true needs both to succeed.
        ok = op.finish(ok);
    }
    routesChanged(*this);
    return ok;
}
