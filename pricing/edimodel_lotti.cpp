// Local copies of the server's price lots and of the current lot's items.
#include "edimodel.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include "replyfields.h"
#include "savepoint.h"

namespace {

// The server's form has no separators, as in 20240131120000, while deco_updates stores 2024-01-31
// 12:00:00. Each writer below must use the form that belongs to its target.
constexpr auto kWireTime = "yyyyMMddHHmmss";
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";
// Stands in for a missing update time, in the server's form, so that a lot without one counts as
// very old.
constexpr auto kNeverUpdated = "19700101000000";
constexpr int kMinPositions = 4;

// Anything that is not a JSON string, a missing position included, gives a text that is not a null
// QString, which Qt would bind as NULL.
QVariant text(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString(QLatin1String(""));
}

// Empty text is stored as NULL.
QVariant textOrNull(const QJsonValue& v)
{
    const QString t = v.isString() ? v.toString() : QString();
    return t.isEmpty() ? QVariant(QVariant::String) : QVariant(t);
}

// A JSON null is stored as NULL; a missing position reads as empty text.
QVariant nullableText(const QJsonValue& v)
{
    return v.isNull() ? QVariant(QVariant::String) : text(v);
}

// JSON numbers are doubles, so a fraction is cut off (12.9 gives 12) and whole numbers are exact
// up to 2^53. Anything else gives 0.
QVariant integer(const QJsonValue& v)
{
    return v.isDouble() ? QVariant(qint64(v.toDouble())) : QVariant(qint64(0));
}

using RowBinder = bool (*)(QSqlQuery&, const QJsonArray&);

// A row of exactly four positions gets defaults for the rest. From five on, the row's own values
// are used, and positions past its end read as undefined: with five, the format is 0 and both
// groups are NULL.
bool bindLotto(QSqlQuery& q, const QJsonArray& row)
{
    if (row.size() < kMinPositions)
        return false;
    for (int i = 0; i < 4; ++i)
        q.bindValue(i, text(row.at(i)));
    const bool full = row.size() > kMinPositions;
    q.bindValue(4, full ? text(row.at(4)) : QVariant(QLatin1String(kNeverUpdated)));
    q.bindValue(5, full ? integer(row.at(5)) : QVariant(qint64(0)));
    q.bindValue(6, full ? textOrNull(row.at(6)) : QVariant(QVariant::String));
    q.bindValue(7, full ? textOrNull(row.at(7)) : QVariant(QVariant::String));
    return true;
}

// Positions 5 to 7 keep the difference between a JSON null and a missing value, while a total
// formula that is missing or null is stored as NULL in both cases.
bool bindVoce(QSqlQuery& q, const QJsonArray& row)
{
    if (row.size() < kMinPositions)
        return false;
    for (int i = 0; i < 4; ++i)
        q.bindValue(i, text(row.at(i)));
    q.bindValue(4, integer(row.at(4)));
    for (int i = 5; i < 8; ++i)
        q.bindValue(i, nullableText(row.at(i)));
    q.bindValue(8, row.size() > 8 && !row.at(8).isNull() ? text(row.at(8)) : QVariant(QVariant::String));
    return true;
}

using replyfields::Kind;

// Describes one table for replaceFromReply(). Values are bound by index, so the columns and
// placeholders of insertSql, the indexes used in bind and the entries of positions must agree: 8
// for the lots, 9 for the items.
struct LocalCopy
{
    const char* caller;
    const char* deleteSql;
    const char* insertSql;
    RowBinder bind;
    // What each position of a row must hold (null is allowed everywhere).
    std::vector<Kind> positions;
};

const LocalCopy kLotti = {
    "EdiModel::decoInsertLotti", "delete from computo_lotti",
    R"(insert into computo_lotti(code,intervento,lotto,descrizione,dt_update,formato,sql_group_1,sql_group_2)
       values(?,?,?,?,?,?,?,?))",
    bindLotto,
    {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::WireTimeOrEmpty, Kind::Int, Kind::Text, Kind::Text}};

const LocalCopy kVoci = {
    "EdiModel::decoInsertVoci", "delete from computo_voci",
    R"(insert into computo_voci(code_lotto,code,descrizione,uom,prezzo_cent,jsElig,jsValue,testData,total_formula)
       values(?,?,?,?,?,?,?,?,?))",
    bindVoce,
    {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Int, Kind::Text, Kind::Text, Kind::Text, Kind::Text}};

// Parses the reply and replaces the table's rows in one write scope. The caller holds the
// lock. A reply without its "data" rows, with rows of another form or with a key twice
// changes nothing: taken as an empty list, the lots (or the chosen lot's items) would be
// gone and the server's time recorded over them.
bool replaceFromReply(QSqlDatabase& db, const LocalCopy& copy, const QString& reply)
{
    // The whole reply is checked before the database is touched, so a bad one costs no delete.
    QJsonObject top;
    if (!replyfields::parseObject(reply.toUtf8(), copy.caller, top)
        || !replyfields::checkRows(top, "data", copy.positions, kMinPositions, copy.caller)) {
        qWarning() << copy.caller << "reply has no readable \"data\" rows; table left unchanged";
        return false;
    }
    const QJsonArray rows = top.value(QLatin1String("data")).toArray();

    // The delete and the inserts share one savepoint, and release() is reached only after every
    // row has gone in.
    Savepoint scope(db, "replace_local_copy");
    const bool open = scope.begin();
    QSqlQuery q(db);
    // The insert is prepared once and bound again for each row. The first failure clears ok and
    // ends the loop.
    bool ok = open && q.exec(QLatin1String(copy.deleteSql)) && q.prepare(QLatin1String(copy.insertSql));
    for (int i = 0; ok && i < rows.size(); ++i) {
        if (!copy.bind(q, rows.at(i).toArray())) {
            qDebug() << copy.caller << "Db error:" << "row" << i << "has fewer than" << kMinPositions << "positions";
            return false;
        }
        ok = q.exec();
    }
    if (!ok) {
        // If the savepoint did not open, the query never ran and has no error of its own, so the
        // text comes from the scope.
        qDebug() << copy.caller << "Db error:" << (open ? q.lastError().text() : scope.errorText());
        return false;
    }
    // Ends the insert statement before the savepoint is released, so that it is no longer active
    // at that point.
    q.finish();
    if (!scope.release()) {
        qDebug() << copy.caller << "Db error:" << scope.errorText();
        return false;
    }
    return true;
}

} // namespace

bool EdiModel::decoInsertLotti(const QString& tableName, const QDateTime& serverTime, const QString& reply)
{
    if (tableName != QLatin1String("COMPUTO_LOTTI")) {
        qDebug() << kLotti.caller << "not the lot table:" << tableName;
        return false;
    }
    DbLocker locker(this);
    // The server's time is recorded after the rows are in. If the replacement fails, the old time
    // stays and the table does not pass for updated.
    if (!replaceFromReply(m_db, kLotti, reply))
        return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("REPLACE into deco_updates(tablename,dt_update) values(:1,:2)"));
    q.bindValue(0, tableName);
    q.bindValue(1, serverTime.toString(QLatin1String(kStoredTime)));
    q.exec();
    return checkQueryError(QLatin1String(kLotti.caller), q, true);
}

bool EdiModel::decoInsertVoci(const QString& tableName, const QString& reply, const QDateTime& lotTime)
{
    if (tableName != QLatin1String("COMPUTO_VOCI")) {
        qDebug() << kVoci.caller << "not the item table:" << tableName;
        return false;
    }
    DbLocker locker(this);
    // The lock is already held, hence the variant that takes none. The lot's version is stored in
    // the server's form, and not at all when the items could not be replaced.
    return replaceFromReply(m_db, kVoci, reply)
        && setMetadataNoLock(QStringLiteral("lotto_version"), lotTime.toString(QLatin1String(kWireTime)));
}

QDateTime EdiModel::getLottoUpdate(const QString& code)
{
    QString stored;
    {
        DbLocker locker(this);
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("select dt_update from computo_lotti where code=:1"));
        q.bindValue(0, code);
        if (q.exec() && q.next())
            stored = q.value(0).toString();
        checkQueryError(QStringLiteral("EdiModel::getLottoUpdate"), q, true);
    }
    // An unknown code, a failed query and an empty column all end here and give the 1970 time.
    if (stored.isEmpty())
        stored = QLatin1String(kNeverUpdated);
    return replyfields::wireTimeOf(stored);
}
