// Session metadata (sync_metadata), user settings (usettings) and the device seed (first_run).
#include "dbase.h"
#include "writescope.h"

#include <QDebug>
#include <QRectF>
#include <QSqlQuery>
#include <QVariant>

#include "secretstore.h"

namespace {

// Binds an empty text as NULL, as every settings writer does.
QVariant textOrNull(const QString& value)
{
    // The null QVariant binds as SQL NULL; the readers below test isNull(0) and hand back empty
    // text or the default.
    return value.isEmpty() ? QVariant(QVariant::String) : QVariant(value);
}

// Stored in last_pass in place of the password. recallPassword() compares against it, so with a
// changed text the rows already written would count as not remembered.
constexpr auto kRememberedMarker = "secret-service";

} // namespace

// The sync_metadata columns that the accessors accept. A column name cannot be a bound parameter,
// so the key is pasted into the SQL text and this list is what limits it.
const QStringList& DBase::metadataKeys()
{
    static const QStringList keys = {
        QStringLiteral("dt_sync"), QStringLiteral("dt_sync_deco"), QStringLiteral("dt_sync_alert"),
        QStringLiteral("dt_upd_alert"), QStringLiteral("initial_view"), QStringLiteral("last_user"),
        QStringLiteral("last_pass"), QStringLiteral("remebers_pass"), QStringLiteral("photo_folder"),
        QStringLiteral("dwn_folder"), QStringLiteral("load_folder"), QStringLiteral("last_role"),
        QStringLiteral("mapsOffline"), QStringLiteral("folder_360"), QStringLiteral("lotto"),
        QStringLiteral("lotto_version"), QStringLiteral("last_fun"), QStringLiteral("sel_box"),
        QStringLiteral("priv"), QStringLiteral("edit_ses"), QStringLiteral("edit_dt"),
    };
    return keys;
}

bool DBase::isMetadataKey(const QString& key)
{
    return metadataKeys().contains(key);
}

// The public accessors take the lock and hand over to their NoLock twin. Code that already holds a
// DbLocker, such as getSeed() or forgetPassword(), calls the twin directly.
QString DBase::getMetadata(QString fieldName)
{
    DbLocker locker(this);
    return getMetadataNoLock(fieldName);
}

int DBase::getMetadata_i(QString fieldName)
{
    DbLocker locker(this);
    return getMetadataNoLock_i(fieldName);
}

bool DBase::setMetadata(QString fieldName, QString fieldValue)
{
    DbLocker locker(this);
    return setMetadataNoLock(fieldName, fieldValue);
}

bool DBase::setMetadata_i(QString fieldName, int fieldValue)
{
    DbLocker locker(this);
    return setMetadataNoLock_i(fieldName, fieldValue);
}

QString DBase::getSetting(QString fieldName, QString fieldDefault)
{
    DbLocker locker(this);
    return getSettingNoLock(fieldName, fieldDefault);
}

bool DBase::setSetting(QString fieldName, QString fieldValue)
{
    DbLocker locker(this);
    return setSettingNoLock(fieldName, fieldValue);
}

bool DBase::existsMetadataRecord()
{
    DbLocker locker(this);
    return existsMetadataRecordNoLock();
}

// The caller holds the lock. An unknown key, an empty table, a NULL column and a failed query all
// give an empty string, so the result alone does not tell them apart.
QString DBase::getMetadataNoLock(const QString& fieldName)
{
    if (!isMetadataKey(fieldName)) {
        qDebug() << "DBase::getMetadata" << "unknown key" << fieldName;
        return QString();
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    QString result;
    if (q.exec(QStringLiteral("select %1 from sync_metadata").arg(fieldName)) && q.next() && !q.isNull(0))
        result = q.value(0).toString();
    checkQueryError(QStringLiteral("DBase::getMetadata"), q, true);
    return result;
}

int DBase::getMetadataNoLock_i(const QString& fieldName)
{
    if (!isMetadataKey(fieldName)) {
        qDebug() << "DBase::getMetadata_i" << "unknown key" << fieldName;
        return 0;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    int result = 0;
    if (q.exec(QStringLiteral("select %1 from sync_metadata").arg(fieldName)) && q.next() && !q.isNull(0))
        result = q.value(0).toInt();
    checkQueryError(QStringLiteral("DBase::getMetadata_i"), q, true);
    return result;
}

bool DBase::existsMetadataRecordNoLock()
{
    QSqlQuery q(m_db);
    bool exists = false;
    if (q.exec(QStringLiteral("select count(*) from sync_metadata")) && q.next())
        exists = q.value(0).toInt() > 0;
    checkQueryError(QStringLiteral("DBase::existsMetadataRecord"), q, true);
    return exists;
}

namespace {

// Writes one column of the single metadata row. On an empty table, setting lotto runs an insert;
// the next key, say last_role, finds that row and becomes an update. The update has no where
// clause, so it relies on there being one row. The key must have passed isMetadataKey().
bool writeMetadata(QSqlDatabase& db, bool rowExists, const QString& key, const QVariant& value,
                   const QString& caller)
{
    QSqlQuery q(db);
    q.prepare(rowExists ? QStringLiteral("update sync_metadata set %1=:1").arg(key)
                        : QStringLiteral("insert into sync_metadata(%1) values(:1)").arg(key));
    q.bindValue(0, value);
    const bool ok = q.exec();
    DBase::checkQueryError(caller, q, true);
    return ok;
}

} // namespace

// The caller holds the lock. For last_pass only the marker or empty text, which clears the column,
// gets through; other text returns false before a query runs.
bool DBase::setMetadataNoLock(const QString& fieldName, const QString& fieldValue)
{
    if (!isMetadataKey(fieldName)) {
        qDebug() << "DBase::setMetadata" << "unknown key" << fieldName;
        return false;
    }
    // The remembered password is kept by the secret service; the column only says so.
    if (fieldName == QLatin1String("last_pass") && !fieldValue.isEmpty()
        && fieldValue != QLatin1String(kRememberedMarker)) {
        qDebug() << "DBase::setMetadata" << "refused to store a password in clear";
        return false;
    }
    return writeMetadata(m_db, existsMetadataRecordNoLock(), fieldName, textOrNull(fieldValue),
                         QStringLiteral("DBase::setMetadata"));
}

bool DBase::setMetadataNoLock_i(const QString& fieldName, int fieldValue)
{
    if (!isMetadataKey(fieldName)) {
        qDebug() << "DBase::setMetadata_i" << "unknown key" << fieldName;
        return false;
    }
    return writeMetadata(m_db, existsMetadataRecordNoLock(), fieldName, fieldValue,
                         QStringLiteral("DBase::setMetadata_i"));
}

// A missing name, a NULL and a failed query all lead to fieldDefault. Saving an empty value
// therefore brings the default back instead of overriding it.
QString DBase::getSettingNoLock(const QString& fieldName, const QString& fieldDefault)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("select cur_val from usettings where name=?"));
    q.bindValue(0, fieldName);
    QString value;
    if (q.exec() && q.next() && !q.isNull(0))
        value = q.value(0).toString();
    checkQueryError(QStringLiteral("DBase::getSetting"), q, true);
    return value.isEmpty() ? fieldDefault : value;
}

// The replace works through a unique key on name; without one, each save would add another row.
bool DBase::setSettingNoLock(const QString& fieldName, const QString& fieldValue)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("insert or replace into usettings(name,cur_val) values(?,?)"));
    q.bindValue(0, fieldName);
    q.bindValue(1, textOrNull(fieldValue));
    const bool ok = q.exec();
    checkQueryError(QStringLiteral("DBase::setSetting"), q, true);
    return ok;
}

// Reads the seed on first use and fills the cached role and function list under the same lock.
// While the seed is still empty, each call queries first_run again.
QString DBase::getSeed()
{
    if (m_seed.isEmpty()) {
        DbLocker locker(this);
        seedNoLock();
        if (m_lastRole.isEmpty())
            m_lastRole = getMetadataNoLock(QStringLiteral("last_role"));
        if (m_lastFunctions.isEmpty())
            m_lastFunctions = getMetadataNoLock(QStringLiteral("last_fun"));
    }
    return m_seed;
}

QString DBase::seedNoLock()
{
    if (m_seed.isEmpty()) {
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("select install_prefix from first_run")) && q.next() && !q.isNull(0))
            m_seed = q.value(0).toString();
        checkQueryError(QStringLiteral("DBase::getSeed"), q, true);
    }
    return m_seed;
}

bool DBase::setSeed(const QString& seed)
{
    // The old seed goes only when the new one is in: a failed insert keeps it.
    DbLocker locker(this);
    WriteScope scope(m_db, "set_seed");
    if (!scope.begin()) {
        qDebug() << "DBase::setSeed" << "Db error:" << scope.errorText();
        return false;
    }
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("delete from first_run"));
    bool ok = checkQueryError(QStringLiteral("DBase::setSeed"), q, true);
    if (ok) {
        q.prepare(QStringLiteral("insert into first_run(install_prefix) values(:1)"));
        q.bindValue(0, seed);
        q.exec();
        ok = checkQueryError(QStringLiteral("DBase::setSeed"), q, true);
    }
    ok = ok && scope.commit();
    // The cached seed changes only after the commit, so a failed write leaves m_seed as it was.
    if (ok)
        m_seed = seed;
    return ok;
}

// The search includes the # on both sides so that a name cannot match inside a longer one: with
// #10#20#, asking for 10 succeeds and asking for 1 fails. An empty list answers false.
bool DBase::hasFunction(QString funName) const
{
    return m_lastFunctions.contains(QLatin1Char('#') + funName + QLatin1Char('#'));
}

// Parses the stored box text; envelope is written only on success. For ((10 20),(4 8)) the outer
// brackets are cut off, the comma split gives (10 20) and (4 8), and normalizing these two corners
// gives x 4, y 8, width 6, height 12.
bool DBase::getSelBox(QRectF& envelope)
{
    const QString text = getMetadata(QStringLiteral("sel_box"));
    const int open = text.indexOf(QLatin1Char('('));
    const int close = text.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close <= open)
        return false;

    const QStringList parts = text.mid(open + 1, close - open - 1).split(QLatin1Char(','));
    bool haveFirst = false, haveSecond = false;
    QPointF first, second;
    for (const QString& part : parts) {
        // Brackets around a single point are optional: 10 20 and (10 20) read the same.
        const int po = part.indexOf(QLatin1Char('('));
        const int start = po >= 0 ? po + 1 : 0;
        const int pc = part.indexOf(QLatin1Char(')'), start);
        const QString inner = part.mid(start, (pc >= 0 ? pc : part.size()) - start);
        const QStringList pieces = inner.split(QLatin1Char(' '));
        if (pieces.size() < 2)
            continue;
        const QPointF p(pieces.at(0).toDouble(), pieces.at(1).toDouble());
        if (!haveFirst) {
            first = p;
            haveFirst = true;
        } else {
            // Each further point overwrites this one, so with more than two points the first and
            // the final one span the box.
            second = p;
            haveSecond = true;
        }
    }
    if (!haveFirst || !haveSecond)
        return false;
    envelope = QRectF(first, second).normalized();
    return true;
}

bool DBase::canRememberPassword() const
{
    return SecretStore::instance().available();
}

// The secret goes to the store first and the marker follows only if that worked, so the database
// does not claim a password the store refused. The lock is taken after the store call, not held
// across it.
bool DBase::rememberPassword(QString user, QString password)
{
    if (user.isEmpty() || !SecretStore::instance().store(user, password))
        return false;
    DbLocker locker(this);
    return setMetadataNoLock(QStringLiteral("last_pass"), QLatin1String(kRememberedMarker))
        && setMetadataNoLock(QStringLiteral("remebers_pass"), QStringLiteral("Y"));
}

// Without the marker the store is not asked at all.
QString DBase::recallPassword(QString user)
{
    if (getMetadata(QStringLiteral("last_pass")) != QLatin1String(kRememberedMarker))
        return QString();
    return SecretStore::instance().lookup(user);
}

// Both columns are reset even for an empty user, when the store is left alone. The empty last_pass
// is written as NULL, and from then on recallPassword() returns nothing.
void DBase::forgetPassword(QString user)
{
    if (!user.isEmpty())
        SecretStore::instance().remove(user);
    DbLocker locker(this);
    setMetadataNoLock(QStringLiteral("last_pass"), QString());
    setMetadataNoLock(QStringLiteral("remebers_pass"), QStringLiteral("N"));
}
