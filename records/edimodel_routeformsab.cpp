// As-built route forms of format-1 projects: the as-built infrastructure row with its
// sub-routes, and the route line with its sheath, fibre and minitube summaries.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "formrecord.h"
#include "subroutes.h"
#include "lifecyclesql.h"
#include "routelnform.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// One entry is enough because the statement in readInfAb names only %1, once for the row itself
// and once for the count of added pieces.
const QStringList kInfAbTable{QStringLiteral("tratte_inf_ab")};

// The row as read: nothing is converted and no value has a default.
QVariantMap readInfAb(QSqlDatabase& db, const QString& trattaCode, bool originalMode)
{
    // The database is read without taking a lock here, so callers must already hold DbLocker. The
    // map has three outcomes: empty after a failed read, "rec_found" false when there is no row,
    // and the full row otherwise.
    QVariantMap form;
    // "num_addu" counts the rows whose code_tratta is the route's code plus "_ADDU", leaving out
    // source 3. The outer select has no such filter, so the row itself is returned whatever its
    // source.
    const formrecord::Read read = formrecord::readRow(
        db,
        formrecord::tablesSql(
            QStringLiteral("select pkid,code,source,created,notes,code_tratta,shp_id,fk_propri,fk_guy_type,larghezza,"
                           "fk_ebw_tipo_p,fk_surface_mater,fk_ripristino,lun_tratto_cm,num_tratti,"
                           "(select count(*) from %1 b where b.code_tratta=a.code_tratta||'_ADDU' and b.source<>3) as num_addu,"
                           "scheda,fk_core_mater,core_mat_1,ripristino_cm,fk_avanza,fk_cantiere,ripristino_lun_cm,"
                           "ripristino_acc,ebw_flag_o,flag_mt,fk_man_bh,sondata,utilizzabile,rl_num_cavi,rl_num_tubi,"
                           "is_delivery from %1 a where a.code_tratta=?"),
            kInfAbTable, originalMode),
        trattaCode, "RecordsModel::getFormTratteInfAb", form);
    // A failure must stay distinct from an absent row: the empty map carries no "rec_found" key at
    // all.
    if (read == formrecord::Read::Failed)
        return QVariantMap();
    const bool found = read == formrecord::Read::Found;
    form.insert(QStringLiteral("rec_found"), found);
    // Both flags come from the code asked for, not from a column: "T1_SUB_2" gives "is_sub" true
    // and "is_addu" false. Without a row both are false.
    form.insert(QStringLiteral("is_sub"), found && trattaCode.contains(QLatin1String("_SUB_")));
    form.insert(QStringLiteral("is_addu"), found && trattaCode.contains(QLatin1String("_ADDU")));
    // "code" is the one column forced to text. The guard keeps an absent row from gaining an empty
    // "code" entry.
    if (found)
        form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    return form;
}

// Sheaths by fibre size, keyed by the route's code whatever "has_inf" says. A failed query
// leaves the counts at 0 and an empty text.
void addSheathSummary(QSqlDatabase& db, const QStringList& tables, bool originalMode, const QString& trattaCode,
                      const char* caller, QVariantMap& form)
{
    int cables = 0, laid = 0;
    QStringList fibres;
    QList<QVariantMap> groups;
    // The inner join drops links whose sheath is missing or has source 3. The left join keeps
    // sheaths without a known type; they group under a null fibre count, shown as 0. A null
    // fk_sheath_posato does not count as laid.
    if (!formrecord::readRows(
        db,
        formrecord::tablesSql(
            QStringLiteral("select d.num_fibre as fibre,count(*) as n,"
                           "sum(case when l.fk_sheath_posato<>0 then 1 else 0 end) as laid "
                           "from %4 l join %3 s on s.code=l.code_sheath and s.source<>3 "
                           "left join idsheath_id d on d.pkid=s.fk_sheath_id "
                           "where l.code_tratta=? and l.source<>3 group by d.num_fibre"),
            tables, originalMode),
        {trattaCode}, caller, groups))
        groups.clear();
    // Rows gathered before a failure were cleared above, so a partial read never shows as a total.
    for (const QVariantMap& g : groups) {
        const int n = g.value(QStringLiteral("n")).toInt();
        cables += n;
        laid += g.value(QStringLiteral("laid")).toInt();
        // The number of sheaths comes first, then the fibre size. Two sheaths of 12 fibres and one
        // of 24 give "num_cavi" 3 and the parts "2: 12" and "1: 24", in no fixed order.
        if (n > 0)
            fibres << QStringLiteral("%1: %2").arg(n).arg(g.value(QStringLiteral("fibre")).toInt());
    }
    form.insert(QStringLiteral("num_cavi"), cables);
    form.insert(QStringLiteral("num_posati"), laid);
    form.insert(QStringLiteral("num_fibre"), fibres.join(QLatin1String(", ")));
}

// As-built ducts (minitubes) by type; a failed query counts none.
void addDuctSummary(QSqlDatabase& db, const QStringList& tables, bool originalMode, const QString& trattaCode,
                    const char* caller, QVariantMap& form)
{
    int ducts = 0;
    QStringList types;
    QList<QVariantMap> rows;
    // The left join keeps rows whose type is unknown; their tubes still count, under an empty
    // name. Ordering by pkid keeps the text stable between reads.
    if (!formrecord::readRows(db,
                              formrecord::tablesSql(QStringLiteral("select d.descr,t.num_tubi from %5 t left join "
                                                                   "idspec_tubo d on d.pkid=t.fk_spec_tubo "
                                                                   "where t.code_tratta=? and t.source<>3 order by t.pkid"),
                                                    tables, originalMode),
                              {trattaCode}, caller, rows))
        rows.clear();
    for (const QVariantMap& row : rows) {
        // Here the type comes first: rows of A with 3 and B with 2 give 5 and "A: 3, B: 2". Rows
        // of the same type are not merged, and a null count adds nothing and is not listed.
        const int n = row.value(QStringLiteral("num_tubi")).toInt();
        ducts += n;
        if (n > 0)
            types << QStringLiteral("%1: %2").arg(row.value(QStringLiteral("descr")).toString()).arg(n);
    }
    form.insert(QStringLiteral("num_mtubi"), ducts);
    form.insert(QStringLiteral("tipo_mtubi"), types.join(QLatin1String(", ")));
}

} // namespace

QVariantMap RecordsModel::getFormTratteInfAb(const QString& trattaCode, bool originalMode)
{
    // The missing row is made before the lock, by an operation that locks for itself; a
    // read-only project gets none.
    if (!originalMode && getCurrentEditMode() != 1)
        ensureTratteInf(trattaCode);
    // From here the lock covers only the read. Whether a missing row could be made is not checked;
    // "rec_found" tells the caller.
    DbLocker locker(m_work);
    return readInfAb(m_db, trattaCode, originalMode);
}

QVariantList RecordsModel::getFormTratteInfSubAb(const QString& trattaCode, int num_tratti, bool originalMode)
{
    QVariantList list;
    // The count is checked before the loop because outside original mode each pass may create a
    // row.
    if (subroutes::refuseShownCount(trattaCode, num_tratti, "RecordsModel::getFormTratteInfSubAb"))
        return list;
    // Sub-routes are numbered from 1, so T1 with 3 gives T1_SUB_1 to T1_SUB_3 in that order. No
    // lock is held across the loop, since each call takes its own; a count of 0 gives an empty
    // list.
    for (int i = 1; i <= num_tratti; ++i)
        list << getFormTratteInfAb(QStringLiteral("%1_SUB_%2").arg(trattaCode).arg(i), originalMode);
    return list;
}

QVariantMap RecordsModel::getLenTrattiAb(const QString& trattaCode, int num_tratti, bool originalMode)
{
    // A summary only: missing sub-routes count 0 and are not made here (see getLenTratti).
    qint64 length = 0, restoration = 0;
    DbLocker locker(m_work);
    QVector<int> numbers;
    subroutes::existingNumbers(m_db, originalMode ? QStringLiteral("tratte_inf_ab_orig") : QStringLiteral("tratte_inf_ab"),
                               trattaCode, num_tratti, "RecordsModel::getLenTrattiAb", numbers);
    // Lengths of 1500 and 2500 give "lun" 4000. The main row's own length is not included, unlike
    // the total that updFormTratteLnNoLock stores. A null length or a failed read adds 0.
    for (const int i : qAsConst(numbers)) {
        const QVariantMap sub = readInfAb(m_db, QStringLiteral("%1_SUB_%2").arg(trattaCode).arg(i), originalMode);
        length += sub.value(QStringLiteral("lun_tratto_cm")).toLongLong();
        restoration += sub.value(QStringLiteral("ripristino_cm")).toLongLong();
    }
    return {{QStringLiteral("lun"), length}, {QStringLiteral("rip"), restoration}};
}

bool RecordsModel::setFormTratteInfAb(const QVariantMap& toSave)
{
    using namespace formrecord;
    // The code is not among the saved columns; it only tells the two callbacks below which route
    // to work on.
    const QString codeTratta = toSave.value(QStringLiteral("code_tratta")).toString();
    Update update;
    update.caller = "RecordsModel::setFormTratteInfAb";
    update.table = QStringLiteral("tratte_inf_ab");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    // Columns and values are parallel lists, so each name must be appended together with its
    // value, here and in the next loop.
    for (const char* column : {"notes", "shp_id"}) {
        update.columns << QLatin1String(column);
        update.values << textOrNull(toSave, QLatin1String(column));
    }
    // num_tratti is not in this list, so saving the form leaves the number of sub-routes as it is.
    for (const char* column :
         {"fk_propri", "fk_guy_type", "larghezza", "fk_ebw_tipo_p", "fk_surface_mater", "fk_ripristino",
          "lun_tratto_cm", "scheda", "fk_core_mater", "core_mat_1", "ripristino_cm", "fk_avanza", "fk_cantiere",
          "ripristino_lun_cm", "ripristino_acc", "ebw_flag_o", "flag_mt", "fk_man_bh", "sondata", "utilizzabile",
          "rl_num_cavi", "rl_num_tubi", "is_delivery"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    // Saving T1_SUB_2 recomputes the length of T1, because updFormTratteLnNoLock cuts the code
    // back to its parent and adds the main row and its sub-routes. The callbacks hold their own
    // copy of the code.
    return write(
        *this, update, [this, codeTratta] { return updFormTratteLnNoLock(codeTratta); },
        [this, codeTratta] { m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, codeTratta, false); },
        Reload::Routes);
}

QVariantMap RecordsModel::getFormTratteLnAb(const QString& trattaCode, bool originalMode)
{
    const char* caller = "RecordsModel::getFormTratteLnAb";
    DbLocker locker(m_work);
    // The order is fixed by the placeholders: %1 is the first table and %5 the last. The same list
    // serves the line statement and both summaries.
    const QStringList tables{QStringLiteral("tratte_ln"), QStringLiteral("tratte_inf_ab"), QStringLiteral("sheath"),
                             QStringLiteral("tratte_sheath"), QStringLiteral("tratte_tubi_ab")};
    QVariantMap form;
    // The source test on b sits in the join condition, so a route without a live infrastructure
    // row is still returned, with those columns null. In the where clause it would remove the
    // route. When readLine gives false, the summaries are skipped.
    if (!routeform::readLine(
        *this,
        formrecord::tablesSql(
            QStringLiteral("select a.pkid,a.code,a.source,a.created,a.notes,a.notes_on_map,a.lunghezza_cm,"
                           "b.code as code_tratta_inf,b.shp_id,b.lun_tratto_cm,b.fk_propri,a.geom,b.num_tratti,"
                           "(select count(*) from %2 c where c.code_tratta=a.code||'_ADDU' and c.source<>3) as num_addu,"
                           "b.fk_avanza,b.scheda,b.fk_ebw_tipo_p as fk_ebw_tipo,b.fk_guy_type,b.ripristino_cm,"
                           "b.fk_cantiere,b.fk_ripristino,b.ripristino_lun_cm,b.ebw_flag_o,b.fk_man_bh,"
                           "b.rl_num_tubi,b.rl_num_cavi from %1 a left join %2 b on b.code_tratta=a.code and b.source<>3 "
                           "where a.code=?"),
            tables, originalMode),
        trattaCode, originalMode, caller, form))
        return form;
    formrecord::toInts(form, {"pkid", "source", "created", "num_tratti", "num_addu", "lun_tratto_cm", "fk_propri",
                              "fk_avanza", "scheda", "fk_ebw_tipo", "fk_guy_type", "ripristino_cm", "fk_cantiere",
                              "fk_ripristino", "ripristino_lun_cm", "ebw_flag_o", "fk_man_bh", "rl_num_tubi",
                              "rl_num_cavi"});

    // These counts come from the linked rows, while rl_num_cavi and rl_num_tubi are values stored
    // on the infrastructure row, so the two can differ.
    addSheathSummary(m_db, tables, originalMode, trattaCode, caller, form);
    addDuctSummary(m_db, tables, originalMode, trattaCode, caller, form);
    return form;
}
