// Permits of groups and the documents that go with them: form records, saves by the change
// rule (live rows only), creation, deletion in one write scope, and the permit-document links.
#include "edimodel.h" // the form value rules
#include "recordsmodel.h"
#include "cacheholder.h"
#include "lifecyclesql.h"
#include "operationscope.h"
#include "savepoint.h"
#include "softdelete.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlRecord>

namespace {

// Matches the text that SQLite's datetime() produces, such as "2024-03-05 14:07:09". Parsing needs
// the whole pattern, so a date stored without its time part counts as unreadable.
const QString kStored = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A stored date in another pattern; empty when NULL or unreadable.
QString storedDate(const QVariant& value, const QString& pattern)
{
    if (value.isNull())
        return QString();
    // With the pattern yyyyMMdd, "2024-03-05 00:00:00" becomes "20240305". Text that does not fit
    // kStored gives an invalid QDateTime, so callers get the same empty string as for NULL and
    // cannot tell the two apart.
    const QDateTime dt = QDateTime::fromString(value.toString(), kStored);
    return dt.isValid() ? dt.toString(pattern) : QString();
}

// Builds an insert with three fixed marks for code, source and created, followed by count marks
// for the caller's own columns. The count must equal the number of names in columns, and the
// values must be listed in that same order. Table and column names go in as plain text, so callers
// pass literals.
QString insertSql(const char* table, const char* columns, int count)
{
    QString marks;
    // Each mark brings its own leading comma because it follows the fixed ones. A count of 2 gives
    // ",?,?", and the finished statement then has five marks.
    for (int i = 0; i < count; ++i)
        marks += QLatin1String(",?");
    // dt_local is filled by SQLite itself, in UTC, so it takes no mark and callers bind nothing
    // for it.
    return QStringLiteral("INSERT INTO %1(dt_local,code,source,created,%2) VALUES (datetime('now'),?,?,?%3)")
        .arg(QLatin1String(table), QLatin1String(columns), marks);
}

// The update of a saved live row: the change rule and the given assignments.
QString changeSql(const char* table, const char* assignments)
{
    // The pkid mark stands last, so callers bind the assignment values first and the pkid at the
    // end. A row whose source is 3 is not matched: the statement still runs without error but
    // changes no rows, which is why the savers also look at the changed count. Every save through
    // here clears id_master.
    return QStringLiteral("update %1 set id_master=null, dt_local=datetime('now'), %2, %3 where pkid=? and source!=3")
        .arg(QLatin1String(table), QLatin1String(lifecycle::kChangeSource), QLatin1String(assignments));
}

} // namespace

// Adds exactly one entry even when the form has no date, because the list is bound by position.
// Leaving out a null date would shift the values after it into the wrong columns.
void EdiModel::appendFormDate(QVariantList& values, const QVariantMap& form, const QString& key)
{
    const QVariant date = bindFormDate(form, key);
    values << (date.isNull() ? QString() : date.toString());
}

// --- documents

QVariantMap RecordsModel::getFormDocStorage(int docPkid)
{
    DbLocker locker(m_work);
    // These defaults are what the caller gets when no row has this pkid or the query fails. The
    // pkid of 0 matters: setFormDocStorage takes such a record as a new document and creates it.
    QVariantMap rec{{"pkid", 0},         {"code", 0},           {"descr", QString("")},
                    {"dt_doc", QString("")}, {"dt_scad", QString("")}, {"fk_doc_ente", 0},
                    {"client_path", QString()}, {"photo_path", QString()}, {"bin_uploaded", 0},
                    {"bin_sent", 0},     {"source", 1}};
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // There is no filter on source, unlike in getDocStorageList, so a row with source 3 is
    // returned as well and can be told by its source field.
    q.prepare(QStringLiteral("select pkid,code,descr,dt_doc,dt_scad,fk_doc_ente,client_path,photo_path,bin_uploaded,"
                             "bin_sent,source from doc_storage where pkid=?"));
    q.addBindValue(docPkid);
    if (q.exec() && q.next()) {
        // The whole map is replaced, so a key added to the defaults must be added here too or it
        // vanishes once a row is found. Dates leave as yyyyMMdd, while the lists use dd-MM-yyyy.
        rec = {{"pkid", q.value(0).toInt()},
               {"code", q.value(1).toString()},
               {"descr", q.value(2).toString()},
               {"dt_doc", storedDate(q.value(3), QStringLiteral("yyyyMMdd"))},
               {"dt_scad", storedDate(q.value(4), QStringLiteral("yyyyMMdd"))},
               {"fk_doc_ente", q.value(5).toInt()},
               {"client_path", q.value(6).toString()},
               {"photo_path", q.value(7).toString()},
               {"bin_uploaded", q.value(8).toInt()},
               {"bin_sent", q.value(9).toInt()},
               {"source", q.value(10).toInt()}};
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getFormDocStorage"), q, true);
    return rec;
}

// Updates the document named by pkid, or creates one when pkid is 0 or absent, and returns the
// document's code, or an empty string on failure. The stored path is looked up by code but the row
// is updated by pkid, so both values in the form must belong to the same document.
QString RecordsModel::setFormDocStorage(const QVariantMap& toSave)
{
    // createFormDocStorage takes the lock itself, so control passes to it before the lock is taken
    // here.
    if (toSave.value(QStringLiteral("pkid")).toInt() == 0)
        return createFormDocStorage(toSave);
    DbLocker locker(m_work);
    const QString code = toSave.value(QStringLiteral("code")).toString();
    const QString path = toSave.value(QStringLiteral("photo_path")).toString().trimmed();
    const QString name = toSave.value(QStringLiteral("client_path")).toString().trimmed();
    // This has to be read before the update, which overwrites photo_path and with it the only
    // value the new path can be compared to.
    const QString storedPath =
        lifecycle::value(m_db, QStringLiteral("select photo_path from doc_storage where code=?"), {code},
                         "RecordsModel::setFormDocStorage")
            .toString();
    // A new file waits to be sent again; otherwise the stored flags stay.
    const QVariant flags = !path.isEmpty() && path != storedPath ? QVariant(0) : QVariant(QVariant::Int);
    int changed = 0;
    // The values follow the marks in order, with flags bound twice, for bin_sent and bin_uploaded.
    // If the stored path is "a.pdf" and the form brings "b.pdf", flags is 0 and both columns
    // become 0. If the path is the same or empty, flags is a null integer and ifnull keeps what
    // each column holds, say 1.
    const bool ok = lifecycle::exec(
        m_db,
        changeSql("doc_storage", "bin_sent=ifnull(?,bin_sent), bin_uploaded=ifnull(?,bin_uploaded), "
                                 "photo_path=ifnull(?,photo_path), descr=?, dt_doc=?, dt_scad=?, fk_doc_ente=?, "
                                 "client_path=?, f_ext=?"),
        {flags, flags, EdiModel::bindFormText(toSave, QStringLiteral("photo_path"), false),
         EdiModel::bindFormText(toSave, QStringLiteral("descr"), false), EdiModel::bindFormDate(toSave, QStringLiteral("dt_doc")),
         EdiModel::bindFormDate(toSave, QStringLiteral("dt_scad")), toSave.value(QStringLiteral("fk_doc_ente")).toInt(), name,
         EdiModel::extractExtension(name, -1), toSave.value(QStringLiteral("pkid")).toInt()},
        "RecordsModel::setFormDocStorage", &changed);
    // An update that matches no row is not an SQL error, so ok alone would report success for an
    // unknown pkid or a row with source 3.
    return ok && changed > 0 ? code : QString();
}

// Picks a new code with the prefix D and inserts the document under it, returning that code or an
// empty string. The lock is held from the choice of the code to the insert, so another holder of
// m_work cannot come in between with the same code.
QString RecordsModel::createFormDocStorage(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    const QString code = suggestNewCode(QStringLiteral("doc_storage"), QStringLiteral("D"));
    if (code.isEmpty())
        return QString();
    // The order must follow the column list of the insert below: photo_path, descr and the two
    // dates, then fk_doc_ente, client_path and f_ext, which makes the count of 7.
    QVariantList values;
    EdiModel::appendFormText(values, toSave, QStringLiteral("photo_path"), false);
    EdiModel::appendFormText(values, toSave, QStringLiteral("descr"), false);
    EdiModel::appendFormDate(values, toSave, QStringLiteral("dt_doc"));
    EdiModel::appendFormDate(values, toSave, QStringLiteral("dt_scad"));
    const QString name = toSave.value(QStringLiteral("client_path")).toString().trimmed();
    values << toSave.value(QStringLiteral("fk_doc_ente")).toInt() << name << EdiModel::extractExtension(name, -1);
    return addRecord(insertSql("doc_storage", "photo_path,descr,dt_doc,dt_scad,fk_doc_ente,client_path,f_ext", 7),
                     QStringLiteral("doc_storage"), code, values)
        ? code
        : QString();
}

// Works in two ways. With onlyLink it removes the link between this document and one permit and
// leaves the document; otherwise it removes the document's links to all permits and then the
// document itself. Both run inside one savepoint, and the result is true only if that savepoint
// was released.
bool RecordsModel::deleteDocStorage(int docPkid, bool onlyLink, const QString& permessoCode)
{
    // Unlinking from one permit's list needs that permit.
    if (onlyLink && permessoCode.isEmpty())
        return false;
    const char* caller = "RecordsModel::deleteDocStorage";
    DbLocker locker(m_work);
    // Links refer to the document by code and not by pkid, so the code is needed before any link
    // can be found.
    const QString code =
        lifecycle::value(m_db, QStringLiteral("select code from doc_storage where pkid=?"), {docPkid}, caller).toString();
    Savepoint scope(m_db, "delete_doc", &m_scopeJournal);
    if (!scope.begin())
        return false;
    bool ok;
    if (onlyLink) {
        ok = softDeleteRows(m_db, QStringLiteral("ntt_gr_doc"), {{"code_doc_storage", code}, {"code_gr_permesso", permessoCode}},
                            caller, &m_scopeJournal);
    } else {
        // The links go first, and the && keeps the document row untouched when removing them
        // fails.
        ok = softDeleteRows(m_db, QStringLiteral("ntt_gr_doc"), {{"code_doc_storage", code}}, caller, &m_scopeJournal)
            && softDeleteRows(m_db, QStringLiteral("doc_storage"), {{"pkid", docPkid}}, caller, &m_scopeJournal);
    }
    // A release that fails means the deletions did not go through as a unit, so success is turned
    // into false here.
    if (ok && !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        ok = false;
    }
    return ok;
}

// Lists the live documents linked to one permit, or every live document when the code is empty.
// The result has one entry per live link in the first case, and an empty list if the query fails.
QVariantList RecordsModel::getDocStorageList(const QString& codeGrPermesso)
{
    QVariantList out;
    DbLocker locker(m_work);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // Both selects must name the same seven columns in the same order, since one loop reads them
    // by index.
    if (codeGrPermesso.isEmpty()) {
        q.prepare(QStringLiteral("select a.pkid,a.code,a.descr,a.fk_doc_ente,a.f_ext,a.dt_doc,a.client_path "
                                 "from doc_storage a where a.source!=3"));
    } else {
        // Both the document and the link must be live. Checking the document alone would keep
        // showing it after deleteDocStorage had removed only its link to this permit.
        q.prepare(QStringLiteral("select a.pkid,a.code,a.descr,a.fk_doc_ente,a.f_ext,a.dt_doc,a.client_path "
                                 "from doc_storage a, ntt_gr_doc b where a.source!=3 and b.source!=3 "
                                 "and a.code=b.code_doc_storage and b.code_gr_permesso=:1"));
        q.bindValue(0, codeGrPermesso);
    }
    if (q.exec()) {
        while (q.next()) {
            const int fkDocEnte = q.value(3).toInt();
            // For unreadable text the QDateTime is invalid and its toString is empty, so the list
            // shows no date, just as for NULL.
            const QString dtDoc = q.isNull(5) ? QString()
                : QDateTime::fromString(q.value(5).toString(), kStored)
                      .toString(QStringLiteral("dd-MM-yyyy"));
            out.append(QVariantMap{
                {QStringLiteral("pkid"), q.value(0).toInt()},
                {QStringLiteral("code"), q.value(1).toString()},
                {QStringLiteral("descr"), q.value(2).toString()},
                {QStringLiteral("fk_doc_ente"), fkDocEnte},
                {QStringLiteral("f_ext"), q.value(4).toString()},
                {QStringLiteral("dt_doc"), dtDoc},
                // The lock is held here: the lookup must not take it again.
                {QStringLiteral("d_fk_doc_ente"),
                 decoValue(QStringLiteral("iddoc_ente"), fkDocEnte, QStringLiteral("ND"))},
                {QStringLiteral("client_path"), q.value(6).toString()},
            });
        }
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getDocStorageList"), q, true);
    return out;
}

// --- permits

QVariantList RecordsModel::getGrPermessoList(const QString& groupCode)
{
    DbLocker locker(m_work);
    QVariantList rows;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // num_doc comes from a subquery and not a join, so a permit without documents stays in the
    // list with 0. It counts live links without looking at doc_storage, and relies on
    // deleteDocStorage removing the links together with the document.
    q.prepare(QStringLiteral("select p.pkid,p.code,p.notes,p.code_gr_master,p.tipo_permesso,p.fk_doc_ente,p.fl_nulla_osta,"
                             "p.fl_vincolo,p.fl_sil_ass,p.dt_richiesta,p.dt_ricevuta,(select count(*) from ntt_gr_doc d "
                             "where d.code_gr_permesso=p.code and d.source!=3) from ntt_gr_permesso p "
                             "where p.code_gr_master=? and p.source!=3"));
    q.addBindValue(groupCode);
    if (q.exec()) {
        while (q.next()) {
            const int ente = q.value(5).toInt();
            rows << QVariantMap{{"pkid", q.value(0).toInt()},
                                {"code", q.value(1).toString()},
                                {"notes", q.value(2).toString()},
                                {"code_gr_master", q.value(3).toString()},
                                {"tipo_permesso", q.value(4).toString()},
                                {"fk_doc_ente", ente},
                                {"fl_nulla_osta", q.value(6).toInt()},
                                {"fl_vincolo", q.value(7).toInt()},
                                {"fl_sil_ass", q.value(8).toInt()},
                                {"dt_richiesta", storedDate(q.value(9), QStringLiteral("dd-MM-yyyy"))},
                                {"dt_ricevuta", storedDate(q.value(10), QStringLiteral("dd-MM-yyyy"))},
                                {"d_fk_doc_ente", decoValue(QStringLiteral("iddoc_ente"), ente, QStringLiteral("ND"))},
                                {"num_doc", q.value(11).toInt()}};
        }
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getGrPermessoList"), q, true);
    return rows;
}

QVariantMap RecordsModel::getFormGrPermesso(int grPermessoPkid)
{
    DbLocker locker(m_work);
    // The list serves twice, for the zero defaults and for reading the row by column name. A new
    // integer field needs an entry here and in the select below.
    static const char* const kInts[] = {"fk_doc_ente", "fl_nulla_osta", "fl_vincolo", "fl_sil_ass", "source",
                                        "fl_necessari", "fl_ottenuto"};
    QVariantMap rec{{"pkid", 0},           {"code", 0},           {"notes", QString("")},
                    {"code_gr_master", QString("")}, {"tipo_permesso", QString("")}, {"dt_richiesta", QString("")},
                    {"dt_ricevuta", QString("")}};
    for (const char* key : kInts)
        rec[QLatin1String(key)] = 0;
    // Must follow the loop, which has just set source to 0 along with the other integers.
    rec[QStringLiteral("source")] = 1;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid,code,notes,code_gr_master,tipo_permesso,fk_doc_ente,fl_nulla_osta,fl_vincolo,"
                             "fl_sil_ass,dt_richiesta,dt_ricevuta,source,fl_necessari,fl_ottenuto "
                             "from ntt_gr_permesso where pkid=?"));
    q.addBindValue(grPermessoPkid);
    if (q.exec() && q.next()) {
        rec[QStringLiteral("pkid")] = q.value(0).toInt();
        for (const char* key : {"code", "notes", "code_gr_master", "tipo_permesso"})
            rec[QLatin1String(key)] = q.value(QLatin1String(key)).toString();
        for (const char* key : kInts)
            rec[QLatin1String(key)] = q.value(QLatin1String(key)).toInt();
        for (const char* key : {"dt_richiesta", "dt_ricevuta"})
            rec[QLatin1String(key)] = storedDate(q.value(QLatin1String(key)), QStringLiteral("yyyyMMdd"));
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getFormGrPermesso"), q, true);
    return rec;
}

// Inserts a permit with a new P code under a group that passes the liveParent check. The code, the
// insert and the queueing of the group all sit between op.begin() and op.finish(), and the result
// is whatever finish reports.
bool RecordsModel::createFormGrPermesso(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    const QString group = toSave.value(QStringLiteral("code_gr_master")).toString();
    if (!lifecycle::liveParent(m_db, "ntt_gr_master", "code", group, "RecordsModel::createFormGrPermesso"))
        return false;
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "create_permesso");
    // No code is asked for unless the scope has begun. A failed begin and a failed suggestion both
    // leave the code empty, so the single test below covers the two.
    const QString code = op.begin() ? suggestNewCode(QStringLiteral("ntt_gr_permesso"), QStringLiteral("P")) : QString();
    bool ok = !code.isEmpty();
    if (ok) {
        // Ten values in the order of the columns: two texts, four integers, two dates and two
        // flags. A key absent from the form is read as 0 for the integers.
        QVariantList values;
        EdiModel::appendFormText(values, toSave, QStringLiteral("code_gr_master"), false);
        EdiModel::appendFormText(values, toSave, QStringLiteral("tipo_permesso"), false);
        for (const char* key : {"fk_doc_ente", "fl_nulla_osta", "fl_vincolo", "fl_sil_ass"})
            values << toSave.value(QLatin1String(key)).toInt();
        EdiModel::appendFormDate(values, toSave, QStringLiteral("dt_richiesta"));
        EdiModel::appendFormDate(values, toSave, QStringLiteral("dt_ricevuta"));
        values << toSave.value(QStringLiteral("fl_necessari")).toInt() << toSave.value(QStringLiteral("fl_ottenuto")).toInt();
        ok = addRecord(insertSql("ntt_gr_permesso",
                                 "code_gr_master,tipo_permesso,fk_doc_ente,fl_nulla_osta,fl_vincolo,fl_sil_ass,"
                                 "dt_richiesta,dt_ricevuta,fl_necessari,fl_ottenuto",
                                 10),
                       QStringLiteral("ntt_gr_permesso"), code, values);
    }
    // The group is queued before op.finish, while the operation is still open. The counters
    // concerned are those of the group, not of the permit.
    if (!group.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, group, false);
    return op.finish(ok);
}

// Saves an existing permit, or creates it when pkid is 0 or absent. The permit may move to another
// group in the same save, so the old group is read as well and both are queued.
bool RecordsModel::setFormGrPermesso(const QVariantMap& toSave)
{
    if (toSave.value(QStringLiteral("pkid")).toInt() == 0)
        return createFormGrPermesso(toSave);
    DbLocker locker(m_work);
    const QString group = toSave.value(QStringLiteral("code_gr_master")).toString();
    if (!lifecycle::liveParent(m_db, "ntt_gr_master", "code", group, "RecordsModel::setFormGrPermesso"))
        return false;
    // A permit moved to another group leaves the old group's counters behind too.
    const QString oldGroup = lifecycle::value(m_db, QStringLiteral("select code_gr_master from ntt_gr_permesso where pkid=?"),
                                              {toSave.value(QStringLiteral("pkid")).toInt()}, "RecordsModel::setFormGrPermesso")
                                 .toString();
    // By this point oldGroup has been read, which must happen before the update replaces
    // code_gr_master.
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "save_permesso");
    int changed = 0;
    // The update runs only if the scope has begun. Its values are the ten assignments in order and
    // then the pkid for the where clause.
    const bool ok = op.begin() && lifecycle::exec(
        m_db,
        changeSql("ntt_gr_permesso", "code_gr_master=?, tipo_permesso=?, fk_doc_ente=?, fl_nulla_osta=?, fl_vincolo=?, "
                                     "fl_sil_ass=?, dt_richiesta=?, dt_ricevuta=?, fl_necessari=?, fl_ottenuto=?"),
        {group, EdiModel::bindFormText(toSave, QStringLiteral("tipo_permesso"), false), toSave.value(QStringLiteral("fk_doc_ente")).toInt(),
         toSave.value(QStringLiteral("fl_nulla_osta")).toInt(), toSave.value(QStringLiteral("fl_vincolo")).toInt(),
         toSave.value(QStringLiteral("fl_sil_ass")).toInt(), EdiModel::bindFormDate(toSave, QStringLiteral("dt_richiesta")),
         EdiModel::bindFormDate(toSave, QStringLiteral("dt_ricevuta")), toSave.value(QStringLiteral("fl_necessari")).toInt(),
         toSave.value(QStringLiteral("fl_ottenuto")).toInt(), toSave.value(QStringLiteral("pkid")).toInt()},
        "RecordsModel::setFormGrPermesso", &changed);
    // Moving a permit from group A to group B queues A here and B below. When the group is
    // unchanged this test fails, and the group is queued just once.
    if (!oldGroup.isEmpty() && oldGroup != group)
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, oldGroup, false);
    if (!group.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, group, false);
    // An update that matched no row ends the operation as a failure, the same as an SQL error.
    return op.finish(ok && changed > 0);
}

// Removes a permit and its links to documents in one operation. The documents themselves stay in
// doc_storage, where other permits may still use them.
bool RecordsModel::deleteGrPermesso(int grPermessoPkid)
{
    const char* caller = "RecordsModel::deleteGrPermesso";
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_permesso");
    if (!op.begin())
        return false;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select code, code_gr_master from ntt_gr_permesso where pkid=?"));
    q.addBindValue(grPermessoPkid);
    QString code;
    QString group;
    if (q.exec() && q.next()) {
        code = q.value(0).toString();
        group = q.value(1).toString();
    }
    // Without the permit's code the links to delete are unknown.
    if (!DBase::checkQueryError(QLatin1String(caller), q, true))
        return false;
    // Ends the select so that no read cursor stays open during the updates and the closing of the
    // operation.
    q.finish();
    if (!group.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, group, false);
    // The links are removed by permit code and the permit by pkid. If the links fail, the permit
    // is left alone and finish receives false.
    return op.finish(
        softDeleteRows(m_db, QStringLiteral("ntt_gr_doc"), {{"code_gr_permesso", code}}, caller, &m_scopeJournal)
        && softDeleteRows(m_db, QStringLiteral("ntt_gr_permesso"), {{"pkid", grPermessoPkid}}, caller, &m_scopeJournal));
}

// Only live links count, so a pair that was linked and then unlinked gives false. A failed query
// reads as 0 and gives false too.
bool RecordsModel::haslinkGrPermessoDoc(const QString& codeGrPermesso, const QString& codeDocStorage)
{
    DbLocker locker(m_work);
    return lifecycle::value(m_db,
                            QStringLiteral("select count(*) from ntt_gr_doc where code_gr_permesso=? and code_doc_storage=? "
                                           "and source!=3"),
                            {codeGrPermesso, codeDocStorage}, "RecordsModel::haslinkGrPermessoDoc")
               .toInt()
        > 0;
}

// Both the permit and the document must pass liveParent, or nothing is written. An existing link
// is not looked for here; haslinkGrPermessoDoc answers that. A single insert does all the writing,
// so no savepoint is opened.
bool RecordsModel::linkGrPermessoDoc(const QString& codeGrPermesso, const QString& codeDocStorage)
{
    DbLocker locker(m_work);
    const char* caller = "RecordsModel::linkGrPermessoDoc";
    if (!lifecycle::liveParent(m_db, "ntt_gr_permesso", "code", codeGrPermesso, caller)
        || !lifecycle::liveParent(m_db, "doc_storage", "code", codeDocStorage, caller))
        return false;
    const QString code = suggestNewCode(QStringLiteral("ntt_gr_doc"), QStringLiteral("G"));
    return !code.isEmpty()
        && addRecord(insertSql("ntt_gr_doc", "code_gr_permesso,code_doc_storage", 2), QStringLiteral("ntt_gr_doc"),
                     code, {codeGrPermesso, codeDocStorage});
}
