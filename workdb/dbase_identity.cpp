// Record identity on the base: the code rule, lookups between keys and codes, and the
// insertion of a record that replaces an older row with the same code.
#include "dbase.h"
#include "savepoint.h"
#include "sqlitehandle.h"
#include "storedgeometry.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>

namespace {

// Refuses a table name from QML that the schema does not create (names go into SQL text).
bool knownTable(const QString& table, const char* caller)
{
    if (DBase::isSchemaTable(table))
        return true;
    qDebug() << caller << "unknown table" << table;
    return false;
}

// Binds a record's insertion: code, source and created, the envelope's four bounds when
// given, then the values, an empty text as NULL.
void bindRecord(QSqlQuery& insert, const QVariantList& head, const geos::geom::Envelope* envelope,
                const QVariantList& values)
{
    int position = 0;
    for (const QVariant& value : head)
        insert.bindValue(position++, value);
    if (envelope) {
        insert.bindValue(position++, envelope->getMinX());
        insert.bindValue(position++, envelope->getMinY());
        insert.bindValue(position++, envelope->getMaxX());
        insert.bindValue(position++, envelope->getMaxY());
    }
    for (const QVariant& value : values) {
        const bool emptyText = value.type() == QVariant::String && value.toString().isEmpty();
        insert.bindValue(position++, emptyText ? QVariant(QVariant::String) : value);
    }
}

// Number of a code (UTF-8 bytes) made of base and a decimal n >= 1 without leading zeros;
// 0 otherwise.
qint64 codeNumber(const char* code, int length, int baseLength)
{
    const int digits = length - baseLength;
    if (!code || digits <= 0 || digits > 12 || code[baseLength] == '0')
        return 0;
    qint64 n = 0;
    for (int i = baseLength; i < length; ++i) {
        if (code[i] < '0' || code[i] > '9')
            return 0;
        n = n * 10 + (code[i] - '0');
    }
    return n;
}


} // namespace

QString DBase::suggestNewCode(QString tableName, QString code_prefix)
{
    DbLocker locker(this);
    return suggestNewCodeNoLock(tableName, code_prefix);
}

// The first n >= 1 such that no row (soft-deleted ones included) has exactly the code
// base + n. One range scan over the codes that start with base and a digit, on the code
// index, instead of one count per candidate: the answer is at most one above their number.
QString DBase::suggestNewCodeNoLock(const QString& tableName, const QString& codePrefix, const QString& variant,
                                    const char* caller)
{
    if (!knownTable(tableName, caller))
        return QString();
    // Without the device seed a code could be the same as one made on another device:
    // no code, so the creation fails.
    const QString seed = seedNoLock();
    if (seed.isEmpty()) {
        qDebug() << caller << "no device seed: no code for" << tableName;
        return QString();
    }
    const QString base = variant.isEmpty() ? QStringLiteral("%1_%2").arg(seed, codePrefix)
                                           : QStringLiteral("%1_%2_%3").arg(seed, variant, codePrefix);
    // '0'..'9' sort right before ':', so the range holds exactly base followed by a digit.
    // Stepped on the SQLite handle: with 100,000 codes Qt's per-row cost is most of the time.
    sqlite3* handle = sqliteHandle(m_db);
    const QByteArray sql = QStringLiteral("select code from %1 where code>=? and code<?").arg(tableName).toUtf8();
    SqliteStatement st(handle, sql.constData());
    if (!handle || !st) {
        qDebug() << caller << "Db error:" << (handle ? st.errorText() : QStringLiteral("database not open"));
        return QString(); // never a code that may be in use: the creation fails instead
    }
    const QByteArray from = (base + QLatin1Char('0')).toUtf8();
    const QByteArray to = (base + QLatin1Char(':')).toUtf8();
    sqlite3_bind_text(st.get(), 1, from.constData(), from.size(), SQLITE_STATIC);
    sqlite3_bind_text(st.get(), 2, to.constData(), to.size(), SQLITE_STATIC);
    const int baseBytes = from.size() - 1;
    std::vector<qint64> numbers;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        numbers.push_back(codeNumber(text, sqlite3_column_bytes(st.get(), 0), baseBytes));
    }
    if (rc != SQLITE_DONE) {
        qDebug() << caller << "Db error:" << st.errorText();
        return QString();
    }
    std::vector<bool> used(numbers.size() + 2, false);
    for (const qint64 n : numbers) {
        if (n > 0 && n < qint64(used.size()))
            used[size_t(n)] = true;
    }
    qint64 n = 1;
    while (used[size_t(n)])
        ++n;
    return base + QString::number(n);
}

bool DBase::canBeCode(QString fieldValue) const
{
    for (const QChar ch : fieldValue) {
        const ushort u = ch.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_'
            || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

int DBase::getNttIdTbl(QString tablename, QString nttCode)
{
    if (!knownTable(tablename, "DBase::getNttIdTbl"))
        return 0;
    DbLocker locker(this);
    return getNttIdTblNoLock(tablename, nttCode);
}

int DBase::getNttIdTblNoLock(const QString& tablename, const QString& nttCode)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid from %1 where code=:1").arg(tablename));
    q.bindValue(0, nttCode);
    int id = 0;
    if (q.exec() && q.next())
        id = q.value(0).toInt();
    checkQueryError(QStringLiteral("DBase::getNttIdTbl"), q, true);
    return id;
}

QString DBase::getNttCodeTbl(QString tablename, int nttId)
{
    if (!knownTable(tablename, "DBase::getNttCodeTbl"))
        return QString();
    DbLocker locker(this);
    return getNttCodeTblNoLock(tablename, nttId);
}

QString DBase::getNttCodeTblNoLock(const QString& tablename, int nttId)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select code from %1 where pkid=:1").arg(tablename));
    q.bindValue(0, nttId);
    QString code;
    if (q.exec() && q.next())
        code = q.value(0).toString();
    checkQueryError(QStringLiteral("DBase::getNttCodeTbl"), q, true);
    return code;
}

void DBase::getNttCodeTblSet(const QString& tablename, const QSet<int>& keys, QSet<QString>& codes)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (q.prepare(QStringLiteral("select code from %1 where pkid=:1").arg(tablename))) {
        for (const int key : keys) {
            q.bindValue(0, key);
            if (!q.exec())
                break;
            if (q.next())
                codes.insert(q.value(0).toString());
        }
    }
    checkQueryError(QStringLiteral("DBase::getNttCodeTblSet"), q, true);
}

bool DBase::deleteNttCode(const QString& tname, const QString& code, int treeNumber)
{
    bool found = false;
    int oldCreated = 0;
    int oldSource = 0;
    return deleteNttCodeDone(tname, code, treeNumber, found, oldCreated, oldSource);
}

bool DBase::deleteNttCodeDone(const QString& tname, const QString& code, int treeNumber, bool& found, int& oldCreated,
                              int& oldSource)
{
    int oldKey = 0;
    return deleteByCode(tname, code, treeNumber, found, oldCreated, oldSource, oldKey, nullptr);
}

bool DBase::deleteByCode(const QString& tname, const QString& code, int treeNumber, bool& found, int& oldCreated,
                         int& oldSource, int& oldKey, vyk::GeoExtent* removedBox)
{
    found = false;
    oldCreated = 0;
    oldSource = 0;
    oldKey = 0;
    const QString caller = QStringLiteral("DBase::deleteNttCodeDone");
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid,created,source from %1 where code=:1").arg(tname));
    q.bindValue(0, code);
    if (q.exec() && q.next()) {
        oldKey = q.value(0).toInt();
        oldCreated = q.value(1).toInt();
        oldSource = q.value(2).toInt();
    }
    if (!checkQueryError(caller, q, true))
        return false;
    if (oldKey <= 0)
        return true;

    found = true;
    q.prepare(QStringLiteral("delete from %1 where pkid=:1").arg(tname));
    q.bindValue(0, oldKey);
    const bool deleted = q.exec();
    if (!checkQueryError(caller, q, true))
        return false;
    if (deleted && treeNumber != NttSpatialIndex::noTree)
        m_spatialIndex.remove(treeNumber, oldKey, removedBox);
    return true;
}

bool DBase::addRecord(const QString& insertStatement, const QString& tname, int treeNumber, const QString& code,
                      const QVariantList& values, const geos::geom::Envelope* envelope)
{
    const QString caller = QStringLiteral("DBase::addRecord");
    QSqlQuery insert(m_db);
    insert.setForwardOnly(true);
    if (!insert.prepare(insertStatement)) {
        qDebug() << caller << "Db error:" << insert.lastError().text();
        return false;
    }

    // The older row is deleted before its replacement is inserted: both run inside one
    // write scope (callers may already be in one), so a failed insert keeps it, and the
    // spatial index follows only when the outermost scope commits.
    Savepoint savepoint(m_db, "add_record", &m_scopeJournal);
    if (!savepoint.begin()) {
        qDebug() << caller << "Db error:" << savepoint.errorText();
        return false;
    }
    bool found = false;
    int oldCreated = 0;
    int oldSource = 0;
    int oldKey = 0;
    if (!deleteByCode(tname, code, NttSpatialIndex::noTree, found, oldCreated, oldSource, oldKey, nullptr)) {
        insert.finish();
        return false;
    }
    if (found && treeNumber != NttSpatialIndex::noTree)
        m_scopeJournal.remove(treeNumber, oldKey);

    const int source = !found ? 1 : (oldSource == 0 || oldSource == 3) ? 2 : 1;
    const int created = found ? oldCreated : 1;
    bindRecord(insert, {code, source, created}, envelope, values);

    bool ok = insert.exec();
    if (insert.lastError().isValid()) {
        qDebug() << caller << "Db error:" << insert.lastError().text();
        ok = false;
    }
    insert.finish();
    if (ok && treeNumber != NttSpatialIndex::noTree && envelope) {
        const int newKey = getNttIdTblNoLock(tname, code);
        if (newKey <= 0)
            ok = false;
        else
            m_scopeJournal.insert(treeNumber, newKey, *envelope);
    }
    if (ok && !savepoint.release()) {
        qDebug() << caller << "Db error:" << savepoint.errorText();
        ok = false;
    }
    return ok; // an unreleased scope rolls back with its index changes
}

geos::geom::Envelope DBase::getEnvelopeNtt(const QString& tname, int pkid)
{
    geos::geom::Envelope result;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom from %1 where pkid=:1 and source!=3").arg(tname));
    q.bindValue(0, pkid);
    if (q.exec()) {
        while (q.next()) {
            const std::unique_ptr<geos::geom::Geometry> geometry = vyk::readStoredWkb(
                q.value(0).toByteArray(), *geos::geom::GeometryFactory::getDefaultInstance(),
                {"", QStringLiteral("%1 %2").arg(tname).arg(pkid)});
            if (geometry && !geometry->isEmpty())
                result.expandToInclude(geometry->getEnvelopeInternal());
        }
    }
    if (q.lastError().isValid())
        qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("DBase::getEnvelopeNtt"), q.lastError().text());
    q.finish();
    return result;
}
