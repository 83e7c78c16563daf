// The loaded project: its reference row, a new project, change flags and sync times.
#include "edimodel.h"
#include "logcategories.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Looks after the loaded project: its row in net_reference, its replacement by a new one, the
// question whether local work still waits to be sent, and the stored sync times. A new project
// replaces the old one inside a savepoint, and the members in memory follow only once that has
// been released. A row with id_master null or 0 counts as unsent, and markToUpdate puts a row back
// in that state. m_hasUpdates remembers the last answer: 0 for unknown, 1 for nothing to send, 2
// for something to send; only 2 spares a new count.
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";
// Stands in for a sync time that was never stored.
constexpr auto kEpoch = "1970-01-01 00:00:00";
constexpr auto kNotDefined = "Non definito";
// The group that collects the current session's work: fixed code, never sent.
constexpr auto kSessionGroupCode = "TMP";
constexpr auto kSessionGroupTitle = "SESSIONE CORRENTE";
// Goes into id_master. As it is neither null nor 0, hasUpdates does not count the session group as
// waiting to be sent.
constexpr int kSessionGroupNeverSent = -1;
// Holds "1" while the download is incomplete and empty text otherwise.
constexpr auto kDownloadIncompleteSetting = "dwn_incomplete";

// Emptied by a new project, in this order.
const char* const kProjectTables[] = {
    "nodi_inf", "nodi_inf_ab", "nodi_rete", "nodi_items", "nodi_pt", "tratte_cavo", "tratte_inf",
    "tratte_inf_ab", "tratte_ln", "tratte_tubi", "tratte_tubi_ab", "tubi_in_tratte", "collcavo", "sheath",
    "tratte_sheath", "nodi_sheath", "nodi_rete_ab",
    "nodi_inf_orig", "nodi_inf_ab_orig", "nodi_rete_orig", "nodi_items_orig", "nodi_pt_orig", "tratte_cavo_orig",
    "tratte_inf_orig", "tratte_inf_ab_orig", "tratte_ln_orig", "tratte_tubi_orig", "tratte_tubi_ab_orig",
    "tubi_in_tratte_orig", "collcavo_orig", "sheath_orig", "tratte_sheath_orig", "nodi_sheath_orig",
    "nodi_rete_ab_orig",
    "node_photos", "segment_photos", "terminazione", "terminazione_orig", "zaruruza_nodi", "zaruruza_tratte",
    "terminazione_drop", "terminazione_nodi", "planimetria", "civici", "grafo", "strade", "cno", "ripristini",
    "roe_civici", "roe_civici_orig", "ntt_gr_master", "ntt_gr_nodi", "ntt_gr_tratte", "doc_storage",
    "ntt_gr_permesso", "ntt_gr_doc", "anagrafica", "anagrafica_nodi", "varianti_ntts",
};

// Background layers to download again for a new project.
const char* const kLoadSourceSettings[] = {
    "load_source_cno", "load_source_grafo", "load_source_ripristini", "load_source_planimetria",
    "load_source_strade", "load_source_aree_marvesta",
};

// Tables whose rows without a server id are changes still to send.
const char* const kSentTables[] = {
    "nodi_pt", "nodi_inf", "nodi_inf_ab", "nodi_rete", "nodi_items", "tratte_ln", "tratte_inf", "tratte_inf_ab",
    "tratte_tubi", "tratte_tubi_ab", "tubi_in_tratte", "tratte_cavo", "collcavo", "terminazione", "zaruruza_nodi",
    "zaruruza_tratte", "roe_civici", "sheath", "tratte_sheath", "nodi_sheath", "nodi_rete_ab", "terminazione_drop",
    "terminazione_nodi", "ntt_gr_master", "ntt_gr_nodi", "ntt_gr_tratte", "doc_storage", "ntt_gr_permesso",
    "ntt_gr_doc", "anagrafica", "anagrafica_nodi",
};

// Gives a typed null, which is bound as SQL NULL, in place of a value that counts as not given.
QVariant nullIf(bool isNull, const QVariant& value, QVariant::Type type)
{
    return isNull ? QVariant(type) : value;
}

// Empties the project's tables and its reference row; false at the first failed deletion.
bool emptyProjectTables(QSqlQuery& q)
{
    // Stops at the first failure and leaves its error in q for the caller to log. Tables already
    // emptied come back only through the caller's savepoint.
    for (const char* table : kProjectTables) {
        if (!q.exec(QStringLiteral("delete from %1").arg(QLatin1String(table))))
            return false;
    }
    return q.exec(QStringLiteral("delete from net_reference"));
}

// The new project's reference row, its values in the statement's column order.
bool insertReferenceRow(QSqlQuery& q, const QVariantList& values)
{
    q.prepare(QStringLiteral("INSERT INTO net_reference (pkid,code,descr,dt_load,workmode,editmode,status,ext_id,"
                             "id_prov,istatc,formato,code_vari) VALUES (:1,:2,:3,:4,:5,:6,:7,:8,:9,:10,:11,:12)"));
    // Values are bound by position, so the list must hold all twelve in the column order above:
    // the pkid at 0 goes to :1, and code_vari at 11 to :12.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

// One count(*) query: -1 when it failed or gave no row.
int countRows(QSqlQuery& q, const QString& sql)
{
    // -1 keeps a failure apart from a true count of 0, so hasUpdates can stop instead of taking
    // the table as fully sent.
    if (!q.exec(sql) || !q.next())
        return -1;
    const int n = q.value(0).toInt();
    // Closes the result so that the same query object can run the next count.
    q.finish();
    return n;
}

} // namespace

QVariantMap EdiModel::describeCurrentProject()
{
    QVariantMap out;
    // Declared outside the locked block because the work mode is derived from it after the lock is
    // given back. Without a reference row it stays 0, which gives work mode 7 for that
    // application.
    int format = 0;
    {
        DbLocker locker(this);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("select descr,workmode,status,has_updates,editmode,new_history,ext_id,formato,"
                                  "code_vari from net_reference"))
            && q.next()) {
            out.insert(QStringLiteral("found"), true);
            out.insert(QStringLiteral("descr"), q.value(0).toString());
            out.insert(QStringLiteral("workmode"), q.value(1).toInt());
            out.insert(QStringLiteral("status"), q.value(2).toInt());
            out.insert(QStringLiteral("has_updates"), q.value(3).toInt());
            out.insert(QStringLiteral("editmode"), q.value(4).toInt());
            out.insert(QStringLiteral("new_history"), q.value(5).toInt());
            out.insert(QStringLiteral("ext_id"), q.value(6).toInt());
            format = q.value(7).toInt();
            out.insert(QStringLiteral("code_vari"), q.value(8).toString());
        } else {
            // Fills the same keys as the branch above with neutral values, so a page can read them
            // without testing for each one; found tells the two cases apart.
            out.insert(QStringLiteral("found"), false);
            out.insert(QStringLiteral("descr"), QString::fromUtf8(kNotDefined));
            for (const char* key : {"workmode", "status", "has_updates", "editmode", "new_history", "ext_id"})
                out.insert(QLatin1String(key), 0);
            out.insert(QStringLiteral("code_vari"), QString());
        }
        checkQueryError(QStringLiteral("EdiModel::describeCurrentProject"), q, true);
    }
    // This application shows the project's format as its work mode.
    if (m_appCode == QLatin1String("KVCOLL"))
        out.insert(QStringLiteral("workmode"), format != 0 ? 6 : 7);
    return out;
}

bool EdiModel::changeProjectStatus(QString descr, int newStatus, bool cameFromServer, int newHistory, int ext_id,
                                   int id_prov, QString istatc)
{
    DbLocker locker(this);
    QSqlQuery q(m_db);
    // A NULL argument keeps the stored value.
    q.prepare(QStringLiteral("update net_reference set status=:1, has_updates=:2, descr=ifnull(:3,descr), "
                             "new_history=ifnull(:4,new_history), ext_id=ifnull(:5,ext_id), "
                             "id_prov=ifnull(:6,id_prov), istatc=ifnull(:7,istatc)"));
    q.bindValue(0, newStatus);
    // A change made here sets has_updates, which hasUpdates counts as something to send; one that
    // came from the server clears it.
    q.bindValue(1, cameFromServer ? 0 : 1);
    // Empty text, a zero id and a history number of 0 or less count as not given. These arguments
    // therefore cannot be used to clear a stored value.
    q.bindValue(2, nullIf(descr.isEmpty(), descr, QVariant::String));
    q.bindValue(3, nullIf(newHistory <= 0, newHistory, QVariant::Int));
    q.bindValue(4, nullIf(ext_id == 0, ext_id, QVariant::Int));
    q.bindValue(5, nullIf(id_prov == 0, id_prov, QVariant::Int));
    q.bindValue(6, nullIf(istatc.isEmpty(), istatc, QVariant::String));
    q.exec();
    return checkQueryError(QStringLiteral("EdiModel::changeProjectStatus"), q, true);
}

bool EdiModel::newProject(int pkid, QString code, QString descr, QDateTime dtLoad, int workmode, int editmode,
                          int status, int ext_id, int id_prov, QString istatc, int formato, QString code_vari)
{
    bool ok = false;
    {
        DbLocker locker(this);
        // The old project goes as a whole or not at all: a failed deletion keeps it intact.
        Savepoint scope(m_db, "new_project");
        // When the savepoint cannot be opened nothing is deleted, and ok stays false.
        if (!scope.begin()) {
            qDebug() << "EdiModel::newProject" << "Db error:" << scope.errorText();
        } else {
            for (const char* key : kLoadSourceSettings)
                setSettingNoLock(QLatin1String(key), QStringLiteral("0"));
            setSettingNoLock(QStringLiteral("civico_addr"), QString());

            QSqlQuery q(m_db);
            // The row is inserted only after every deletion has worked. Whichever step fails, q
            // still holds its error for the log below.
            ok = emptyProjectTables(q)
                && insertReferenceRow(q, {pkid, code, descr, dtLoad.toString(QLatin1String(kStoredTime)), workmode,
                                          editmode, status, ext_id, id_prov, istatc, formato,
                                          nullIf(code_vari.isEmpty(), code_vari, QVariant::String)});
            if (!ok) {
                qDebug() << "EdiModel::newProject" << "Db error:" << q.lastError().text();
            } else {
                // The deletions emptied ntt_gr_master too, so the session group has to be made
                // again, within the same savepoint.
                ok = ensureSessionGroupNoLock();
            }
            // Closes the statement before the savepoint is released or rolled back, so that it is
            // no longer active at that point.
            q.finish();
            // A failed release counts as a failed project: ok turns false and the members below
            // keep describing the old one.
            if (ok && !scope.release()) {
                qDebug() << "EdiModel::newProject" << "Db error:" << scope.errorText();
                ok = false;
            }
        }
    } // an unreleased scope rolls back here, before the lock is given back

    // Written through the public setter, after the lock is given back.
    setMetadata(QStringLiteral("initial_view"), QString());
    // Memory changes only after the database has, so after a failure both still agree on the old
    // project.
    if (ok) {
        m_work.setCurrentProject(pkid);
        {
            QMutexLocker state(&loaderStateMutex); // the map's loaders read the format under it
            m_currentFormat = formato;
        }
        m_currentVariant = code_vari;
        m_currentEditMode = editmode;
        resetSelection(); // a pkid of the old project must not open a record of the new one
        // These four trees index rows of tables that were just emptied; entries left in them would
        // lead to keys that are gone or belong to other rows.
        for (int tree : {NttSpatialIndex::NodiPt, NttSpatialIndex::TratteLn, NttSpatialIndex::SegmentPhotos,
                         NttSpatialIndex::NodePhotos})
            m_spatialIndex.clear(tree);
    }
    return ok;
}

// The caller must hold the database lock. Returns true when the group is there at the end, whether
// it was found or added.
bool EdiModel::ensureSessionGroupNoLock()
{
    const QString code = QString::fromLatin1(kSessionGroupCode);
    // A key other than 0 means the group exists, so a second call adds nothing.
    if (getNttIdTblNoLock(QStringLiteral("ntt_gr_master"), code) != 0)
        return true;
    // The two values in the list are for the last columns, id_master and titolo, and must stay in
    // that order.
    return addRecord(QStringLiteral("insert into ntt_gr_master (dt_local,code,source,created,id_master,titolo) "
                                    "values (datetime('now'),?,?,?,?,?)"),
                     QStringLiteral("ntt_gr_master"), NttSpatialIndex::noTree, code,
                     {kSessionGroupNeverSent, QString::fromLatin1(kSessionGroupTitle)});
}

// Drops what memory holds about the old database before the tables are created again. The caller
// must hold the lock. The state is cleared even if creating the tables then fails; only that last
// step decides the result.
bool EdiModel::rebuildAfterResetNoLock()
{
    m_spatialIndex.clear();
    m_cacheHolder.clear();
    m_hasUpdates.storeRelease(0);
    // 0 stands for no project, which isProjectDownloadIncomplete tests for.
    m_work.setCurrentProject(0);
    {
        QMutexLocker state(&loaderStateMutex);
        m_currentFormat = 0;
    }
    m_currentVariant.clear();
    m_currentWorkMode = 0;
    m_currentEditMode = 0;
    m_lastRole.clear();
    m_lastFunctions.clear();
    m_serverList.clear();
    return createDbStructureNoLock();
}

bool EdiModel::hasUpdates(bool forceRecalc)
{
    // The reminder timer and the project panel ask on the GUI thread while a transfer may
    // hold the lock for long: a known "something to send" needs no count.
    if (!forceRecalc && m_hasUpdates.loadAcquire() == 2)
        return true;
    DbLocker locker(this);

    // Counts in three stages: the sent tables, then the photos, then the flag on the reference
    // row. A later stage runs only if the earlier ones found nothing and did not fail.
    bool result = false;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    bool failed = false;
    for (const char* table : kSentTables) {
        const int n = countRows(q, QStringLiteral("select count(*) from %1 WHERE ifnull(id_master,0)=0")
                                       .arg(QLatin1String(table)));
        // Both a hit and a failure (-1) end the loop: one table with unsent rows settles the
        // answer, and after an error the counting stops.
        if (n != 0) {
            failed = n < 0;
            result = n > 0;
            if (result)
                qCDebug(vyk::lcTableChecks) << "Has updates on " << table;
            break;
        }
    }
    if (!result && !failed) {
        // Unsent rows, or photo files not uploaded yet.
        for (const char* table : {"node_photos", "segment_photos"}) {
            // A photo row the server already knows still counts while its file is waiting:
            // id_master 812 with a photo_path, bin_sent 0 and source 1 is something to send. With
            // source 3 it is not.
            const int n = countRows(q, QStringLiteral("select count(*) from %1 WHERE ifnull(id_master,0)=0 or "
                                                      "(photo_path is not null and bin_sent=0 and source!=3)")
                                           .arg(QLatin1String(table)));
            if (n != 0) {
                failed = n < 0;
                result = n > 0;
                if (result)
                    qCDebug(vyk::lcTableChecks) << "Has updates on " << table;
                break;
            }
        }
    }
    // Here a failure needs no separate test, since -1 > 0 is false.
    if (!result && !failed)
        result = countRows(q, QStringLiteral("select count(*) from net_reference WHERE has_updates > 0")) > 0;
    checkQueryError(QStringLiteral("EdiModel::hasUpdates"), q, true);
    // After a failure 1 is stored, the same as for nothing to send. That does no lasting harm,
    // because 1 is never reused: the next call counts again.
    m_hasUpdates.storeRelease(result ? 2 : 1);
    return result;
}

void EdiModel::resetUpdates()
{
    DbLocker locker(this); // after any count in progress, which would store its answer
    // Back to unknown, so the next hasUpdates counts even without forceRecalc.
    m_hasUpdates.storeRelease(0);
}

bool EdiModel::markToUpdate(QString code, QString tname)
{
    // The name goes into the SQL text, so unknown tables are turned away before the lock is taken.
    if (!isSchemaTable(tname)) {
        qDebug() << "EdiModel::markToUpdate" << "unknown table" << tname;
        return false;
    }
    DbLocker locker(this);
    QSqlQuery q(m_db);
    // A null id_master is what makes hasUpdates count the row again. SQLite's datetime('now') is
    // UTC, so dt_local is stamped in UTC. A code that matches no row changes nothing and is not an
    // SQL error.
    q.prepare(QStringLiteral("update %1 set dt_local = datetime('now'), id_master = null WHERE code = :1").arg(tname));
    q.bindValue(0, code);
    q.exec();
    return checkQueryError(QStringLiteral("EdiModel::markToUpdate"), q, true);
}

// Reads the stored text as local time, without any conversion.
QDateTime EdiModel::getDtSync(QString dtName)
{
    return getDtSyncLocal(dtName, false);
}

QDateTime EdiModel::getDtSyncLocal(QString dtName, bool dateIsUtc)
{
    const QString stored = getMetadata(dtName);
    // A name never stored gives the start of 1970, a valid date older than any real sync, so
    // callers can compare it without a special case.
    if (stored.isEmpty())
        return QDateTime::fromString(QLatin1String(kEpoch), QLatin1String(kStoredTime));
    QDateTime t = QDateTime::fromString(stored, QLatin1String(kStoredTime));
    if (dateIsUtc) {
        // setTimeSpec only relabels the clock time as UTC, and toLocalTime then shifts it: two
        // hours ahead of UTC, a stored 10:00:00 comes back as 12:00:00. The conversion needs the
        // label first.
        t.setTimeSpec(Qt::UTC);
        t = t.toLocalTime();
    }
    return t;
}

bool EdiModel::isProjectDownloadIncomplete()
{
    // Without a loaded project the answer is false, even if the setting still holds "1".
    return m_work.currentProject() != 0 && getSetting(QLatin1String(kDownloadIncompleteSetting), QString()) == QLatin1String("1");
}

bool EdiModel::setProjectDownloadIncomplete(bool incomplete)
{
    // Clearing stores empty text, which the check above treats like a setting that was never
    // written.
    return setSetting(QLatin1String(kDownloadIncompleteSetting), incomplete ? QStringLiteral("1") : QString());
}
