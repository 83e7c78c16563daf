// The registry of persons and firms that administer buildings, and its links to nodes.
#include "edimodel.h" // the form value rules
#include "recordsmodel.h"
#include "cacheholder.h"
#include "dbase.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"
#include "softdelete.h"

#include <QDebug>

namespace {

// The five text fields of an entry, in statement order; name and address upper-cased.
struct Field
{
    // The key serves twice: as the key in the form map and as the column name in
    // getFormAnagrafica, so a renamed column must be renamed here and in the statements together.
    const char* key;
    bool upper;
};
// The loops below bind values in this order, and the insert and update statements list their
// placeholders in the same order. Moving an entry here without moving its column would write, say,
// the email into telefono without any SQL error.
constexpr Field kFields[] = {{"denom", true}, {"email", false}, {"telefono", false}, {"indirizzo", true}, {"notes", false}};

} // namespace

// An unknown pkid yields the blank form: pkid 0, source 1 and empty texts. Passed on to
// setFormAnagrafica, that pkid 0 leads to a new entry. A row at source 3 is still read, although
// the update there refuses it.
QVariantMap RecordsModel::getFormAnagrafica(int anagraficaPkid)
{
    DbLocker locker(m_work);
    QVariantMap rec{{"pkid", 0}, {"code", 0}, {"source", 1}};
    for (const Field& f : kFields)
        rec[QLatin1String(f.key)] = QString("");
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid,code,notes,denom,email,telefono,indirizzo,source from anagrafica where pkid=?"));
    q.addBindValue(anagraficaPkid);
    // Positions follow the select list, where pkid is 0, code is 1 and source is 7. The text
    // fields are fetched by name, and a NULL among them becomes an empty string.
    if (q.exec() && q.next()) {
        rec[QStringLiteral("pkid")] = q.value(0).toInt();
        rec[QStringLiteral("code")] = q.value(1).toString();
        rec[QStringLiteral("source")] = q.value(7).toInt();
        for (const Field& f : kFields)
            rec[QLatin1String(f.key)] = q.value(QLatin1String(f.key)).toString();
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getFormAnagrafica"), q, true);
    return rec;
}

// Returns the entry's code on success and an empty string otherwise. On an update the code comes
// from the form and is not read back from the row, so the form must carry it.
QString RecordsModel::setFormAnagrafica(const QVariantMap& toSave)
{
    const int pkid = toSave.value(QStringLiteral("pkid")).toInt();
    // A missing or unreadable pkid converts to 0 and so also ends in an insert. The choice is made
    // before the lock, as createFormAnagrafica takes its own.
    if (pkid <= 0)
        return createFormAnagrafica(toSave);
    DbLocker locker(m_work);
    QVariantList values;
    for (const Field& f : kFields)
        values << EdiModel::bindFormText(toSave, QLatin1String(f.key), f.upper);
    // The pkid goes last because it fills the placeholder in the where clause, after the five
    // field values.
    values << pkid;
    int changed = 0;
    const bool ok = lifecycle::exec(m_db,
                                    QStringLiteral("update anagrafica set id_master=null, dt_local=datetime('now'), %1, "
                                                   "denom=?, email=?, telefono=?, indirizzo=?, notes=? "
                                                   "where pkid=? and source!=3")
                                        .arg(QLatin1String(lifecycle::kChangeSource)),
                                    values, "RecordsModel::setFormAnagrafica", &changed);
    // A statement that runs but matches no row, for an unknown pkid or a row at source 3, leaves
    // changed at 0 and counts as not saved.
    return ok && changed > 0 ? toSave.value(QStringLiteral("code")).toString() : QString();
}

QString RecordsModel::createFormAnagrafica(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    const QString code = suggestNewCode(QStringLiteral("anagrafica"), QStringLiteral("A"));
    if (code.isEmpty())
        return QString();
    QVariantList values;
    for (const Field& f : kFields)
        EdiModel::appendFormText(values, toSave, QLatin1String(f.key), f.upper);
    // The statement has eight placeholders and values holds five, so addRecord has to supply code,
    // source and created ahead of them.
    return addRecord(QStringLiteral("insert into anagrafica (dt_local,code,source,created,denom,email,telefono,indirizzo,"
                                    "notes) values (datetime('now'),?,?,?,?,?,?,?,?)"),
                     QStringLiteral("anagrafica"), code, values)
        ? code
        : QString();
}

// With onlyLink the entry stays and its links to all nodes go; otherwise the entry goes too. Both
// steps share one operation, whose outcome is the return value.
bool RecordsModel::deleteAnagrafica(int anagPkid, bool onlyLink)
{
    const char* caller = "RecordsModel::deleteAnagrafica";
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_anagrafica");
    if (!op.begin())
        return false;
    const QString code =
        lifecycle::value(m_db, QStringLiteral("select code from anagrafica where pkid=?"), {anagPkid}, caller).toString();
    // The linked nodes are collected and queued before the links are deleted, while the query can
    // still find them as live.
    QVariantList nodes;
    bool ok = lifecycle::column(m_db,
                                QStringLiteral("select distinct code_ntt from anagrafica_nodi where code_anagrafica=? and source!=3"),
                                {code}, caller, nodes);
    for (const QVariant& node : qAsConst(nodes))
        m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, node.toString(), false);
    // The links go first, and a failure there skips the entry, so finish receives false.
    ok = ok && softDeleteRows(m_db, QStringLiteral("anagrafica_nodi"), {{"code_anagrafica", code}}, caller, &m_scopeJournal)
        && (onlyLink || softDeleteRows(m_db, QStringLiteral("anagrafica"), {{"pkid", anagPkid}}, caller, &m_scopeJournal));
    return op.finish(ok);
}

bool RecordsModel::hasLinkAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica)
{
    DbLocker locker(m_work);
    return lifecycle::value(m_db,
                            QStringLiteral("select count(*) from anagrafica_nodi where code_ntt=? and code_anagrafica=? "
                                           "and source!=3"),
                            {codeNode, codeAnagrafica}, "RecordsModel::hasLinkAnagraficaNodi")
               .toInt()
        > 0;
}

bool RecordsModel::linkAnagraficaNodi(const QString& codeNode, const QString& codeAnagrafica)
{
    // The inner block releases the lock and closes the operation before the reload notice and the
    // map signal go out. The result therefore has to be declared outside it.
    bool ok;
    {
        DbLocker locker(m_work);
        const char* caller = "RecordsModel::linkAnagraficaNodi";
        // Both ends must be live before a link is made. This is checked before the operation
        // opens, so a refusal returns with nothing to undo and without a reload.
        if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNode, caller)
            || !lifecycle::liveParent(m_db, "anagrafica", "code", codeAnagrafica, caller))
            return false;
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "link_anagrafica_nodi");
        // A failed begin gives an empty code, just as a failed suggestion does, so the single test
        // below covers both.
        const QString code = op.begin() ? suggestNewCode(QStringLiteral("anagrafica_nodi"), QStringLiteral("A")) : QString();
        ok = !code.isEmpty()
            && addRecord(QStringLiteral("insert into anagrafica_nodi (dt_local,code,source,created,code_anagrafica,code_ntt) "
                                        "values (datetime('now'),?,?,?,?,?)"),
                         QStringLiteral("anagrafica_nodi"), code, {codeAnagrafica, codeNode});
        if (ok)
            m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, codeNode, false);
        ok = op.finish(ok);
    }
    noteReload(ReloadNotice::Nodes);
    mapChanged();
    return ok;
}
