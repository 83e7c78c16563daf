#include "dbase.h"
#include "dbfailure.h"
#include "instancelock.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cerrno>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "databasecopy.h"
#include "fileerror.h"
#include "ownersettings.h"
#include "serverconfig.h"
#include "stagedfile.h"

namespace {

// Left on, SQLite counts every allocation of every connection under one process-wide mutex:
// the map's loader threads, each reading on its own connection, would queue on it. Set when
// the program starts, before any connection exists (SQLite refuses it afterwards).
[[maybe_unused]] const int sqliteMemoryCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

constexpr auto kConnectionName = "TIVEL";
constexpr auto kDbFileName = "/main.db";
constexpr auto kMarkerPattern = "/Kelvra%1.test";
constexpr auto kMarkerText = "Use test server\n";
constexpr auto kProdApiBase = "/tivel/services/";
constexpr auto kTestApiBase = "/tiveldev/services/";

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// What the home page says when the work database cannot be used, and the reasons.
constexpr auto kProblemText = "Il database di lavoro non può essere aperto o scritto.\nFile: %1\nMotivo: %2";
constexpr auto kNoFolder = "la cartella dei dati non può essere creata";
constexpr auto kFolderReadOnly = "la cartella dei dati non è scrivibile";
constexpr auto kNotAFile = "al suo posto c'è una cartella o un file speciale";
constexpr auto kFileReadOnly = "il file è in sola lettura";
constexpr auto kNotOwned = "il file appartiene a un altro utente";
constexpr auto kNotCreated = "il file non può essere creato";
constexpr auto kNotADatabase = "il file non è un database";
constexpr auto kTruncated = "il file è troncato";
constexpr auto kDamaged = "il file è danneggiato";
constexpr auto kNotOpened = "il file non può essere aperto";
constexpr auto kLockDiskFull =
    "il file di blocco %1 non può essere scritto: il disco è pieno. Liberare spazio e riavviare il programma";
constexpr auto kNoInstanceLock =
    "il file di blocco %1 non può essere creato (disco pieno?): senza di esso un altro avvio del programma "
    "potrebbe scrivere lo stesso database";

// Why a backup failed.
constexpr auto kDbNotOpen = "il database di lavoro non è aperto";
constexpr auto kDbNotRead = "il database di lavoro non può essere letto (%1)";

bool ownedByUser(const QString& file)
{
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

// Empty when the open connection reads as a whole database; otherwise the reason. The file
// is only read: a damaged one is left as it is for the user to recover.
QString damageOf(QSqlDatabase& db, const QString& path)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("PRAGMA schema_version")) || !q.next()) {
        const QString text = q.lastError().text();
        const bool notDb = text.contains(QLatin1String("not a database"), Qt::CaseInsensitive);
        return QString::fromUtf8(notDb ? kNotADatabase : kDamaged) + QStringLiteral(" (%1)").arg(text);
    }
    qint64 pages = 0;
    qint64 pageSize = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
        pageSize = q.value(0).toLongLong();
    q.finish();
    // The header records how many pages the file holds; a shorter file lost its tail.
    const qint64 size = QFileInfo(path).size();
    if (pageSize > 0 && !QFile::exists(path + QLatin1String("-wal"))
        && (pages * pageSize > size || size % pageSize != 0))
        return QString::fromUtf8(kTruncated);
    return QString();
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
    // The login and the other interactive requests take the bound of the server client's replies.
    m_downloadManager.setMaxReplyBytes(cfg.maxReplyBytes);
    // The login trusts what the server client trusts (see HttpClient).
    const QString bundle = ServerConfig::caBundlePath();
    if (QFile::exists(bundle))
        m_downloadManager.setHostCaCertificates(QUrl(m_serviceHost).host(), QSslCertificate::fromPath(bundle));
}

DBase::~DBase()
{
    beforeClose();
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

bool DBase::checkQueryError(const QString& caller, QSqlQuery& query, bool finish)
{
    const bool ok = !query.lastError().isValid();
    if (!ok) {
        qDebug() << caller << "Db error:" << query.lastError().text();
        dbfailure::note(query.lastError().text());
    }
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
    m_dbProblem.clear();
    const QString folder = dataFolder();
    if (folder.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    const QString path = folder + QLatin1String(kDbFileName);
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return refuseDb(path, QString::fromUtf8(kNoFolder));
    if (!QFileInfo(folder).isWritable())
        return refuseDb(path, QString::fromUtf8(kFolderReadOnly));

    // An existing file is checked before anything touches it: one that cannot be written
    // or read as a database is left exactly as it is. The owner's write bit counts even
    // for a user who could write anyway: a file made read-only is not written to.
    const QFileInfo info(path);
    const bool existed = info.exists() || info.isSymLink();
    if (existed && !info.isFile())
        return refuseDb(path, QString::fromUtf8(kNotAFile));
    // A link may put the database on another disk; the file it reaches holds the same data,
    // so it must be the user's own and is kept owner-only like one in the data folder.
    const QString file = info.isSymLink() ? info.canonicalFilePath() : path;
    if (existed && !ownedByUser(file))
        return refuseDb(path, QString::fromUtf8(kNotOwned));
    if (existed && (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner)))
        return refuseDb(path, QString::fromUtf8(kFileReadOnly));
    // A new file is owner-only before SQLite writes into it.
    if (!existed && !vyk::ensureOwnerOnlyFile(path))
        return refuseDb(path, QString::fromUtf8(kNotCreated));

    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        qDebug() << "Error: db connection failed" << m_db.lastError().text();
        return refuseDb(path, QString::fromUtf8(kNotOpened) + QStringLiteral(" (%1)").arg(m_db.lastError().text()));
    }
    const QString damage = damageOf(m_db, path);
    if (!damage.isEmpty()) {
        beforeClose();
        m_db.close();
        return refuseDb(path, damage);
    }
    if (existed)
        vyk::narrowToOwnerOnly(file);
    m_dbPath = path;
    return true;
}

bool DBase::refuseDb(const QString& path, const QString& reason, const char* caller)
{
    m_dbProblem = QString::fromUtf8(kProblemText).arg(path, reason);
    qWarning().noquote() << caller << m_dbProblem.simplified();
    return false;
}

void DBase::refuseWithoutInstanceLock(const QString& lockPath)
{
    const QString folder = dataFolder();
    QString reason = QString::fromUtf8(kNoFolder);
    if (QFileInfo(folder).isDir())
        reason = QString::fromUtf8(InstanceLock::isDiskFull(folder) ? kLockDiskFull : kNoInstanceLock).arg(lockPath);
    refuseDb(folder.isEmpty() ? QString() : folder + QLatin1String(kDbFileName), reason,
             "DBase::refuseWithoutInstanceLock");
}

void DBase::closeDb()
{
    beforeClose();
    m_db.close();
}

bool DBase::isDbOpened()
{
    return m_db.isOpen();
}

bool DBase::resetDb()
{
    DbLocker locker(this);
    // The seed is kept even when nothing has read it in this run yet.
    if (m_db.isOpen())
        seedNoLock();
    beforeClose();
    m_db.close();
    if (!m_dbPath.isEmpty())
        QFile::remove(m_dbPath);
    if (!openDbNoLock())
        return false;
    // The new file gets the full schema at once, so nothing finds it without tables, and
    // what was kept in memory about the old data goes with it.
    if (!rebuildAfterResetNoLock())
        return false;
    if (m_seed.isEmpty())
        return true;

    QSqlQuery q(m_db);
    q.exec(QStringLiteral("delete from first_run"));
    checkQueryError(QStringLiteral("DBase::resetDb"), q, true);
    q.prepare(QStringLiteral("insert into first_run(install_prefix) values(:1)"));
    q.bindValue(0, m_seed);
    const bool ok = q.exec();
    checkQueryError(QStringLiteral("DBase::resetDb"), q, true);
    return ok;
}

bool DBase::rebuildAfterResetNoLock()
{
    // The base knows no schema: only the seed's table, so that the seed can be kept.
    QSqlQuery q(m_db);
    const bool ok = q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS first_run (install_prefix TEXT)"));
    return checkQueryError(QStringLiteral("DBase::resetDb"), q, true) && ok;
}

namespace {

// Copies the closed work database to dest: written under a temporary name, every write, the
// sync and the close checked, the copy read back whole before it takes its name.
bool copyWholeDatabase(const QString& source, const QString& dest, QString* reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = QString::fromUtf8(kDbNotRead).arg(in.errorString());
        return false;
    }
    const qint64 size = in.size();
    // The temporary file is owner-only from the start: it holds the work database's data.
    StagedFile out(dest, StagedFile::Publish::New);
    if (!out.open()) {
        *reason = out.failure();
        return false;
    }
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty())
            break;
        if (!out.write(chunk)) {
            *reason = out.failure();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        *reason = QString::fromUtf8(kDbNotRead).arg(in.errorString());
        return false;
    }
    const bool placed = out.commit([size](const QString& temp, QString* why) {
        *why = databasecopy::damageOf(temp, size);
        return why->isEmpty();
    });
    if (!placed)
        *reason = out.failure();
    return placed;
}

} // namespace

bool DBase::backupDb()
{
    m_lastBackupError.clear();
    auto refuse = [this](const QString& file, const QString& reason) {
        m_lastBackupError = file.isEmpty() ? reason : QStringLiteral("%1: %2").arg(file, reason);
        qWarning().noquote() << "DBase::backupDb:" << m_lastBackupError;
        return false;
    };
    const QString downloads = downloadsFolder();
    if (downloads.isEmpty()) {
        qDebug() << "Could not obtain writable backup location.";
        return refuse(QString(), databasecopy::makeFolder(downloads));
    }
    const QString data = dataFolder();
    if (data.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return refuse(QString(), QString::fromUtf8(kNoFolder));
    }
    const QString unusable = databasecopy::makeFolder(downloads);
    if (!unusable.isEmpty())
        return refuse(QString(), unusable);
    const QString dest = databasecopy::backupPath(downloads, QDateTime::currentDateTime());
    const QString source = data + QLatin1String(kDbFileName);

    DbLocker locker(this);
    // A closed database has nothing to copy, and the backup must not open it.
    if (!m_db.isOpen()) {
        qDebug() << "DBase::backupDb" << "database not open";
        return refuse(QString(), QString::fromUtf8(kDbNotOpen));
    }
    {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("VACUUM"));
        checkQueryError(QStringLiteral("DBase::backupDb"), q, true);
    }
    beforeClose();
    m_db.close();

    databasecopy::removeLeftovers(downloads);
    QString reason;
    if (QFile::exists(dest)) {
        reason = vyk::systemErrorText(EEXIST);
    } else {
        qDebug() << "Copy" << dest;
        if (copyWholeDatabase(source, dest, &reason))
            m_lastBackupFile = dest;
        else
            qDebug() << "DBase::backupDb" << "!fileDest.exists()" << dest;
    }
    const bool reopened = openDbNoLock();
    if (!reason.isEmpty())
        return refuse(dest, reason);
    if (!reopened)
        return refuse(QString(), m_dbProblem);
    return true;
}

bool DBase::switchToTest()
{
    const QString marker = markerFilePath();
    if (marker.isEmpty()) {
        qDebug() << "Could not obtain writable location.";
        return false;
    }
    QDir().mkpath(QFileInfo(marker).absolutePath());
    // Its presence is the switch: a marker that cannot be written whole is not left behind
    // to switch anyway, unless it was there before.
    const bool existed = QFileInfo::exists(marker);
    QFile f(marker);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = qint64(qstrlen(kMarkerText));
    const bool written = f.write(kMarkerText, size) == size && f.flush();
    f.close();
    if (written && f.error() == QFileDevice::NoError)
        return true;
    if (!existed)
        f.remove();
    return false;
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
        qDebug() << "DBase::authenticationRequired: credentials refused to"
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
