// The registry of persons and firms that administer buildings, and its links to nodes.
#include "edimodel.h"
#include "recordsmodel.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"
#include "softdelete.h"

#include <QDebug>

namespace {

// The five text fields of an entry, in statement order; name and address upper-cased.
struct Field
{
    const char* key;
    bool upper;
};
constexpr Field kFields[] = {{"denom", true}, {"email", false}, {"telefono", false}, {"indirizzo", true}, {"notes", false}};

} // namespace

QVariantMap EdiModel::getFormAnagrafica(int anagraficaPkid)
{
    DbLocker locker(this);
    QVariantMap rec{{"pkid", 0}, {"code", 0}, {"source", 1}};
    for (const Field& f : kFields)
        rec[QLatin1String(f.key)] = QString("");
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid,code,notes,denom,email,telefono,indirizzo,source from anagrafica where pkid=?"));
    q.addBindValue(anagraficaPkid);
    if (q.exec() && q.next()) {
        rec[QStringLiteral("pkid")] = q.value(0).toInt();
        rec[QStringLiteral("code")] = q.value(1).toString();
        rec[QStringLiteral("source")] = q.value(7).toInt();
        for (const Field& f : kFields)
            rec[QLatin1String(f.key)] = q.value(QLatin1String(f.key)).toString();
    }
    checkQueryError(QStringLiteral("EdiModel::getFormAnagrafica"), q, true);
    return rec;
}

QString EdiModel::setFormAnagrafica(QVariantMap toSave)
{
    const int pkid = toSave.value(QStringLiteral("pkid")).toInt();
    if (pkid <= 0)
        return createFormAnagrafica(toSave);
    DbLocker locker(this);
    QVariantList values;
    for (const Field& f : kFields)
        values << bindFormText(toSave, QLatin1String(f.key), f.upper);
    values << pkid;
    int changed = 0;
    const bool ok = lifecycle::exec(m_db,
                                    QStringLiteral("update anagrafica set id_master=null, dt_local=datetime('now'), %1, "
                                                   "denom=?, email=?, telefono=?, indirizzo=?, notes=? "
                                                   "where pkid=? and source!=3")
                                        .arg(QLatin1String(lifecycle::kChangeSource)),
                                    values, "EdiModel::setFormAnagrafica", &changed);
    return ok && changed > 0 ? toSave.value(QStringLiteral("code")).toString() : QString();
}

QString EdiModel::createFormAnagrafica(QVariantMap toSave)
{
    DbLocker locker(this);
    const QString code = suggestNewCode(QStringLiteral("anagrafica"), QStringLiteral("A"));
    if (code.isEmpty())
        return QString();
    QVariantList values;
    for (const Field& f : kFields)
        appendFormText(values, toSave, QLatin1String(f.key), f.upper);
    return addRecord(QStringLiteral("insert into anagrafica (dt_local,code,source,created,denom,email,telefono,indirizzo,"
                                    "notes) values (datetime('now'),?,?,?,?,?,?,?,?)"),
                     QStringLiteral("anagrafica"), NttSpatialIndex::noTree, code, values)
        ? code
        : QString();
}

bool EdiModel::deleteAnagrafica(int anagPkid, bool onlyLink)
{
    const char* caller = "EdiModel::deleteAnagrafica";
    DbLocker locker(this);
    OperationScope op(*this, "delete_anagrafica");
    if (!op.begin())
        return false;
    const QString code = getNttCodeTblNoLock(QStringLiteral("anagrafica"), anagPkid);
    QVariantList nodes;
    bool ok = lifecycle::column(m_db,
                                QStringLiteral("select distinct code_ntt from anagrafica_nodi where code_anagrafica=? and source!=3"),
                                {code}, caller, nodes);
    for (const QVariant& node : qAsConst(nodes))
        m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, node.toString(), false);
    ok = ok && softDeleteRows(m_db, QStringLiteral("anagrafica_nodi"), {{"code_anagrafica", code}}, caller, &m_scopeJournal)
        && (onlyLink || softDeleteRows(m_db, QStringLiteral("anagrafica"), {{"pkid", anagPkid}}, caller, &m_scopeJournal));
    return op.finish(ok);
}

bool EdiModel::hasLinkAnagraficaNodi(QString codeNode, QString codeAnagrafica)
{
    DbLocker locker(this);
    return lifecycle::value(m_db,
                            QStringLiteral("select count(*) from anagrafica_nodi where code_ntt=? and code_anagrafica=? "
                                           "and source!=3"),
                            {codeNode, codeAnagrafica}, "EdiModel::hasLinkAnagraficaNodi")
               .toInt()
        > 0;
}

bool EdiModel::linkAnagraficaNodi(QString codeNode, QString codeAnagrafica)
{
    bool ok;
    {
        DbLocker locker(this);
        const char* caller = "EdiModel::linkAnagraficaNodi";
        if (!lifecycle::liveParent(m_db, "nodi_pt", "code", codeNode, caller)
            || !lifecycle::liveParent(m_db, "anagrafica", "code", codeAnagrafica, caller))
            return false;
        OperationScope op(*this, "link_anagrafica_nodi");
        const QString code = op.begin() ? suggestNewCode(QStringLiteral("anagrafica_nodi"), QStringLiteral("A")) : QString();
        ok = !code.isEmpty()
            && addRecord(QStringLiteral("insert into anagrafica_nodi (dt_local,code,source,created,code_anagrafica,code_ntt) "
                                        "values (datetime('now'),?,?,?,?,?)"),
                         QStringLiteral("anagrafica_nodi"), NttSpatialIndex::noTree, code, {codeAnagrafica, codeNode});
        if (ok)
            m_cacheHolder.appendNodo(CacheHolder::QueueAnagNodi, codeNode, false);
        ok = op.finish(ok);
    }
    records().noteReload(ReloadNotice::Nodes);
    emit mapNeedRelead();
    return ok;
}
