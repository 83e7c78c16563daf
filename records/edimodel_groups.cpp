// Groups and zones: creation, reading, membership changes (the zone rule), bulk values on
// members and the members' buffered area.
#include "recordsmodel.h"
#include "cacheholder.h"
#include "dbase.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "nttcache.h"
#include "operationscope.h"
#include "savepoint.h"
#include "softdelete.h"
#include "storedgeometry.h"

#include <QDebug>
#include <QVariant>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

// The group that collects the current session's work: fixed code, never sent.
constexpr auto kSessionTitle = "SESSIONE CORRENTE";
// The same code is written out as 'TMP' in the SQL of setFormGruppoNoLock, getGruppiDescrNtt and
// sweepSessionGroupNoLock, so a change here has to be repeated there.
constexpr auto kSessionCode = "TMP";
// Goes into id_master of the session group and of its memberships, where other new rows get NULL.
// The SQL of the session sweep and of setFormGruppoNoLock repeats it as a literal -1.
constexpr int kNeverSent = -1;
// The zone queries compare gr_type with a literal 1, so they depend on this value as well.
constexpr int kZone = 1;
// Counted in QString units on the trimmed, upper-cased text. Upper-casing can lengthen a title,
// for example "ß" becomes "SS", so the limit has to be tested after it.
constexpr int kMaxTitleLength = 255;

// A group title, one rule wherever a group is made or saved: trimmed and upper-cased. An
// empty text (logged) when nothing is left, when it holds a control character (a NUL cut
// the stored title short) or when it is longer than kMaxTitleLength.
QString groupTitle(const QString& given, const char* caller)
{
    // Trimming comes first, so white space at the ends is dropped rather than refused: " zona 1\n"
    // becomes "ZONA 1", while "zona\t1" still holds its tab and is turned down.
    const QString title = given.trimmed().toUpper();
    const bool control = std::any_of(title.cbegin(), title.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (title.isEmpty() || control || title.size() > kMaxTitleLength) {
        qDebug() << caller << "refused the group title" << given;
        return QString();
    }
    return title;
}

// A group's type: 0 (permit group) or 1 (zone); -1 (logged) for anything else.
int groupType(const QVariantMap& toSave, const char* caller)
{
    const QVariant given = toSave.value(QStringLiteral("gr_type"));
    // A map without gr_type counts as type 0. A value that is present must convert to a number and
    // be 0 or 1: "abc" fails the conversion, 2 fails the range test, and both give -1.
    bool ok = !given.isValid();
    const int type = ok ? 0 : given.toInt(&ok);
    if (!ok || (type != 0 && type != kZone)) {
        qDebug() << caller << "refused the group type" << given;
        return -1;
    }
    return type;
}

// The gate for table names handed in from outside. Names are pasted into the SQL with arg(), where
// they cannot be bound, so this test has to run before a statement is built from one.
bool isMembershipTable(const QString& tname)
{
    return tname == QLatin1String("ntt_gr_nodi") || tname == QLatin1String("ntt_gr_tratte");
}

// Maps a membership table to the table of its objects. Any name other than ntt_gr_nodi falls to
// the routes, so the name must have passed isMembershipTable first.
QString objectTable(const QString& tname)
{
    return tname == QLatin1String("ntt_gr_nodi") ? QStringLiteral("nodi_pt") : QStringLiteral("tratte_ln");
}

// 0 for nodes and 1 for routes; the callers use it to choose which reload notice goes out. It has
// the same precondition as objectTable.
int objectKind(const QString& tname)
{
    return tname == QLatin1String("ntt_gr_nodi") ? 0 : 1;
}

// The statement has six placeholders, but insertMembers hands over just the last three values
// (id_master, group code, object code). The first three, code, source and created, are left to
// addRecord, so the column order must stay as it is.
QString membershipInsert(const QString& tname)
{
    return QStringLiteral("insert into %1 (dt_local,code,source,created,id_master,code_gr_master,code_ntt) "
                          "values (datetime('now'),?,?,?,?,?,?)")
        .arg(tname);
}

// The code and type of a live group; false when it is missing or deleted.
bool readGroup(QSqlDatabase& db, int groupPkid, const char* caller, QString& code, int& type)
{
    QSqlQuery g(db);
    g.setForwardOnly(true);
    g.prepare(QStringLiteral("select code, gr_type from ntt_gr_master where pkid=? and source!=3"));
    g.addBindValue(groupPkid);
    // code and type are written only when a row is found, so a caller may use them only after
    // true. A NULL gr_type reads as 0, a permit group.
    bool found = false;
    if (g.exec() && g.next()) {
        found = true;
        code = g.value(0).toString();
        type = g.value(1).toInt();
    }
    DBase::checkQueryError(QLatin1String(caller), g, true);
    if (!found)
        qDebug() << caller << "refused: no live group" << groupPkid;
    return found;
}

// The codes of the live objects among the keys; false when one of them is unknown or
// deleted, or the read failed.
bool liveObjectCodes(QSqlDatabase& db, const QString& table, const QSet<int>& keys, const char* caller,
                     QSet<QString>& codes)
{
    // The set may be partly filled when this returns false: with keys 4 and 9 and no live row 9,
    // the code of 4 is already in it. Callers therefore use the codes only after true.
    for (const int key : keys) {
        // The flag tells a failed read from a row that is not there. Without it a database error
        // would be logged as a missing object.
        bool read = false;
        const QVariant code = lifecycle::value(db, QStringLiteral("select code from %1 where pkid=? and source!=3").arg(table),
                                               {key}, caller, &read);
        if (!read)
            return false;
        if (!code.isValid()) {
            qDebug() << caller << "refused: no live" << table << "row" << key;
            return false;
        }
        codes.insert(code.toString());
    }
    return true;
}

// The codes of the objects among the keys, of the live ones only when asked; a key without
// such a row is left out. False, logged, when a read failed.
bool codesAmong(QSqlDatabase& db, const QString& table, const QSet<int>& keys, bool liveOnly, const char* caller,
                QSet<QString>& codes)
{
    // Zone lookups ask for live objects, while removals pass liveOnly as false, so that the
    // membership of an already deleted object can still be taken out of a group.
    const QString sql = QStringLiteral("select code from %1 where pkid=?").arg(table)
        + (liveOnly ? QStringLiteral(" and source!=3") : QString());
    for (const int key : keys) {
        bool read = false;
        const QVariant code = lifecycle::value(db, sql, {key}, caller, &read);
        if (!read)
            return false;
        if (code.isValid())
            codes.insert(code.toString());
    }
    return true;
}

// Adds the objects not yet in the group as its members: the number added, -1 on a failure.
int insertMembers(RecordsModel& records, const QString& tname, const QString& code, const QSet<QString>& codes,
                  const char* caller)
{
    // The membership test is prepared once and bound again for each object. The table name is
    // fixed in the statement; the group and object codes are bound.
    QSqlQuery exists(records.db());
    exists.setForwardOnly(true);
    if (!exists.prepare(QStringLiteral("select count(*) from %1 where code_gr_master=? and code_ntt=? and source!=3")
                            .arg(tname)))
        return -1;
    // QVariant(QVariant::Int) is a null integer and is stored as SQL NULL. Members of the session
    // group get -1 instead.
    const QVariant idMaster = code == QLatin1String(kSessionCode) ? QVariant(kNeverSent) : QVariant(QVariant::Int);
    int inserted = 0;
    for (const QString& ntt : codes) {
        exists.bindValue(0, code);
        exists.bindValue(1, ntt);
        if (!exists.exec() || !exists.next()) {
            DBase::checkQueryError(QLatin1String(caller), exists, true);
            return -1;
        }
        const bool member = exists.value(0).toInt() > 0;
        // Ends the read before addRecord writes through the same connection, so that no open
        // cursor is left on the table being inserted into. The count has to be taken out before
        // this call.
        exists.finish();
        if (member)
            continue;
        // A new code is asked for on each pass, after the previous row has been inserted. On a
        // failure the rows already added are not removed here; that is left to the savepoint the
        // caller has opened.
        const QString newCode = records.suggestNewCode(tname, QStringLiteral("G"));
        if (newCode.isEmpty() || !records.addRecord(membershipInsert(tname), tname, newCode, {idMaster, code, ntt}))
            return -1;
        ++inserted;
    }
    // Objects that were members already are not counted: with five codes of which two are members
    // the result is 3, and with none new it is 0. addGruppoNoLock treats that 0 as a failure.
    return inserted;
}

// The pkid of a row of one of the fixed tables by its code, 0 when none.
int rowPkidByCode(QSqlDatabase& db, const QString& table, const QString& code, const char* caller)
{
    // There is no filter on source, so a deleted row is found too. A missing row or a failed read
    // gives an invalid value, which toInt turns into 0.
    return lifecycle::value(db, QStringLiteral("select pkid from %1 where code=?").arg(table), {code}, caller).toInt();
}

// The same under the lock, for the members given by code.
int objectPkid(WorkDbAccess& work, const QString& nttCode, const QString& tname, const char* caller)
{
    // The lock lasts for this lookup alone and is released on return, before addGruppo or
    // remNttGruppo takes its own.
    DbLocker locker(work);
    return rowPkidByCode(work.connection(), objectTable(tname), nttCode, caller);
}

} // namespace

// --- creation and saving

QString RecordsModel::createGruppo(const QString& titolo)
{
    DbLocker locker(m_work);
    return createGruppoNoLock(titolo);
}

// The NoLock form expects the caller to hold the lock already. It returns the new group's code, or
// an empty text when the title is refused or the insert fails.
QString RecordsModel::createGruppoNoLock(const QString& titolo)
{
    // Compared with the text as given, before trimming and upper-casing. "sessione corrente" in
    // lower case therefore makes an ordinary group with a G code, not the session group.
    const bool session = titolo == QLatin1String(kSessionTitle);
    const QString title = groupTitle(titolo, "RecordsModel::createGruppo");
    if (title.isEmpty())
        return QString();
    const QString code = session ? QString::fromLatin1(kSessionCode)
                                 : suggestNewCode(QStringLiteral("ntt_gr_master"), QStringLiteral("G"));
    if (code.isEmpty())
        return QString();
    const QVariant idMaster = session ? QVariant(kNeverSent) : QVariant(QVariant::Int);
    const bool ok = addRecord(QStringLiteral("insert into ntt_gr_master (dt_local,code,source,created,id_master,titolo) "
                                             "values (datetime('now'),?,?,?,?,?)"),
                              QStringLiteral("ntt_gr_master"), code,
                              {idMaster, title});
    return ok ? code : QString();
}

int RecordsModel::createFormGruppo(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    return createFormGruppoNoLock(toSave);
}

// Returns the new pkid, with 0 for a refused title or type, for no free code and for a failed
// insert. The lock must be held, so that the suggested code is still free when the row goes in.
int RecordsModel::createFormGruppoNoLock(const QVariantMap& toSave)
{
    const QString titolo = groupTitle(toSave.value(QStringLiteral("titolo")).toString(), "RecordsModel::createFormGruppo");
    const int type = groupType(toSave, "RecordsModel::createFormGruppo");
    if (titolo.isEmpty() || type < 0)
        return 0;
    const QString code = suggestNewCode(QStringLiteral("ntt_gr_master"), QStringLiteral("G"));
    if (code.isEmpty())
        return 0;
    if (!addRecord(QStringLiteral("insert into ntt_gr_master (dt_local,code,source,created,titolo,gr_type) "
                                  "values (datetime('now'),?,?,?,?,?)"),
                   QStringLiteral("ntt_gr_master"), code,
                   {titolo, type}))
        return 0;
    // addRecord reports only success, so the pkid is read back through the code just used.
    return rowPkidByCode(m_db, "ntt_gr_master", code, "RecordsModel::createFormGruppo");
}

int RecordsModel::setFormGruppo(const QVariantMap& toSave)
{
    DbLocker locker(m_work);
    return setFormGruppoNoLock(toSave);
}

// Saves an existing group, or creates one when rec_found is false or absent; both paths return the
// pkid, or 0 on failure. The map must carry gr_type for a zone, because an absent type is saved as
// 0.
int RecordsModel::setFormGruppoNoLock(const QVariantMap& toSave)
{
    if (!toSave.value(QStringLiteral("rec_found")).toBool())
        return createFormGruppoNoLock(toSave);
    const int pkid = toSave.value(QStringLiteral("pkid")).toInt();
    const QString titolo = groupTitle(toSave.value(QStringLiteral("titolo")).toString(), "RecordsModel::setFormGruppo");
    const int type = groupType(toSave, "RecordsModel::setFormGruppo");
    if (titolo.isEmpty() || type < 0)
        return 0;
    // Only a live row is saved; the session group keeps its never-sent id.
    int changed = 0;
    const bool ok = lifecycle::exec(
        m_db,
        QStringLiteral("update ntt_gr_master set id_master=case when code='TMP' then -1 else null end, "
                       "dt_local=datetime('now'), %1, titolo=?, gr_type=? where pkid=? and source!=3")
            .arg(QLatin1String(lifecycle::kChangeSource)),
        {titolo, type, pkid},
        "RecordsModel::setFormGruppo", &changed);
    // The statement also succeeds when it matches no row, as with an unknown pkid or a deleted
    // group. The row count is what turns that case into 0.
    return ok && changed > 0 ? pkid : 0;
}

// Saves a group and, when an object code is given, makes that object a member in the same
// operation. With an empty code the table name is not looked at and this is a plain save.
int RecordsModel::setFormGruppoNtt(const QVariantMap& toSave, const QString& nttCode, const QString& tname)
{
    const char* caller = "RecordsModel::setFormGruppoNtt";
    if (!nttCode.isEmpty() && !isMembershipTable(tname))
        return 0;
    int pkid = 0;
    bool added = false;
    {
        DbLocker locker(m_work);
        // The group and the object's membership stand or fall together: a group saved
        // without it could not be made again under the same title.
        if (!nttCode.isEmpty()
            && !lifecycle::liveParent(m_db, tname == QLatin1String("ntt_gr_nodi") ? "nodi_pt" : "tratte_ln", "code", nttCode,
                                      caller))
            return 0;
        // Opened after the checks on the object, so a refusal up to here leaves nothing to undo.
        // From begin() on, the result has to pass through finish().
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "save_gruppo_ntt");
        if (!op.begin())
            return 0;
        pkid = setFormGruppoNoLock(toSave);
        bool ok = pkid > 0;
        if (ok && !nttCode.isEmpty()) {
            // The group's code is read back from the pkid because a group created a moment ago has
            // its code only in the database.
            const QString group = codeOfPkid(QStringLiteral("ntt_gr_master"), pkid, caller);
            const bool member =
                lifecycle::value(m_db,
                                 QStringLiteral("select 1 from %1 where code_gr_master=? and code_ntt=? and source!=3 limit 1")
                                     .arg(tname),
                                 {group, nttCode}, caller, &ok)
                    .isValid();
            // addGruppoNoLock answers false when it inserts nothing. Calling it for an object that
            // is already a member would fail the whole operation and lose the saved title with it.
            if (ok && !member) {
                const int id = rowPkidByCode(m_db, objectTable(tname), nttCode, caller);
                // The type is read again from the row just saved, so a group saved here as a zone
                // already takes the object out of its other zone.
                ok = id > 0 && addGruppoNoLock(pkid, QSet<int>{id}, tname);
                added = ok;
            }
        }
        if (!op.finish(ok))
            return 0;
    }
    // The notices go out after the block above has released the lock. The zone colouring depends
    // on memberships, so a save that added no member needs no redraw here.
    if (added && workZoneThemeActive()) {
        noteReload(objectKind(tname) == 0 ? ReloadNotice::Nodes : ReloadNotice::Routes);
        mapChanged();
    }
    return pkid;
}

// --- reading

QVariantMap RecordsModel::getFormGruppo(int groupPkid, bool conPermessi)
{
    DbLocker locker(m_work);
    // The map returned when the group is not found or the read fails; it has the same keys as a
    // found one, so a form can read them without testing.
    QVariantMap rec{{"rec_found", false}, {"pkid", 0},    {"code", QString()}, {"titolo", QString()}, {"tratte", 0},
                    {"nodi", 0},          {"source", 1},  {"gr_type", 0},      {"num_permessi", 0}};
    // A deleted group is found as well and shows it in source. The counts take live memberships
    // without looking at the objects, so they can be higher than those of getFormGrDetail, which
    // joins the live objects.
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "select g.pkid, g.code, g.titolo, g.source, g.gr_type, "
        "(select count(*) from ntt_gr_tratte t where t.code_gr_master=g.code and t.source!=3), "
        "(select count(*) from ntt_gr_nodi n where n.code_gr_master=g.code and n.source!=3), "
        "(select count(*) from ntt_gr_permesso p where p.code_gr_master=g.code and p.source!=3) "
        "from ntt_gr_master g where g.pkid=?"));
    q.addBindValue(groupPkid);
    if (q.exec() && q.next()) {
        rec = {{"rec_found", true},
               {"pkid", q.value(0).toInt()},
               {"code", q.value(1).toString()},
               {"titolo", q.value(2).toString()},
               {"source", q.value(3).toInt()},
               {"gr_type", q.value(4).toInt()},
               {"tratte", q.value(5).toInt()},
               {"nodi", q.value(6).toInt()},
               {"num_permessi", conPermessi ? q.value(7).toInt() : 0}};
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getFormGruppo"), q, true);
    return rec;
}

// The titles of deleted groups are returned too; "N.D." stands for a missing row and for a failed
// read.
QString RecordsModel::getTitoloGruppo(int groupPkid)
{
    DbLocker locker(m_work);
    bool ok = false;
    const QVariant v = lifecycle::value(m_db, QStringLiteral("select titolo from ntt_gr_master where pkid=?"), {groupPkid},
                                        "RecordsModel::getTitoloGruppo", &ok);
    return ok && v.isValid() ? v.toString() : QStringLiteral("N.D.");
}

bool RecordsModel::existsGruppo(const QString& titolo)
{
    // Stored titles are in upper case, so the text is brought to the same form before the
    // comparison. The title of a deleted group still counts as taken, and a failed read gives
    // false.
    DbLocker locker(m_work);
    return lifecycle::value(m_db, QStringLiteral("select count(*) from ntt_gr_master where titolo=?"), {titolo.toUpper()},
                            "RecordsModel::existsGruppo")
               .toInt()
        > 0;
}

QVariantList RecordsModel::cercaGruppo(const QString& searchFilter)
{
    DbLocker locker(m_work);
    QVariantList rows;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid, titolo from ntt_gr_master where titolo like ? order by titolo"));
    // An empty filter becomes "%%" and lists each group that has a title, deleted ones included. A
    // % or _ typed by the user acts as a LIKE wildcard.
    q.addBindValue(QStringLiteral("%") + searchFilter.trimmed().toUpper() + QStringLiteral("%"));
    if (q.exec()) {
        while (q.next())
            rows << QVariantMap{{"pkid", q.value(0).toInt()}, {"descr", q.value(1).toString()}};
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::cercaGruppo"), q, true);
    return rows;
}

// Looks for a title that no stored title contains. With "VIA ROMA" in use, the first pass finds it
// and sets the suffix to " 1"; if "VIA ROMA 1" or "VIA ROMA 10" exists, the next pass goes on to "
// 2". The first text without a match is returned.
QString RecordsModel::suggestGroupName(const QString& nttCode, const QString& proposed)
{
    DbLocker locker(m_work);
    QString base = proposed.trimmed().toUpper();
    if (base.isEmpty())
        base = nttCode.toUpper();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select count(*) from ntt_gr_master where titolo like ?"));
    QString suffix;
    for (int n = 1;; ++n) {
        q.bindValue(0, QStringLiteral("%") + base + suffix + QStringLiteral("%"));
        // A failed query ends the loop with the candidate of that pass, which has then not been
        // shown to be unused.
        if (!q.exec() || !q.next()) {
            DBase::checkQueryError(QStringLiteral("RecordsModel::suggestGroupName"), q, true);
            break;
        }
        if (q.value(0).toInt() == 0)
            break;
        suffix = QStringLiteral(" %1").arg(n);
    }
    return base + suffix;
}

// Returns the code of the membership row, not of the group or the object; an empty text means no
// live membership. If there are several, the one with the lowest pkid is taken, so the answer is
// stable.
QString RecordsModel::existsNttInGruppo(const QString& groupCode, const QString& nttCode, const QString& tname)
{
    if (!isMembershipTable(tname))
        return QString();
    DbLocker locker(m_work);
    return lifecycle::value(m_db,
                            QStringLiteral("select code from %1 where code_gr_master=? and code_ntt=? and source!=3 "
                                           "order by pkid limit 1")
                                .arg(tname),
                            {groupCode, nttCode}, "RecordsModel::existsNttInGruppo")
        .toString();
}

QVariantMap RecordsModel::getFormGrDetail(const QString& codeGroup)
{
    DbLocker locker(m_work);
    const char* caller = "RecordsModel::getFormGrDetail";
    bool ok = false;
    const QVariant titolo = lifecycle::value(m_db, QStringLiteral("select titolo from ntt_gr_master where code=?"),
                                             {codeGroup}, caller, &ok);
    // An empty map, without keys, tells the caller that the group does not exist or could not be
    // read. An existing group without members gives a map with zeros instead.
    if (!ok || !titolo.isValid())
        return {};
    // Format 0 keeps the attributes in the base tables, other formats in the _ab ones. Both counts
    // join the chosen table, so a member without a live attribute row in the current format is
    // left out.
    const bool base = currentFormat() == 0;
    const QString nodeInf = base ? QStringLiteral("nodi_inf") : QStringLiteral("nodi_inf_ab");
    const QString routeInf = base ? QStringLiteral("tratte_inf") : QStringLiteral("tratte_inf_ab");
    const int nnodi = lifecycle::value(m_db,
                                       QStringLiteral("select count(*) from ntt_gr_nodi m join nodi_pt n on n.code=m.code_ntt "
                                                      "join %1 i on i.code_node=n.code and i.source!=3 where m.code_gr_master=? "
                                                      "and m.source!=3 and n.source!=3")
                                           .arg(nodeInf),
                                       {codeGroup}, caller)
                          .toInt();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select count(*), ifnull(sum(i.lun_tratto_cm),0) from ntt_gr_tratte m "
                             "join tratte_ln t on t.code=m.code_ntt join %1 i on i.code_tratta=t.code and i.source!=3 "
                             "where m.code_gr_master=? and m.source!=3 and t.source!=3")
                  .arg(routeInf));
    q.addBindValue(codeGroup);
    int ntratte = 0;
    // A sum over many routes can pass the int limit of 2147483647, hence the 64-bit value. ifnull
    // turns the NULL that sum gives without rows into 0.
    qint64 ltratte = 0;
    if (q.exec() && q.next()) {
        ntratte = q.value(0).toInt();
        ltratte = q.value(1).toLongLong();
    }
    DBase::checkQueryError(QLatin1String(caller), q, true);
    return {{"nnodi", nnodi}, {"ntratte", ntratte}, {"ltratte", ltratte}, {"titolo", titolo.toString()}};
}

QVariantMap RecordsModel::getGruppiDescrNtt(const QString& nttCode, const QString& tname)
{
    QVariantMap out{{"gruppi_num", 0}, {"gruppi_descr", QString()}, {"gruppi_first", QString()}};
    if (!isMembershipTable(tname))
        return out;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // Sorting by gr_type descending puts a zone (1) before the permit groups (0), so gruppi_first
    // and the start of the description come from the zone when the object has one. The session
    // group is left out by its code.
    q.prepare(QStringLiteral("select g.code, g.titolo from %1 m join ntt_gr_master g on g.code=m.code_gr_master "
                             "where m.code_ntt=? and m.source!=3 and g.source!=3 and g.code!='TMP' "
                             "order by g.gr_type desc, g.titolo")
                  .arg(tname));
    q.addBindValue(nttCode);
    QStringList codes;
    QStringList titles;
    if (q.exec()) {
        while (q.next()) {
            codes << q.value(0).toString();
            titles << q.value(1).toString();
        }
    }
    DBase::checkQueryError(QStringLiteral("RecordsModel::getGruppiDescrNtt"), q, true);
    if (codes.isEmpty())
        return out;
    out[QStringLiteral("gruppi_num")] = codes.size();
    out[QStringLiteral("gruppi_first")] = codes.first();
    // One title stands alone, two give "A e B", and from three on only the first is named: with A,
    // B, C and D the text is "A e altri 3".
    QString descr = titles.first();
    if (titles.size() == 2)
        descr += QStringLiteral(" e ") + titles.at(1);
    else if (titles.size() > 2)
        descr += QStringLiteral(" e altri %1").arg(titles.size() - 1);
    out[QStringLiteral("gruppi_descr")] = descr;
    return out;
}

// --- memberships

bool RecordsModel::sweepSessionGroupNoLock(const QString& tname)
{
    // Gives -1 back to session memberships whose id_master is NULL or 0; other values stay. There
    // is no filter on source, so deleted memberships are covered too. The methods that add or
    // remove members call it as their last write, inside the same scope.
    return lifecycle::exec(m_db,
                           QStringLiteral("update %1 set id_master=-1 where code_gr_master='TMP' "
                                          "and (id_master is null or id_master=0)")
                               .arg(tname),
                           {}, "RecordsModel::sweepSessionGroupNoLock");
}

bool RecordsModel::getAltriGruppi(const QString& groupCode, const QSet<int>& nttId, const QString& tname,
                              QMap<int, QSet<int>>& out)
{
    DbLocker locker(m_work);
    return getAltriGruppiNoLock(groupCode, nttId, tname, out);
}

// Fills out with the live zones, other than the given group, that hold the objects: zone pkid to
// object pkids. If object 7 is in zone 12, out[12] holds 7. Entries are added to what the map
// already contains, and the lock must be held.
bool RecordsModel::getAltriGruppiNoLock(const QString& groupCode, const QSet<int>& nttId, const QString& tname,
                                    QMap<int, QSet<int>>& out)
{
    if (!isMembershipTable(tname))
        return false;
    // A deleted object is in no zone: its memberships do not move it.
    QSet<QString> codes;
    if (!codesAmong(m_db, objectTable(tname), nttId, true, "RecordsModel::getAltriGruppi", codes))
        return false;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // At most one zone comes back per object, the one with the oldest membership. Permit groups
    // and deleted groups are filtered out, so an object may stay in several permit groups.
    if (!q.prepare(QStringLiteral("select m.code_gr_master from %1 m join ntt_gr_master g on g.code=m.code_gr_master "
                                  "where m.code_ntt=? and m.source!=3 and m.code_gr_master!=? and g.source!=3 "
                                  "and g.gr_type=1 order by m.pkid limit 1")
                       .arg(tname))) {
        return DBase::checkQueryError(QStringLiteral("RecordsModel::getAltriGruppi"), q, true);
    }
    // The query works on codes while the result is keyed by pkid; these two caches translate back.
    NttCache zones(m_db, QStringLiteral("ntt_gr_master"));
    NttCache objects(m_db, objectTable(tname));
    for (const QString& code : codes) {
        q.bindValue(0, code);
        q.bindValue(1, groupCode);
        if (!q.exec()) {
            DBase::checkQueryError(QStringLiteral("RecordsModel::getAltriGruppi"), q, true);
            return false;
        }
        if (!q.next())
            continue;
        const QString zone = q.value(0).toString();
        out[zones.getId(zone)].insert(objects.getId(code));
    }
    return true;
}

// The yes-or-no form of getAltriGruppi, stopping at the first object found in another live zone.
// False means "none", but also a wrong table name or a failed read, which is logged.
bool RecordsModel::checkAltriGruppi(const QString& groupCode, const QSet<int>& nttId, const QString& tname)
{
    if (!isMembershipTable(tname))
        return false;
    DbLocker locker(m_work);
    QSet<QString> codes;
    if (!codesAmong(m_db, objectTable(tname), nttId, true, "RecordsModel::checkAltriGruppi", codes))
        return false;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select count(*) from %1 m join ntt_gr_master g on g.code=m.code_gr_master "
                             "where m.code_ntt=? and m.source!=3 and m.code_gr_master!=? and g.source!=3 and g.gr_type=1")
                  .arg(tname));
    for (const QString& code : codes) {
        q.bindValue(0, code);
        q.bindValue(1, groupCode);
        if (!q.exec()) {
            DBase::checkQueryError(QStringLiteral("RecordsModel::checkAltriGruppi"), q, true);
            return false;
        }
        if (q.next() && q.value(0).toInt() > 0)
            return true;
    }
    return false;
}

bool RecordsModel::addGruppo(int groupPkid, const QSet<int>& nttId, const QString& tname)
{
    if (!isMembershipTable(tname))
        return false;
    bool ok = false;
    {
        DbLocker locker(m_work);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "add_gruppo_op");
        // The work runs only if begin() succeeds, and its result goes straight into finish(), so a
        // failed addition also ends the operation as failed.
        ok = op.begin() && op.finish(addGruppoNoLock(groupPkid, nttId, tname));
    }
    // Placed after the inner block so that the lock and the operation are closed before the map is
    // told to redraw.
    if (ok && workZoneThemeActive()) {
        noteReload(objectKind(tname) == 0 ? ReloadNotice::Nodes : ReloadNotice::Routes);
        mapChanged();
    }
    return ok;
}

// Adds objects to a group and, for a zone, first takes them out of their other zones. The lock
// must be held; addGruppo and setFormGruppoNtt call it inside their own operation. It is true only
// when at least one membership was inserted.
bool RecordsModel::addGruppoNoLock(int groupPkid, const QSet<int>& nttId, const QString& tname)
{
    const char* caller = "RecordsModel::addGruppo";
    QString code;
    int type = 0;
    QSet<QString> codes;
    // Everything is checked before the first write: one unknown or deleted object refuses the
    // whole set, and so does an empty one. The table test stands first because the later calls
    // build SQL from the name.
    if (!isMembershipTable(tname) || !readGroup(m_db, groupPkid, caller, code, type)
        || !liveObjectCodes(m_db, objectTable(tname), nttId, caller, codes) || codes.isEmpty())
        return false;
    // Queued here while the old memberships are still in place, and once more after a successful
    // change.
    m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, code, false);

    // The zone move, the insertions and the sweep stand or fall together.
    Savepoint scope(m_db, "add_gruppo", &m_scopeJournal);
    bool ok = scope.begin();
    // An object may be in one zone at a time. Adding object 7, now in zone 12, to zone 20 gives
    // others = {12: {7}}: the membership in 12 is deleted first, then the one in 20 is inserted.
    // Permit groups skip this step.
    if (ok && type == kZone) {
        QMap<int, QSet<int>> others;
        ok = getAltriGruppiNoLock(code, nttId, tname, others);
        for (auto it = others.cbegin(); ok && it != others.cend(); ++it) {
            const QString other = codeOfPkid(QStringLiteral("ntt_gr_master"), it.key(), caller);
            // The zone losing members is queued before the removal, since its contents change
            // although the caller never named it.
            m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, other, false);
            ok = remNttGruppoNoLock(other, it.value(), tname);
        }
    }

    // Both -1 (a failure) and 0 (nothing new) end as false, and the zone removals above are then
    // given up with the rest. A set with at least one new member passes, even if others were
    // members already.
    ok = ok && insertMembers(*this, tname, code, codes, caller) > 0;
    ok = ok && sweepSessionGroupNoLock(tname);
    if (ok && !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        ok = false;
    }
    // Queued again now: a permit group reaches the zones it has just come to share members with.
    if (ok)
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, code, false);
    return ok;
}

bool RecordsModel::addNttGruppo(int groupPkid, const QString& nttCode, const QString& tname)
{
    // Tested before the lookup, because objectTable would take a wrong name for the routes. An
    // object code that is not found reaches addGruppo as pkid 0.
    if (!isMembershipTable(tname))
        return false;
    return addGruppo(groupPkid, QSet<int>{objectPkid(m_work, nttCode, tname, "RecordsModel::addNttGruppo")}, tname);
}

// Soft-deletes the memberships of the given objects in one group. The lock and an open scope come
// from the caller: a failure part way returns false without restoring the rows already deleted.
// Keys without a row are skipped, so an empty set just runs the sweep.
bool RecordsModel::remNttGruppoNoLock(const QString& groupCode, const QSet<int>& nttId, const QString& tname)
{
    QSet<QString> codes;
    bool ok = codesAmong(m_db, objectTable(tname), nttId, false, "RecordsModel::remNttGruppo", codes);
    for (const QString& ntt : qAsConst(codes)) {
        ok = softDeleteRows(m_db, tname, {{"code_gr_master", groupCode}, {"code_ntt", ntt}}, "RecordsModel::remNttGruppo",
                            &m_scopeJournal);
        if (!ok)
            break;
    }
    return ok && sweepSessionGroupNoLock(tname);
}

bool RecordsModel::remNttGruppo(int groupPkid, const QSet<int>& nttId, const QString& tname)
{
    if (!isMembershipTable(tname))
        return false;
    bool ok = false;
    {
        DbLocker locker(m_work);
        const QString code = codeOfPkid(QStringLiteral("ntt_gr_master"), groupPkid, "RecordsModel::remNttGruppo");
        // Queued before the removal, while the group still has the members that are about to
        // leave.
        if (!code.isEmpty())
            m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, code, false);
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "rem_gruppo");
        ok = op.begin() && op.finish(remNttGruppoNoLock(code, nttId, tname));
    }
    // Unlike in addGruppo, this refresh does not depend on the result.
    if (workZoneThemeActive()) {
        noteReload(objectKind(tname) == 0 ? ReloadNotice::Nodes : ReloadNotice::Routes);
        mapChanged();
    }
    return ok;
}

bool RecordsModel::remNttGruppo(int groupPkid, const QString& nttCode, const QString& tname)
{
    if (!isMembershipTable(tname))
        return false;
    return remNttGruppo(groupPkid, QSet<int>{objectPkid(m_work, nttCode, tname, "RecordsModel::remNttGruppo")}, tname);
}

// Empties a group without deleting it: the memberships of nodes and routes go in one operation, so
// a failure on the second table does not leave the group half emptied.
bool RecordsModel::deleteAllNttGruppo(int groupPkid)
{
    DbLocker locker(m_work);
    const QString code = codeOfPkid(QStringLiteral("ntt_gr_master"), groupPkid, "RecordsModel::deleteAllNttGruppo");
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "empty_gruppo");
    bool ok = op.begin();
    for (const char* table : {"ntt_gr_nodi", "ntt_gr_tratte"})
        ok = ok
            && softDeleteRows(m_db, QLatin1String(table), {{"code_gr_master", code}}, "RecordsModel::deleteAllNttGruppo",
                              &m_scopeJournal);
    // Runs after both deletions; once ok is false, the remaining steps are skipped.
    for (const char* table : {"ntt_gr_nodi", "ntt_gr_tratte"})
        ok = ok && sweepSessionGroupNoLock(QLatin1String(table));
    if (ok && !code.isEmpty())
        m_cacheHolder.appendNodo(CacheHolder::QueueGruppo, code, false);
    return op.finish(ok);
}

// --- a value on every member

bool RecordsModel::updateNodiGruppo(const QString& codeGroup, const QString& whatTable, const QString& whatField,
                                    int newValue)
{
    return updateMembersValue(false, codeGroup, whatTable, whatField, newValue);
}

bool RecordsModel::updateTratteGruppo(const QString& codeGroup, const QString& whatTable, const QString& whatField,
                                      int newValue)
{
    return updateMembersValue(true, codeGroup, whatTable, whatField, newValue);
}

// Writes one value on the attribute rows of a group's live members. The two public forms differ
// only in the routes flag, which selects the permitted pairs, the membership table and the join
// column.
bool RecordsModel::updateMembersValue(bool routes, const QString& codeGroup, const QString& whatTable,
                                  const QString& whatField, int newValue)
{
    // The pairs of the group detail popup, and no other: the names go into the statement.
    static const QSet<QPair<QString, QString>> nodePairs = {{"nodi_inf", "fk_stato"},
                                                            {"nodi_inf_ab", "fk_avanza"},
                                                            {"nodi_inf_ab", "fk_cantiere"},
                                                            {"nodi_inf_ab", "fk_ripristino"}};
    static const QSet<QPair<QString, QString>> routePairs = {{"tratte_inf", "fk_stato"},
                                                             {"tratte_inf_ab", "fk_avanza"},
                                                             {"tratte_inf_ab", "fk_cantiere"},
                                                             {"tratte_inf_ab", "fk_ripristino"}};
    // Table and field must match as a pair and belong to the right kind: "nodi_inf" with
    // "fk_avanza" is refused, and so is a node pair in the call for routes.
    if (!(routes ? routePairs : nodePairs).contains({whatTable, whatField}))
        return false;
    const char* caller = routes ? "RecordsModel::updateTratteGruppo" : "RecordsModel::updateNodiGruppo";
    // Used three times: alone to list the codes, and as a subquery in both updates. It carries one
    // placeholder for the group code, which comes after that of the new value; hence the order
    // {newValue, codeGroup} below.
    const QString members = QStringLiteral("select code_ntt from %1 where code_gr_master=? and source!=3")
                                .arg(routes ? QLatin1String("ntt_gr_tratte") : QLatin1String("ntt_gr_nodi"));
    bool ok;
    {
        DbLocker locker(m_work);
        QVariantList codes;
        OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "update_gruppo_value");
        // The codes are collected in the same operation as the update, so the members queued
        // afterwards are those the update was aimed at.
        ok = op.begin() && lifecycle::column(m_db, members, {codeGroup}, caller, codes)
            && lifecycle::exec(m_db,
                               QStringLiteral("update %1 set %2=?, id_master=null, dt_local=datetime('now'), %3 "
                                              "where source!=3 and %4 in (%5)")
                                   .arg(whatTable, whatField, QLatin1String(lifecycle::kChangeSource),
                                        routes ? QLatin1String("code_tratta") : QLatin1String("code_node"), members),
                               {newValue, codeGroup}, caller);
        // The state of a base-format route is also the state of its ducts.
        if (ok && whatTable == QLatin1String("tratte_inf")) {
            // Of the permitted pairs only fk_stato belongs to tratte_inf, so newValue is a state
            // here. The ducts are reached through the routes' attribute rows; a duct that also
            // runs through a route outside the group takes the new state too.
            ok = lifecycle::exec(m_db,
                                 QStringLiteral("update tratte_tubi set fk_stato=?, id_master=null, dt_local=datetime('now'), %1 "
                                                "where source!=3 and code in (select t.code_tubo from tubi_in_tratte t "
                                                "join tratte_inf i on i.code=t.code_tratta_inf where t.source!=3 "
                                                "and i.source!=3 and i.code_tratta in (%2))")
                                     .arg(QLatin1String(lifecycle::kChangeSource), members),
                                 {newValue, codeGroup}, caller);
        }
        // The loop does not test ok; if reading the codes failed, the list has nothing to queue.
        // It stands before finish(), so the queueing belongs to the operation.
        for (const QVariant& c : qAsConst(codes))
            m_cacheHolder.appendNodo(routes ? CacheHolder::QueueTrattaModi : CacheHolder::QueueNodoModi, c.toString(), false);
        ok = op.finish(ok);
    }
    // Sent after the lock is released, whatever the result.
    noteReload(routes ? ReloadNotice::Routes : ReloadNotice::Nodes);
    mapChanged();
    return ok;
}

// --- the members' area

std::unique_ptr<geos::geom::Geometry> RecordsModel::getGruppoNodiPolygon(const QString& groupCode, int distance)
{
    return groupPolygon(groupCode, distance, false);
}

std::unique_ptr<geos::geom::Geometry> RecordsModel::getGruppoTrattePolygon(const QString& groupCode, int distance)
{
    return groupPolygon(groupCode, distance, true);
}

// Buffers each live member by distance, in the units of the stored coordinates, and merges the
// buffers. Null means no usable member, a failed query or a GEOS error, so callers must test the
// result. Buffers that do not touch stay separate parts, so the result need not be a single
// polygon.
std::unique_ptr<geos::geom::Geometry> RecordsModel::groupPolygon(const QString& groupCode, int distance, bool routes)
{
    const char* caller = routes ? "RecordsModel::getGruppoTrattePolygon" : "RecordsModel::getGruppoNodiPolygon";
    const QString sql = routes ? QStringLiteral("select o.code, o.geom from ntt_gr_tratte m join tratte_ln o on o.code=m.code_ntt "
                                                "where m.code_gr_master=? and m.source!=3 and o.source!=3")
                               : QStringLiteral("select o.code, o.geom from ntt_gr_nodi m join nodi_pt o on o.code=m.code_ntt "
                                                "where m.code_gr_master=? and m.source!=3 and o.source!=3");
    std::vector<std::unique_ptr<geos::geom::Geometry>> buffers;
    // GEOS reports errors by throwing. The outer handler turns those from buffering and merging
    // into a null result, so none leaves this method.
    try {
        DbLocker locker(m_work);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.prepare(sql);
        q.addBindValue(groupCode);
        geos::io::WKBReader reader(*geometryFactory());
        if (q.exec()) {
            while (q.next()) {
                const QByteArray wkb = q.value(1).toByteArray();
                std::unique_ptr<geos::geom::Geometry> geom;
                if (!wkb.isEmpty()) {
                    // An inner handler, so that one unreadable geometry costs that object alone
                    // and the rest of the group still gives an area.
                    try {
                        geom = vyk::usableStored(
                            reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), size_t(wkb.size())),
                            {routes ? "tratte_ln" : "nodi_pt", q.value(0)});
                    } catch (const std::exception& e) {
                        qDebug() << caller << "unreadable geometry of" << q.value(0).toString() << e.what();
                    }
                }
                if (!geom || geom->isEmpty()) {
                    // Unreadable data has been logged by the handler above; this message is for
                    // rows that hold no geometry at all.
                    if (wkb.isEmpty())
                        qDebug() << caller << "no geometry for" << q.value(0).toString();
                    continue;
                }
                // 8 is the number of segments per quarter circle, so a point becomes a 32-sided
                // polygon. With a distance of 10 its sides run at most about 0.05 inside the true
                // circle.
                buffers.push_back(geom->buffer(double(distance), 8));
            }
        }
        DBase::checkQueryError(QLatin1String(caller), q, true);
        if (buffers.empty())
            return nullptr;
        // A single buffer needs no union and is handed over as it is.
        if (buffers.size() == 1)
            return std::move(buffers.front());
        // One cascaded union of all buffers, not a fold of pairwise overlays.
        const auto all = geometryFactory()->createGeometryCollection(std::move(buffers));
        // The collection has taken over the buffers and is freed on return; the union is a new
        // geometry that belongs to the caller.
        return all->Union();
    } catch (const std::exception& e) {
        qDebug() << caller << "GEOS error:" << e.what();
        return nullptr;
    }
}
