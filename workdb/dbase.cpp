#include "dbase.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include "serverconfig.h"

namespace {

constexpr auto kConnectionName = "TIVEL";
constexpr auto kDbFileName = "/main.db";
constexpr auto kBackupPattern = "/Backup_Kelvra_%1.db";
constexpr auto kMarkerPattern = "/Kelvra%1.test";
constexpr auto kMarkerText = "Use test server\n";
constexpr auto kProdApiBase = "/tivel/services/";
constexpr auto kTestApiBase = "/tiveldev/services/";

// The work database holds project data, privileges and session values: owner-only.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// Creates the file empty and owner-only when missing, so that no other user can ever open
// it, then tightens the permissions of an existing one.
void makeOwnerOnly(const QString& path)
{
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    QFile::setPermissions(path, kOwnerOnly);
}

} // namespace

DBase::DBase(const QString& appCode, QObject* parent)
    : vyk::TableDatabase(parent)
    , m_appCode(appCode)
    , m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName)))
    , m_downloadManager(this, this)
{
    const ServerConfig cfg = ServerConfig::load();
    m_apiUser = cfg.apiUser;
    m_apiPassword = cfg.apiPassword;
    m_testDocumentUrl = cfg.testDocumentUrl;

    m_serviceHost = cfg.productionHost;
    m_apiBasePath = QLatin1String(kProdApiBase) + m_appCode.toLower();
    const QString marker = markerFilePath();
    if (!marker.isEmpty() && QFile::exists(marker)) {
        m_testMode = true;
        m_serviceHost = cfg.testHost;
        m_apiBasePath = QLatin1String(kTestApiBase) + m_appCode.toLower();
    }
}

DBase::~DBase()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(kConnectionName));
}

QString DBase::getServiceBaseUrl() const
{
    return m_serviceHost + m_apiBasePath;
}

QString DBase::getApiBaseUrl() const
{
    QString path = m_apiBasePath;
    path.replace(QStringLiteral("/services/") + m_appCode.toLower(), QStringLiteral("/API"));
    return m_serviceHost + path;
}

QString DBase::getLastReleasePath() const
{
    QMutexLocker locker(&m_releaseLock);
    return m_releaseAddress;
}

void DBase::setLastReleasePath(const QString& address)
{
    QMutexLocker locker(&m_releaseLock);
    m_releaseAddress = address;
}

QString DBase::markerFilePath() const
{
    const QString folder = downloadsFolder();
    return folder.isEmpty() ? QString() : folder + QString::fromLatin1(kMarkerPattern).arg(m_appCode);
}

void DBase::lockDb()
{
    Q_ASSERT_X(!lockHeldByCurrentThread(), "DBase::lockDb",
               "the work-database lock is not recursive and this thread already holds it");
    m_lock.lock();
    m_lockOwner.storeRelease(QThread::currentThreadId());
}

void DBase::unlockDb()
{
    m_lockOwner.storeRelease(nullptr);
    m_lock.unlock();
}

bool DBase::lockHeldByCurrentThread() const
{
    return m_lockOwner.loadAcquire() == QThread::currentThreadId();
}

bool DBase::checkQueryError(const QString& caller, QSqlQuery& query, bool finish)
{
    const bool ok = !query.lastError().isValid();
    if (!ok)
        qDebug() << caller << "Db error:" << query.lastError().text();
    if (finish)
        query.finish();
    return ok;
}

bool DBase::openDb()
{
    return openDbNoLock();
}

bool DBase::openDbNoLock()
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    const QString path = folder + QLatin1String(kDbFileName);
    if (QFileInfo(folder).isWritable())
        makeOwnerOnly(path);
    m_db.setDatabaseName(path);
    if (m_db.open()) {
        m_dbPath = path;
        return true;
    }
    qDebug() << "Error: db connection failed" << m_db.lastError().text();
    return false;
}

void DBase::closeDb()
{
    m_db.close();
}

bool DBase::isDbOpened()
{
    return m_db.isOpen();
}

bool DBase::resetDb()
{
    DbLocker locker(this);
    m_db.close();
    if (!m_dbPath.isEmpty()) {
        QFile::setPermissions(m_dbPath, kOwnerOnly);
        QFile::remove(m_dbPath);
    }
    if (!openDbNoLock())
        return false;
    if (m_seed.isEmpty())
        return true;

    // The new file is empty: the seed needs its table before it can be written back.
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS first_run (install_prefix TEXT)")))
        return checkQueryError(QStringLiteral("DBase::resetDb"), q, true);
    q.exec(QStringLiteral("delete from first_run"));
    q.prepare(QStringLiteral("insert into first_run(install_prefix) values(:1)"));
    q.bindValue(0, m_seed);
    const bool ok = q.exec();
    checkQueryError(QStringLiteral("DBase::resetDb"), q, true);
    return ok;
}

bool DBase::backupDb()
{
    const QString downloads = downloadsFolder();
    if (downloads.isEmpty()) {
        qDebug() << "Could not obtain writable backup location.";
        return false;
    }
    const QString data = dataFolder();
    if (data.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    QDir().mkpath(downloads);
    const QString dest = downloads
        + QString::fromLatin1(kBackupPattern).arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    const QString source = data + QLatin1String(kDbFileName);

    DbLocker locker(this);
    {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("VACUUM"));
        checkQueryError(QStringLiteral("DBase::backupDb"), q, true);
    }
    m_db.close();

    bool copied = false;
    if (!QFile::exists(dest)) {
        qDebug() << "Copy" << dest;
        // Copy into a file that is owner-only from the start: the backup holds the
        // same data as the work database.
        QFile in(source);
        QFile out(dest);
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
            out.setPermissions(kOwnerOnly);
            bool ok = true;
            while (ok && !in.atEnd()) {
                const QByteArray chunk = in.read(1 << 20);
                ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
            }
            out.close();
            if (!ok)
                out.remove();
        }
        if (QFile::exists(dest)) {
            m_lastBackupFile = dest;
            copied = true;
        } else {
            qDebug() << "DBase::backupDb" << "!fileDest.exists()" << dest;
        }
    }
    const bool reopened = openDbNoLock();
    return copied && reopened;
}

bool DBase::switchToTest()
{
    const QString marker = markerFilePath();
    if (marker.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile f(marker);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    f.write(kMarkerText);
    return true;
}

bool DBase::switchToProd()
{
    const QString marker = markerFilePath();
    if (marker.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    if (QFile::exists(marker))
        return QFile::remove(marker);
    return true;
}

QString DBase::suggestScreenshotFilename()
{
    QDir dir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Screenshots"));
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("screen_%1_%2.png").arg(m_appCode).arg(n);
        if (!dir.exists(name))
            return dir.absoluteFilePath(name);
    }
}

bool DBase::isProjectServerUrl(const QUrl& url) const
{
    const QUrl server(m_serviceHost);
    if (!server.isValid() || server.host().isEmpty())
        return false;
    const int defPort = server.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() == server.scheme()
        && url.host().compare(server.host(), Qt::CaseInsensitive) == 0
        && url.port(defPort) == server.port(defPort);
}

void DBase::authenticationRequired(QNetworkReply* reply, QString attrName, int attrId,
                                   QAuthenticator* authenticator)
{
    Q_UNUSED(attrName) Q_UNUSED(attrId)
    if (!reply || !authenticator)
        return;
    // The API account belongs to the project server alone; another host asking for
    // credentials gets none and its request fails as unauthorised.
    if (!isProjectServerUrl(reply->url())) {
        qDebug() << "DBase::onNetworkAuthentication: credentials refused to"
                 << vyk::urlForLog(reply->url());
        return;
    }
    authenticator->setUser(m_apiUser);
    authenticator->setPassword(m_apiPassword);
}

void DBase::downloadProgress(qint64 received, qint64 total)
{
    emit downloadRunning(received, total);
}

bool DBase::onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId)
{
    Q_UNUSED(reply) Q_UNUSED(tag) Q_UNUSED(requestId)
    return false;
}
