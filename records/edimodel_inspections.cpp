// Acceptance inspections of nodes and routes: one record per object, coded as the object.
#include "edimodel.h" // the form value rules
#include "recordsmodel.h"
#include "savepoint.h"
#include "lifecyclesql.h"

#include <QDateTime>
#include <QDebug>

namespace {

// Reads, saves, creates and deletes the inspection rows of two tables, one for nodes and one for
// routes, addressed by the code of the inspected object. The table name comes from the caller and
// is pasted into the SQL text, so each entry point first checks it against the two known names.
// The public methods take the work lock, and the NoLock variants do the SQL for callers already
// holding it. Deletion marks a row with source 3 before any physical removal, and saving skips
// rows so marked.
bool inspectionTable(const QString& tname)
{
    return tname == QLatin1String("zaruruza_nodi") || tname == QLatin1String("zaruruza_tratte");
}

} // namespace

QVariantMap RecordsModel::getFormZaruruza(const QString& nodeCode, const QString& tname)
{
    if (!inspectionTable(tname))
        return {};
    DbLocker locker(m_work);
    return getFormZaruruzaNoLock(nodeCode, tname);
}

// The result has three shapes: rec_found true with the fields, rec_found false when no row has the
// code, and no rec_found at all when the table is refused or the query fails. Rows with source 3
// are not filtered out, so a caller that cares must look at source.
QVariantMap RecordsModel::getFormZaruruzaNoLock(const QString& nodeCode, const QString& tname)
{
    QVariantMap form;
    if (!inspectionTable(tname))
        return form;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("select pkid,code,source,created,notes,fl_zaruruza,fl_da_coll,fl_anomalia from %1 "
                             "where code=?")
                  .arg(tname));
    q.bindValue(0, nodeCode);
    if (q.exec() && q.next()) {
        form.insert(QStringLiteral("rec_found"), true);
        form.insert(QStringLiteral("pkid"), q.value(0).toInt());
        form.insert(QStringLiteral("code"), q.value(1).toString());
        form.insert(QStringLiteral("source"), q.value(2).toInt());
        form.insert(QStringLiteral("created"), q.value(3).toInt());
        // Notes and the three flags stay raw variants, so a NULL in the database remains
        // distinguishable from 0 or an empty text.
        form.insert(QStringLiteral("notes"), q.value(4));
        form.insert(QStringLiteral("fl_zaruruza"), q.value(5));
        form.insert(QStringLiteral("fl_da_coll"), q.value(6));
        form.insert(QStringLiteral("fl_anomalia"), q.value(7));
    } else if (!q.lastError().isValid()) {
        form.insert(QStringLiteral("rec_found"), false);
    }
    if (q.lastError().isValid())
        qDebug() << "RecordsModel::getFormZaruruza" << "Db error:" << q.lastError().text();
    return form;
}

bool RecordsModel::setFormZaruruza(const QVariantMap& toSave, const QString& tname)
{
    if (!inspectionTable(tname))
        return false;
    bool ok;
    {
        DbLocker locker(m_work);
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // A missing or null key is bound as a null integer, which stores NULL; an explicit 0 is
        // stored as 0. An unset flag therefore survives a load and save unchanged.
        const auto mark = [&](const char* key) {
            const QVariant v = toSave.value(QLatin1String(key));
            return v.isValid() && !v.isNull() ? QVariant(v.toInt()) : QVariant(QVariant::Int);
        };
        int changed = 0;
        // Only a live record is saved: a deleted one stays deleted.
        ok = lifecycle::exec(m_db,
                             QStringLiteral("update %1 set id_master=null, %2, dt_local=?, notes=?, fl_zaruruza=?, "
                                            "fl_da_coll=?, fl_anomalia=? where pkid=? and source!=3")
                                 .arg(tname, QLatin1String(lifecycle::kChangeSource)),
                             {now, EdiModel::bindFormText(toSave, QStringLiteral("notes"), false), mark("fl_zaruruza"),
                              mark("fl_da_coll"), mark("fl_anomalia"), toSave.value(QStringLiteral("pkid")).toInt()},
                             "RecordsModel::setFormZaruruza", &changed);
        // An UPDATE that matches no row is not an SQL error, so the count decides: an unknown pkid
        // or a row with source 3 gives 0 and the save reports false.
        ok = ok && changed == 1;
    }
    // Sent after the block has released the lock, and also when the save failed.
    noteReload(tname == QLatin1String("zaruruza_nodi") ? ReloadNotice::Nodes : ReloadNotice::Routes);
    mapChanged();
    return ok;
}

bool RecordsModel::createZaruruza(const QString& codeNode, const QString& tname, int fl_da_coll, int fl_zaruruza,
                                  int fl_anomalia, const QString& notes)
{
    if (!inspectionTable(tname))
        return false;
    bool ok;
    {
        // One lock spans the parent check and the insert, so no other holder of it can delete the
        // object in between.
        DbLocker locker(m_work);
        // The inspection takes its object's code: the object must be live.
        if (!lifecycle::liveParent(m_db, tname == QLatin1String("zaruruza_nodi") ? "nodi_pt" : "tratte_ln", "code", codeNode,
                                   "RecordsModel::createZaruruza"))
            return false;
        // The list fills the last four placeholders, in column order; the code travels separately.
        ok = addRecord(QStringLiteral("INSERT INTO %1(dt_local,code,source,created,notes,fl_zaruruza,fl_da_coll,"
                                      "fl_anomalia) VALUES (datetime('now'),?,?,?,?,?,?,?)")
                           .arg(tname),
                       tname, codeNode, {notes, fl_zaruruza, fl_da_coll, fl_anomalia});
    }
    noteReload(tname == QLatin1String("zaruruza_nodi") ? ReloadNotice::Nodes : ReloadNotice::Routes);
    mapChanged();
    return ok;
}

bool RecordsModel::deleteZaruruza(const QString& tname, const QString& codeNtt)
{
    if (!inspectionTable(tname))
        return false;
    DbLocker locker(m_work);
    Savepoint scope(m_db, "delete_zaruruza", &m_scopeJournal);
    // The chain stops at the first failure, so the savepoint is released only after a successful
    // delete. Being declared after the locker, it is also destroyed before the lock is let go.
    return scope.begin() && deleteZaruruzaNoLock(tname, codeNtt) && scope.release();
}

bool RecordsModel::deleteZaruruzaNoLock(const QString& tname, const QString& codeNtt)
{
    const char* caller = "RecordsModel::deleteZaruruza";
    if (!inspectionTable(tname))
        return false;
    // Rows already at source 3 are skipped and keep their earlier dt_local.
    bool ok = lifecycle::exec(
        m_db,
        QStringLiteral("update %1 set source=3,dt_local=datetime('now'),id_master=null where source != 3 and code=?").arg(tname),
        {codeNtt}, caller);
    // Both tables: a record never sent goes at once, whichever table was named.
    for (const char* table : {"zaruruza_nodi", "zaruruza_tratte"}) {
        // When purgeLater returns true the physical delete is not run here. Otherwise it covers
        // the whole table, not just this code: a row with created=1 disappears, while one with
        // created=0 stays, marked with source 3.
        if (ok && !m_scopeJournal.purgeLater(QLatin1String(table)))
            ok = lifecycle::exec(m_db, QStringLiteral("delete from %1 where source=3 and created=1").arg(QLatin1String(table)),
                                 {}, caller);
    }
    return ok;
}
