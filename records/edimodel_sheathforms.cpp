// Format-1 cables: the sheath record, its route links and the slack rows of the nodes it
// passes through, with the removals of those slack rows.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "operationscope.h"
#include "formrecord.h"
#include "lifecyclesql.h"
#include "softdelete.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// NULL when the value is missing or null, else its text (an empty text stays empty).
QVariant nullOrText(const QVariantMap& form, const QString& key)
{
    // A key that is not in the map comes back as an invalid QVariant, for which isNull is also
    // true, so this one test covers both the missing and the null value. The typed null is bound
    // as SQL NULL.
    const QVariant v = form.value(key);
    return v.isNull() ? QVariant(QVariant::String) : QVariant(v.toString());
}

// Columns and values are parallel lists: the n-th value belongs to the n-th column. Adding both in
// the same pass keeps them aligned, so a column must not be appended anywhere without its value.
void appendAsGiven(formrecord::Update& update, const QVariantMap& form, std::initializer_list<const char*> columns)
{
    for (const char* column : columns) {
        update.columns << QLatin1String(column);
        update.values << formrecord::asGiven(form, QLatin1String(column));
    }
}

} // namespace

// --- sheaths and their route links

int RecordsModel::getTratteCavo(const QString& sheathCode, QSet<int>& routePkids)
{
    // Adds to routePkids without clearing it, so a caller can gather the routes of several cables
    // in one set. A failed query returns 0 and leaves the set as it was, the same answer as for a
    // cable without live links.
    DbLocker locker(m_work);
    QVariantList pkids;
    if (!lifecycle::column(m_db,
                           QStringLiteral("select t.pkid from tratte_sheath l join tratte_ln t on t.code=l.code_tratta "
                                          "and t.source<>3 where l.code_sheath=? and l.source<>3"),
                           {sheathCode}, "RecordsModel::getTratteCavo", pkids))
        return 0;
    for (const QVariant& pkid : pkids)
        routePkids.insert(pkid.toInt());
    // Counts the rows read, not the growth of the set: a cable linked twice to the same route
    // returns 2 while the set gains at most one pkid.
    return pkids.size();
}

// Looks the cable up by code and adds two figures from its live links: how many there are, and the
// summed lun_tratto_cm of their routes. Two links to routes of 1200 and 800 cm give num_tratte 2
// and len_tratte 2000. A link whose route has no live tratte_inf_ab row still counts in num_tratte
// but adds nothing to len_tratte, and without links the coalesce makes the sum 0 instead of null.
QVariantMap RecordsModel::getFormSheath(const QString& cavoCode, bool originalMode)
{
    DbLocker locker(m_work);
    QVariantMap form;
    // The code alone finds the row, also one marked deleted.
    const formrecord::Read read = formrecord::readRow(
        m_db,
        formrecord::tablesSql(
            QStringLiteral("select s.pkid,s.code,s.source,s.created,s.notes,s.fk_sheath_id,s.shp_id,s.label,"
                           "s.lun_cavo,s.posato,s.fk_man_bh,"
                           "(select count(*) from %1 l where l.code_sheath=s.code and l.source<>3) as num_tratte,"
                           "(select coalesce(sum(i.lun_tratto_cm),0) from %1 l join %3 i on "
                           "i.code_tratta=l.code_tratta and i.source<>3 where l.code_sheath=s.code and "
                           "l.source<>3) as len_tratte from %2 s where s.code=?"),
            {QStringLiteral("tratte_sheath"), QStringLiteral("sheath"), QStringLiteral("tratte_inf_ab")},
            originalMode),
        cavoCode, "RecordsModel::getFormSheath", form);
    // Anything but Found ends here, so the caller must test rec_found before using another key:
    // the map then holds nothing else.
    if (read != formrecord::Read::Found)
        return {{QStringLiteral("rec_found"), false}};
    form.insert(QStringLiteral("rec_found"), true);
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    // lun_cavo and fk_sheath_id are not converted here, so they keep what the query gave.
    // getFormSheathList does convert fk_sheath_id, so the two results can differ in type for the
    // same cable.
    formrecord::toInts(form, {"pkid", "source", "created", "posato", "fk_man_bh", "num_tratte", "len_tratte"});
    return form;
}

// Translates the pkid to a code and hands over to getFormSheath, so both entries give the same
// form and the same rec_found answer.
QVariantMap RecordsModel::getFormSheathId(int cavoPkid, bool originalMode)
{
    QString code;
    {
        // The inner block drops the lock before getFormSheath takes its own. The code lookup and
        // the reading of the form are therefore two separate locked steps, and the row can change
        // between them.
        DbLocker locker(m_work);
        code = getNttCodeNoLock(201, cavoPkid);
    }
    return getFormSheath(code, originalMode);
}

// Returns every live cable, also those without a link to the given route; the route only splits
// the link counts. For a cable linked twice to R1 and once to R2, asking for R1 gives link_questa
// 2 and link_altre 1. A link with a null code_tratta falls in neither count, since both
// comparisons with null fail.
QVariantList RecordsModel::getFormSheathList(const QString& trattaLnCode, bool originalMode)
{
    const char* caller = "RecordsModel::getFormSheathList";
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    // The route code is bound twice because the query has two placeholders: the first serves the
    // count of other routes, the second that of this one. The table list must follow the %1 and %2
    // of this query, which stand the other way round than in getFormSheath.
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(
            QStringLiteral("select s.pkid,s.code,s.source,s.created,s.notes,s.lun_cavo,s.label,s.fk_sheath_id,"
                           "(select count(*) from %2 l where l.code_sheath=s.code and l.source<>3 and "
                           "l.code_tratta<>?) as link_altre,"
                           "(select count(*) from %2 l where l.code_sheath=s.code and l.source<>3 and "
                           "l.code_tratta=?) as link_questa from %1 s where s.source<>3"),
            {QStringLiteral("sheath"), QStringLiteral("tratte_sheath")}, originalMode),
        {trattaLnCode, trattaLnCode}, caller, rows);
    QVariantList list;
    // The rows are taken by reference because they are converted in place before being copied to
    // the list.
    for (QVariantMap& row : rows) {
        formrecord::toInts(row, {"pkid", "source", "created", "fk_sheath_id", "link_altre", "link_questa"});
        row.insert(QStringLiteral("code"), row.value(QStringLiteral("code")).toString());
        row.insert(QStringLiteral("d_fk_sheath_id"),
                   decoValue(QStringLiteral("idsheath_id"), row.value(QStringLiteral("fk_sheath_id")).toInt(),
                             QStringLiteral("ND")));
        list << row;
    }
    return list;
}

// Writes the editable columns of the row found by pkid. The code is left out on purpose of the
// column list's scope: the link and slack rows refer to the cable by it. shp_id and label become
// NULL when their keys are missing, so the caller must pass the complete form and not just the
// changed fields.
bool RecordsModel::setFormSheath(const QVariantMap& toSave)
{
    formrecord::Update update;
    update.caller = "RecordsModel::setFormSheath";
    update.table = QStringLiteral("sheath");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes");
    update.values << formrecord::textOrNull(toSave, QStringLiteral("notes"));
    appendAsGiven(update, toSave, {"fk_sheath_id", "lun_cavo", "posato", "fk_man_bh"});
    update.columns << QStringLiteral("shp_id") << QStringLiteral("label");
    update.values << nullOrText(toSave, QStringLiteral("shp_id")) << nullOrText(toSave, QStringLiteral("label"));
    // Both callbacks are null: unlike the setters for links and slack rows, this one queues no
    // route or node itself and just asks for the routes to be reloaded.
    return formrecord::write(*this, update, nullptr, nullptr, formrecord::Reload::Routes);
}

// Both the link and its cable must be live. A live link to a cable marked deleted is dropped by
// the join and gives the same empty map as a missing link; there is no rec_found key here.
QVariantMap RecordsModel::getFormTratteSheath(const QString& trattaLnCode, const QString& cavoCode, bool originalMode)
{
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(
            QStringLiteral("select l.pkid,l.code,l.source,l.created,l.notes,l.code_tratta,l.code_sheath,"
                           "l.fk_sheath_posato,s.lun_cavo,s.label,s.fk_sheath_id,s.pkid as pkid_steath "
                           "from %1 l join %2 s on s.code=l.code_sheath and s.source<>3 "
                           "where l.code_tratta=? and l.code_sheath=? and l.source<>3"),
            {QStringLiteral("tratte_sheath"), QStringLiteral("sheath")}, originalMode),
        {trattaLnCode, cavoCode}, "RecordsModel::getFormTratteSheath", rows);
    if (rows.isEmpty())
        return QVariantMap();
    // If the pair has more than one live link, the last row read becomes the form.
    QVariantMap form = rows.last();
    // pkid is that of the link, pkid_steath that of the cable. The alias is spelled this way in
    // the query, so the key here and in the callers has to match it.
    formrecord::toInts(form, {"pkid", "source", "created", "fk_sheath_id", "pkid_steath", "fk_sheath_posato"});
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    form.insert(QStringLiteral("d_fk_sheath_id"),
                decoValue(QStringLiteral("idsheath_id"), form.value(QStringLiteral("fk_sheath_id")).toInt(),
                          QStringLiteral("ND")));
    return form;
}

// Saves the link's own columns, with pkid naming the link row. The lun_cavo, label and
// fk_sheath_id that getFormTratteSheath returns belong to the cable and are not written here;
// setFormSheath stores them.
bool RecordsModel::setFormTratteSheath(const QVariantMap& toSave)
{
    formrecord::Update update;
    update.caller = "RecordsModel::setFormTratteSheath";
    update.table = QStringLiteral("tratte_sheath");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes") << QStringLiteral("fk_sheath_posato");
    update.values << formrecord::textOrNull(toSave, QStringLiteral("notes"))
                  << formrecord::asGiven(toSave, QStringLiteral("fk_sheath_posato"));
    // The route comes from the form and is not read back from the link, so code_tratta must be
    // present and be the link's own, or the wrong route is queued. The callback holds its own copy
    // of it.
    const QString route = toSave.value(QStringLiteral("code_tratta")).toString();
    return formrecord::write(
        *this, update, nullptr, [this, route] { m_cacheHolder.appendNodo(CacheHolder::QueueTrattaModi, route, false); },
        formrecord::Reload::Routes);
}

// --- slack of sheaths in nodes

QVariantMap RecordsModel::getFormNodiSheath(const QString& nodoSheathCode, bool originalMode)
{
    // The argument is the code of the slack row itself, not of the node or the cable. As with the
    // links, a row whose cable is marked deleted is not returned.
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(
            QStringLiteral("select n.pkid,n.code,n.source,n.created,n.notes,n.code_node,n.code_rete,n.code_sheath,"
                           "n.scorta_cm,n.fk_scorta_tipo,n.fk_scorta_posa,n.salita_cm,s.pkid as pkid_sheath "
                           "from %1 n join %2 s on s.code=n.code_sheath and s.source<>3 "
                           "where n.code=? and n.source<>3"),
            {QStringLiteral("nodi_sheath"), QStringLiteral("sheath")}, originalMode),
        {nodoSheathCode}, "RecordsModel::getFormNodiSheath", rows);
    if (rows.isEmpty())
        return QVariantMap();
    QVariantMap form = rows.last();
    formrecord::toInts(form, {"pkid", "source", "created", "scorta_cm", "fk_scorta_tipo", "fk_scorta_posa",
                              "salita_cm", "pkid_sheath"});
    form.insert(QStringLiteral("code"), form.value(QStringLiteral("code")).toString());
    return form;
}

bool RecordsModel::setNodiSheath(const QVariantMap& toSave)
{
    formrecord::Update update;
    update.caller = "RecordsModel::setNodiSheath";
    update.table = QStringLiteral("nodi_sheath");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes");
    update.values << formrecord::textOrNull(toSave, QStringLiteral("notes"));
    // These references go through nullOrText, so a form lacking one of the keys clears that
    // reference in the row. The caller has to send back the codes even when they did not change.
    for (const char* column : {"code_node", "code_rete", "code_sheath"}) {
        update.columns << QLatin1String(column);
        update.values << nullOrText(toSave, QLatin1String(column));
    }
    appendAsGiven(update, toSave, {"scorta_cm", "fk_scorta_tipo", "fk_scorta_posa", "salita_cm"});
    const QString node = toSave.value(QStringLiteral("code_node")).toString();
    // Shared by the two callbacks through a reference to this local variable, so both have to run
    // before write returns. Neither may be stored for later.
    bool updated = false;
    return formrecord::write(
        *this, update,
        [&updated] {
            updated = true;
            return true;
        },
        [this, node, &updated] {
            // The follow-up does not take for granted that the first callback ran: without the
            // flag a node could be queued for a save that updated nothing.
            if (updated)
                m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, node, false);
        },
        formrecord::Reload::Nodes);
}

namespace {

// The nodes of the slack rows that a removal will touch, whatever their state, queued for
// the node counters.
bool queueSlackNodes(QSqlDatabase& db, CacheHolder& cache, const char* column, const QString& value,
                     const char* caller)
{
    // Has to run before the rows are removed, because a purged row can no longer tell its node.
    // The distinct means that a node with three matching rows is queued once.
    QVariantList nodes;
    // The column name is put into the SQL text, since a name cannot be bound, and must therefore
    // be a literal from the code, as in the calls below. The value is bound. Nothing is queued
    // when the query fails.
    if (!lifecycle::column(db,
                           QStringLiteral("select distinct code_node from nodi_sheath where %1=?")
                               .arg(QLatin1String(column)),
                           {value}, caller, nodes))
        return false;
    for (const QVariant& node : nodes)
        cache.appendNodo(CacheHolder::QueueNodoModi, node.toString(), false);
    return true;
}

} // namespace

// Each removal marks the live rows of its condition and purges the marked rows made here.
// The node-wise ones refresh that node; the code- and sheath-wise ones every queued node.
bool RecordsModel::remNodoSheath(const QString& cavoCode, const QString& nodoCode)
{
    const char* caller = "RecordsModel::remNodoSheath";
    DbLocker locker(m_work);
    // Refused before the scope is opened, so there is nothing to finish on this path.
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    // Declared after the locker, so it is destroyed first: whatever the scope still does at its
    // end happens under the lock.
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_nodo_sheath");
    const bool ok = op.begin()
        && softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code_sheath", cavoCode}, {"code_node", nodoCode}}, caller,
                          &m_scopeJournal);
    // The node is known from the argument, so it needs no query and can be queued after the
    // removal. It must still come before finish, which refreshes the queued nodes.
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoCode, false);
    return op.finish(ok);
}

bool RecordsModel::remNodoSheathNode(const QString& nodoCode)
{
    const char* caller = "RecordsModel::remNodoSheathNode";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_nodo_sheath");
    // With the node as the sole condition this covers its slack rows for every cable and every
    // code_rete.
    const bool ok = op.begin()
        && softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code_node", nodoCode}}, caller, &m_scopeJournal);
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoCode, false);
    return op.finish(ok);
}

bool RecordsModel::remNodoSheathRete(const QString& nodoCode, const QString& reteCode)
{
    const char* caller = "RecordsModel::remNodoSheathRete";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_nodo_sheath");
    // Limits the removal to the node's slack rows of one code_rete; rows of the same node under
    // another one stay.
    const bool ok = op.begin()
        && softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code_node", nodoCode}, {"code_rete", reteCode}}, caller,
                          &m_scopeJournal);
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueNodoModi, nodoCode, false);
    return op.finish(ok);
}

bool RecordsModel::remNodoSheathCode(const QString& nodoSheathCode)
{
    const char* caller = "RecordsModel::remNodoSheathCode";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_nodo_sheath");
    // The caller gives just the slack row's code, so its node has to be looked up, and before the
    // removal. The chain stops at the first failure: if the node cannot be read, no row is marked.
    const bool ok = op.begin() && queueSlackNodes(m_db, m_cacheHolder, "code", nodoSheathCode, caller)
        && softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code", nodoSheathCode}}, caller, &m_scopeJournal);
    return op.finish(ok);
}

bool RecordsModel::remNodoSheathSheath(const QString& sheathCode)
{
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, "RecordsModel::remNodoSheathSheath"))
        return false;
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_nodo_sheath");
    // finish is called only after a successful begin, while the other removals pass it a false
    // result when begin fails.
    return op.begin() && op.finish(remNodoSheathSheathNoLock(sheathCode));
}

// Also the last step of the sheath deletion, inside its lock and write scope; the queued
// nodes are refreshed by the operation's scope.
bool RecordsModel::remNodoSheathSheathNoLock(const QString& sheathCode)
{
    // Names the public method, so messages read the same whether the call comes from there or from
    // the deletion of the cable.
    const char* caller = "RecordsModel::remNodoSheathSheath";
    return queueSlackNodes(m_db, m_cacheHolder, "code_sheath", sheathCode, caller)
        && softDeleteRows(m_db, QStringLiteral("nodi_sheath"), {{"code_sheath", sheathCode}}, caller,
                          &m_scopeJournal);
}
