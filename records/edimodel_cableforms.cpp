// Cable forms: one cable, the project's cable list with its priorities, the cables offered
// for a duct and the cables in a duct.
#include "recordsmodel.h"
#include "formrecord.h"
#include "lifecyclesql.h"
#include "savepoint.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <map>

namespace {

const QStringList kCableTables{QStringLiteral("collcavo"), QStringLiteral("tratte_cavo")};

// The list columns shared by the cable lists: the cable, its type text and fibres.
constexpr auto kCableListColumns = "c.pkid,c.code,c.source,c.created,c.notes,c.fk_fondo,c.fk_proprietario,c.id_cavo,"
                                   "d.descr as d_id_cavo,d.nfibre";

// New priorities of the cables in pkid order; the priority writers leave source alone and
// mark the row unsent. One write scope: a half-applied renumbering would leave collisions.
bool writePriorities(RecordsModel& records, const std::map<int, int>& priorities, const char* caller)
{
    QSqlDatabase& db = records.db();
    Savepoint scope(db, "cable_priorities", &records.scopeJournal());
    if (!scope.begin())
        return false;
    QSqlQuery update(db);
    if (!update.prepare(QStringLiteral("update collcavo set priorita=?, dt_local=datetime('now'), id_master=null "
                                       "where pkid=?"))) {
        qDebug() << caller << "Db error:" << update.lastError().text();
        return false;
    }
    for (const auto& [pkid, priority] : priorities) {
        update.bindValue(0, priority);
        update.bindValue(1, pkid);
        if (!update.exec()) {
            qDebug() << caller << "Db error:" << update.lastError().text();
            return false;
        }
    }
    update.finish();
    return scope.release();
}

// True when two live cables share a priority; every live cable counts, also one without a
// type row. `ok` is false when the check could not run.
bool prioritiesCollide(QSqlDatabase& db, const char* caller, bool& ok)
{
    return lifecycle::value(db,
                            QStringLiteral("select 1 from collcavo where source<>3 group by priorita having count(*)>1 "
                                           "limit 1"),
                            {}, caller, &ok)
        .isValid();
}

// The cables of the list (%1: the cables' table) and its order, with what the rows need
// besides pkid and priorita; a join can go between the two.
constexpr auto kCableListFrom = "from %1 c join idcavo d on d.pkid=c.id_cavo";
constexpr auto kCableListOrder = "where c.source<>3 order by c.priorita,c.code";

// A cable list's statement over the cable tables of the mode: its columns, then `counts`
// from the join `countJoin` (%2: the links' table), in the list's order.
QString cableListSql(const char* counts, const char* countJoin, bool originalMode)
{
    return formrecord::tablesSql(QStringLiteral("select %1,%2 %3 %4 %5")
                                     .arg(QLatin1String(kCableListColumns), QLatin1String(counts),
                                          QLatin1String(kCableListFrom), QLatin1String(countJoin),
                                          QLatin1String(kCableListOrder)),
                                 kCableTables, originalMode);
}

// The priorities the list shows, put into the rows: the stored ones, or, while priorities
// collide, the positions 1, 2, 3 ... Returns the cables whose shown number differs from the
// stored one.
std::map<int, int> shownPriorities(QList<QVariantMap>& rows, bool collision)
{
    std::map<int, int> differing;
    int number = 0;
    for (QVariantMap& row : rows) {
        ++number;
        if (collision && row.value(QStringLiteral("priorita")).toInt() != number) {
            differing[row.value(QStringLiteral("pkid")).toInt()] = number;
            row.insert(QStringLiteral("priorita"), number);
        }
    }
    return differing;
}

} // namespace

void RecordsModel::finishCableRow(QVariantMap& row, QHash<int, QString>& owners)
{
    formrecord::toInts(row, {"pkid", "source", "created", "nfibre", "used_tubi", "used_tubo", "priorita"});
    row.insert(QStringLiteral("code"), row.value(QStringLiteral("code")).toString());
    const int owner = row.value(QStringLiteral("fk_proprietario")).toInt();
    auto text = owners.find(owner);
    if (text == owners.end())
        text = owners.insert(owner, decoValue(QStringLiteral("idproprietario_all"), owner, QStringLiteral("ND")));
    row.insert(QStringLiteral("d_fk_proprietario"), *text);
}

QVariantMap RecordsModel::getFormCavo(const QString& cavoCode, bool originalMode)
{
    return readFormByCode(QStringLiteral("collcavo"),
                          QStringLiteral("notes,fk_proprietario,fk_fondo,id_cavo,node_start,node_end"), cavoCode,
                          originalMode, "RecordsModel::getFormCavo");
}

QVariantMap RecordsModel::getFormCavoId(int cavoId, bool originalMode)
{
    QString code;
    {
        DbLocker locker(m_work);
        code = getNttCodeNoLock(201, cavoId);
    }
    return getFormCavo(code, originalMode);
}

bool RecordsModel::setFormCavo(const QVariantMap& toSave)
{
    using namespace formrecord;
    Update update;
    update.caller = "RecordsModel::setFormCavo";
    update.table = QStringLiteral("collcavo");
    update.pkid = toSave.value(QStringLiteral("pkid")).toInt();
    update.columns << QStringLiteral("notes");
    update.values << textOrNull(toSave, QStringLiteral("notes"));
    for (const char* column : {"fk_proprietario", "id_cavo", "fk_fondo", "node_start", "node_end"}) {
        update.columns << QLatin1String(column);
        update.values << asGiven(toSave, QLatin1String(column));
    }
    return write(*this, update, nullptr, nullptr, Reload::Routes);
}

QVariantList RecordsModel::getFormCollCavo()
{
    const char* caller = "RecordsModel::getFormCollCavo";
    DbLocker locker(m_work);
    bool checked = false;
    const bool collision = prioritiesCollide(m_db, caller, checked);
    QList<QVariantMap> rows;
    // The links are counted in one grouped pass joined by code: nothing indexes them by cable,
    // and a count per row would read every link once for each cable.
    formrecord::readRows(m_db,
                         cableListSql("ifnull(u.n,0) as used_tubi,c.priorita",
                                      "left join (select code_collcavo,count(*) as n from %2 where source<>3 group by "
                                      "code_collcavo) u on u.code_collcavo=c.code",
                                      false),
                         {}, caller, rows);
    QHash<int, QString> owners;
    for (QVariantMap& row : rows)
        finishCableRow(row, owners);
    // Looking writes nothing: the shown numbers are stored by the first move.
    shownPriorities(rows, checked && collision);
    QVariantList list;
    for (const QVariantMap& row : qAsConst(rows))
        list << row;
    return list;
}

QVariantList RecordsModel::getFormCollCavoTubo(const QString& tuboCode, bool originalMode)
{
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    formrecord::readRows(
        m_db,
        cableListSql("ifnull(u.here,0) as used_tubo,ifnull(u.elsewhere,0) as used_tubi",
                     "left join (select code_collcavo,sum(code_tubo=?) as here,sum(code_tubo<>?) as elsewhere from %2 "
                     "where source<>3 group by code_collcavo) u on u.code_collcavo=c.code",
                     originalMode),
        {tuboCode, tuboCode}, "RecordsModel::getFormCollCavoTubo", rows);
    QVariantList list;
    QHash<int, QString> owners;
    for (QVariantMap& row : rows) {
        finishCableRow(row, owners);
        row.remove(QStringLiteral("priorita"));
        list << row;
    }
    return list;
}

QVariantList RecordsModel::getFormTratteCavo(const QString& tuboCode, bool originalMode)
{
    DbLocker locker(m_work);
    QList<QVariantMap> rows;
    formrecord::readRows(
        m_db,
        formrecord::tablesSql(QStringLiteral("select k.pkid,k.code,k.source,k.created,c.notes,c.fk_fondo,"
                                             "c.fk_proprietario,c.id_cavo,k.fk_stato,k.code_tubo,k.code_collcavo,"
                                             "d.descr as d_id_cavo,d.nfibre from %2 k join %1 c on "
                                             "c.code=k.code_collcavo and c.source<>3 join idcavo d on "
                                             "d.pkid=c.id_cavo where k.code_tubo=? and k.source<>3"),
                              kCableTables, originalMode),
        {tuboCode}, "RecordsModel::getFormTratteCavo", rows);
    QVariantList list;
    QHash<int, QString> owners;
    for (QVariantMap& row : rows) {
        finishCableRow(row, owners);
        for (const char* key : {"used_tubi", "used_tubo", "priorita"})
            row.remove(QLatin1String(key));
        row.insert(QStringLiteral("code_tubo"), row.value(QStringLiteral("code_tubo")).toString());
        row.insert(QStringLiteral("code_collcavo"), row.value(QStringLiteral("code_collcavo")).toString());
        list << row;
    }
    return list;
}

bool RecordsModel::moveCavoPriority(int pkidCavo, int direction)
{
    const char* caller = "RecordsModel::moveCavoPriority";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    Savepoint scope(m_db, "cable_move", &m_scopeJournal);
    if (!scope.begin())
        return false;
    // The move is one of the list as shown: its neighbour is the cable the list shows next
    // to it, never one the list hides (a cable without a type row), and while priorities
    // collide the shown numbers are stored first, only where they differ.
    bool ok = false;
    const bool collision = prioritiesCollide(m_db, caller, ok);
    QList<QVariantMap> rows;
    if (!ok
        || !formrecord::readRows(m_db,
                                 formrecord::tablesSql(QStringLiteral("select c.pkid,c.priorita %1 %2")
                                                           .arg(QLatin1String(kCableListFrom),
                                                                QLatin1String(kCableListOrder)),
                                                       kCableTables, false),
                                 {}, caller, rows))
        return false;
    const std::map<int, int> renumbered = shownPriorities(rows, collision);
    if (!renumbered.empty() && !writePriorities(*this, renumbered, caller))
        return false;
    int at = -1;
    for (int i = 0; i < rows.size() && at < 0; ++i) {
        if (rows.at(i).value(QStringLiteral("pkid")).toInt() == pkidCavo)
            at = i;
    }
    const qint64 target = qint64(at) + direction;
    if (at < 0 || direction == 0 || target < 0 || target >= rows.size()) {
        qDebug() << caller << "cable" << pkidCavo << "has no neighbour" << direction << "places away in the list";
        return false;
    }
    const QVariantMap& moved = rows.at(at);
    const QVariantMap& neighbour = rows.at(int(target));
    // Both rows or neither: a half swap would leave two cables on one priority.
    const std::map<int, int> priorities{
        {moved.value(QStringLiteral("pkid")).toInt(), neighbour.value(QStringLiteral("priorita")).toInt()},
        {neighbour.value(QStringLiteral("pkid")).toInt(), moved.value(QStringLiteral("priorita")).toInt()}};
    return writePriorities(*this, priorities, caller) && scope.release();
}

bool RecordsModel::sortCaviByFibre()
{
    const char* caller = "RecordsModel::sortCaviByFibre";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return false;
    QList<QVariantMap> rows;
    if (!formrecord::readRows(m_db,
                              QStringLiteral("select c.pkid,c.priorita from collcavo c join idcavo d on "
                                             "d.pkid=c.id_cavo where c.source<>3 order by d.nfibre desc,c.code"),
                              {}, caller, rows))
        return false;
    std::map<int, int> changed;
    int number = 0;
    for (const QVariantMap& row : rows) {
        ++number;
        if (row.value(QStringLiteral("priorita")).toInt() != number)
            changed[row.value(QStringLiteral("pkid")).toInt()] = number;
    }
    return writePriorities(*this, changed, caller);
}
