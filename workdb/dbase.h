#pragma once

#include <QAtomicPointer>
#include <QMutexLocker>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <geos/geom/Envelope.h>

#include <atomic>
#include <functional>

#include "downloadmanager.h"
#include "networknotifications.h"
#include "nttspatialindex.h"
#include "replyfields.h"
#include "vykproj.h"
#include "savepoint.h"
#include "tabledatabase.h"
#include "workdbaccess.h"

class QDateTime;
class QJsonObject;
class QJsonValue;
class QSqlQuery;
class QRectF;

// Base of the model object: the shared work-database connection "TIVEL" and its lock,
// the project-server address, session metadata, user settings and the device seed.
class DBase : public vyk::TableDatabase, public vyk::NetworkNotifications
{
    Q_OBJECT
public:
    DBase(const QString& appCode, QObject* parent = nullptr);
    ~DBase() override;

    // --- connection, backup, test/production switch
    Q_INVOKABLE bool openDb();
    Q_INVOKABLE void closeDb();
    Q_INVOKABLE bool isDbOpened();
    Q_INVOKABLE bool resetDb();
    Q_INVOKABLE bool switchToTest();
    Q_INVOKABLE bool switchToProd();
    Q_INVOKABLE QString getLastBackupDbFile() const { return m_lastBackupFile; }
    // Why the last backupDb failed, in the user's words (with the file where there is one);
    // empty after a successful one.
    Q_INVOKABLE QString getLastBackupError() const { return m_lastBackupError; }
    Q_INVOKABLE QString getLastReleasePath() const;
    Q_INVOKABLE QString getWorkApp() const { return m_appCode; }
    Q_INVOKABLE bool getIsObsolete() const { return m_obsolete; }
    // Project-server addresses: the service base (host + service path) and the API base.
    QString getServiceBaseUrl() const;
    QString getApiBaseUrl() const;
    // Address of a test document fetched without credentials; empty: none.
    QString testDocumentUrl() const { return m_testDocumentUrl; }
    void setLastReleasePath(const QString& address);
    Q_INVOKABLE bool getTestMode() const { return m_testMode; }
    Q_INVOKABLE QVariantList getServerVarList() const { return m_serverList; }
    Q_INVOKABLE void setNewVarianteJson(QString value) { m_newVarianteJson = value; }
    Q_INVOKABLE QString suggestScreenshotFilename();
    Q_INVOKABLE bool isDebug() const { return false; }
    Q_INVOKABLE bool isDesktop() const { return true; }
    // Why the last opening, or the schema pass after it, refused the work database (its
    // path and the reason), for the home page; empty after a successful opening.
    Q_INVOKABLE QString getDbProblem() const { return m_dbProblem; }
    // Start-up could not take the data folder's instance lock: another start may be using
    // the work database, so it stays closed and the home page says why.
    void refuseWithoutInstanceLock(const QString& lockPath);

    bool backupDb();
    QSqlDatabase* getDb() override { return &m_db; }
    QString getDbPath() const { return m_dbPath; }
    void setIsObsolete(bool value) { m_obsolete = value; }
    QString serviceHost() const { return m_serviceHost; }
    QString apiBasePath() const { return m_apiBasePath; }
    QString apiUser() const { return m_apiUser; }
    QString apiPassword() const { return m_apiPassword; }
    QString newVarianteJson() const { return m_newVarianteJson; }
    vyk::DownloadManager* downloadManager() { return &m_downloadManager; }
    NttSpatialIndex& spatialIndex() { return m_spatialIndex; }
    // Spatial-index changes and purges of the open write scopes (see Savepoint).
    ScopeJournal& scopeJournal() { return m_scopeJournal; }
    vyk::Proj& projections() { return m_proj; }
    // The connection, its lock, the write-scope journal and the loaded project, for the
    // parts of the model that keep a class of their own.
    WorkDbAccess& workDb() { return m_work; }

    // The lock is not recursive: a thread that holds it must call only the lock-free
    // inner forms. Debug builds assert on re-entry instead of deadlocking.
    void lockDb() { m_work.lock(); }
    void unlockDb() { m_work.unlock(); }
    bool lockHeldByCurrentThread() const { return m_work.lockHeldByCurrentThread(); }
    // Grids query the shared connection under the same lock.
    void lockForQuery() override { lockDb(); }
    void unlockForQuery() override { unlockDb(); }

    // Logs "<caller> Db error: <driver text>" when the query failed; finishes it on request.
    static bool checkQueryError(const QString& caller, QSqlQuery& query, bool finish);

    // --- session metadata, user settings, device seed
    Q_INVOKABLE QString getMetadata(QString fieldName);
    Q_INVOKABLE int getMetadata_i(QString fieldName);
    Q_INVOKABLE bool setMetadata(QString fieldName, QString fieldValue);
    Q_INVOKABLE bool setMetadata_i(QString fieldName, int fieldValue);
    Q_INVOKABLE QString getSetting(QString fieldName, QString fieldDefault);
    Q_INVOKABLE bool setSetting(QString fieldName, QString fieldValue);
    Q_INVOKABLE QString getSeed();
    Q_INVOKABLE QString getLastUserRole() const { return m_lastRole; }
    Q_INVOKABLE bool hasFunction(QString funName) const;

    // --- interactive server requests: each returns at once, the reply comes as a signal
    Q_INVOKABLE bool doLogin(QString userName, QString userPass, QString reqRole);
    Q_INVOKABLE bool doLoginProject(QString userName, QString userPass, QString reqRole, int reqProject);
    Q_INVOKABLE bool askUsers(QString userid, bool onlyEnabled = false, bool withGroups = true, bool withFun = true,
                              QString notGroups = QString());
    Q_INVOKABLE bool askGroups(QString groupid);
    Q_INVOKABLE bool saveUser(QString userid, QString pass, QString role, QString groups, int is_enabled,
                              QString functions);
    Q_INVOKABLE bool saveGroup(QString groupid, QString descr, int is_enabled);
    Q_INVOKABLE bool askHistory(int pkid_reference);
    Q_INVOKABLE bool askSessioniEdit(int pkid_reference);
    Q_INVOKABLE bool askVarianti(int pkid_reference);
    Q_INVOKABLE bool askVariantiMembers(int pkid_reference, QString codeVari);
    // Which background layers the server holds data of for the project; answered by mapsReady.
    Q_INVOKABLE bool askAdditionalMaps(int pkid_reference);
    Q_INVOKABLE bool downloadUpdate();
    // The package saved by the last update download; empty before one succeeded.
    QString getUpdateFile() const { return m_updateFile; }
    // The login proof: MD5 of the password's MD5 followed by the server's seed, over Latin-1.
    static QString loginProof(const QString& password, int seed);
    // Service base + endpoint with the query items in order (none: no query).
    QUrl serviceUrl(const QString& endpoint, const QList<QPair<QString, QString>>& items) const;

    // The remembered login password lives in the desktop's secret service; only a marker
    // is kept in `last_pass`. Without a secret service nothing is remembered.
    Q_INVOKABLE bool canRememberPassword() const;
    Q_INVOKABLE bool rememberPassword(QString user, QString password);
    Q_INVOKABLE QString recallPassword(QString user);
    Q_INVOKABLE void forgetPassword(QString user);

    bool existsMetadataRecord();
    bool setSeed(const QString& seed);
    bool getSelBox(QRectF& envelope);

    static const QStringList& metadataKeys();
    static bool isMetadataKey(const QString& key);

    // Lock-free inner forms, for callers that already hold the lock.
    QString getMetadataNoLock(const QString& fieldName);
    int getMetadataNoLock_i(const QString& fieldName);
    bool setMetadataNoLock(const QString& fieldName, const QString& fieldValue);
    bool setMetadataNoLock_i(const QString& fieldName, int fieldValue);
    QString getSettingNoLock(const QString& fieldName, const QString& fieldDefault);
    bool setSettingNoLock(const QString& fieldName, const QString& fieldValue);
    bool existsMetadataRecordNoLock();
    // The cached seed, read from `first_run` while none is cached.
    QString seedNoLock();

    // --- record identity: codes, keys, insertion and replacement
    // The QML forms lock; the record writers hold the lock across suggestion and insertion
    // and call the lock-free forms.
    Q_INVOKABLE QString suggestNewCode(QString tableName, QString code_prefix);
    Q_INVOKABLE bool canBeCode(QString fieldValue) const;
    Q_INVOKABLE int getNttIdTbl(QString tablename, QString nttCode);
    Q_INVOKABLE QString getNttCodeTbl(QString tablename, int nttId);
    QString suggestNewCodeNoLock(const QString& tableName, const QString& codePrefix,
                                 const QString& variant = QString(), const char* caller = "DBase::suggestNewCode");
    int getNttIdTblNoLock(const QString& tablename, const QString& nttCode);
    QString getNttCodeTblNoLock(const QString& tablename, int nttId);
    void getNttCodeTblSet(const QString& tablename, const QSet<int>& keys, QSet<QString>& codes);
    // Inserts one record, replacing a row with the same code; values bound after code,
    // source, created and (when given) the envelope's four bounds. treeNumber 12: no tree.
    bool addRecord(const QString& insertStatement, const QString& tname, int treeNumber, const QString& code,
                   const QVariantList& values, const geos::geom::Envelope* envelope = nullptr);
    bool deleteNttCodeDone(const QString& tname, const QString& code, int treeNumber, bool& found, int& oldCreated,
                           int& oldSource);
    bool deleteNttCode(const QString& tname, const QString& code, int treeNumber);
    // Null when the row is missing, soft-deleted or without geometry.
    geos::geom::Envelope getEnvelopeNtt(const QString& tname, int pkid);
    // Whether the schema creates a table of that name; names from QML are checked with it.
    static bool isSchemaTable(const QString& name);

    // --- sent state of an attachment or document row
    struct PhotoSent
    {
        QString photoPath; // empty when none
        int binSent = 0;
    };
    PhotoSent getPhotoSent(const QString& code, const QString& tableName);
    PhotoSent getPhotoSentNoLock(const QString& code, const QString& tableName);

    // --- decode tables
    // Names that reach SQL are checked against the decode tables the schema creates.
    bool decoInsert(const QString& tableName, const QDateTime& serverTime, const QString& reply);
    bool decoMustUpdate(const QString& tableName, const QDateTime& serverTime);
    Q_INVOKABLE QVariantList decoGet(QString tableName);
    Q_INVOKABLE QVariantList decoGetFilter(QString tableName, QString filterCond);
    Q_INVOKABLE QString decoValue(QString tableName, int pkid, QString defVal, bool doLock);
    Q_INVOKABLE QString decoValueField(QString tableName, int pkid, QString defVal, QString fieldName, bool doLock);
    Q_INVOKABLE bool decoSetShowInMap(QString tableName, int pkid, int newVal);
    static bool isDecodeTable(const QString& tableName);

    // --- network notifications
    void authenticationRequired(QNetworkReply* reply, QString attrName, int attrId,
                                QAuthenticator* authenticator) override;
    bool dataReply(QNetworkReply* reply, QString attrName, int attrId) override;
    void downloadProgress(qint64 received, qint64 total) override;

    // Whether a request to this URL may carry the API account: only the configured
    // project-server host (scheme, host and port) qualifies.
    bool isProjectServerUrl(const QUrl& url) const;

    // Called after a photo row received a point, so that its spatial entry follows.
    virtual void newPhotoPosition(const QString& tableName, qint64 pkid, double x, double y) = 0;
    virtual bool onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId);

protected:
    void sendServiceGet(const QString& endpoint, const QList<QPair<QString, QString>>& items, const QString& tag);
    void sendServicePost(const QString& endpoint, const QList<QPair<QString, QString>>& items, const QString& tag);
    // A POST whose body is the given JSON text ("application/json").
    void sendServicePostJson(const QString& endpoint, const QByteArray& body, const QString& tag);
    // Whether a parsed reply has the fields its handler reads, of their kinds (see replyfields).
    using ReplyShape = std::function<bool(const QJsonObject&)>;
    // The common reply pattern: true with the parsed `object` for a status-200 JSON object that
    // holds `key` (unless `key` is null) and passes `shape`. A failure below HTTP gives false
    // with `error` = "Unknown error", the reason known here on a line of its own. An answered
    // reply that is refused (another status than 200, no JSON object or a key named twice, a
    // missing `key`, a shape that does not hold) gives false with `error` empty: its reason
    // goes to the log only.
    bool readReply(QNetworkReply* reply, const char* key, QJsonObject& object, QString& error,
                   const ReplyShape& shape = {}) const;
    // `key` of the object is an array of positional rows of these kinds, at least `required`
    // positions long.
    static ReplyShape rowsOf(const char* key, std::vector<replyfields::Kind> kinds, int required);
    // A {"status": text} reply; true for "ok", else false with what happened in `error`.
    bool statusReplyOk(QNetworkReply* reply, QString& error) const;

private:
    void readListReply(QNetworkReply* reply, const char* key, const ReplyShape& shape,
                       QVariantMap (*toRow)(const QJsonValue&), void (DBase::*signal)(bool, QString));
    QString updatePackagePath() const;
    void onInitLoginReply(QNetworkReply* reply);
    void onDoLoginReply(QNetworkReply* reply);
    void onGetUsersReply(QNetworkReply* reply);
    void onGetGroupsReply(QNetworkReply* reply);
    void onSetUserReply(QNetworkReply* reply);
    void onGetUpdateReply(QNetworkReply* reply);
    void onProjectHistoryReply(QNetworkReply* reply);
    void onListVariantiReply(QNetworkReply* reply);
    void onListVariMembersReply(QNetworkReply* reply);
    void onListEditsReply(QNetworkReply* reply);
    void onGetMapsReply(QNetworkReply* reply);

public:

signals:
    void loginCompleted(bool isOk, QString errorMessage);
    void groupsReady(bool isOk, QString errorMessage);
    void usersReady(bool isOk, QString errorMessage);
    void userSaved(bool isOk, QString errorMessage);
    void updateReady(bool isOk, QString errorMessage);
    void projectHistoryReady(bool isOk, QString errorMessage);
    void variantiReady(bool isOk, QString errorMessage);
    void variantiMembersReady(bool isOk, QString errorMessage);
    void editsReady(bool isOk, QString errorMessage);
    void mapsReady(bool isOk, QString errorMessage);
    void downloadRunning(qlonglong ist, qlonglong max);

protected:
    bool openDbNoLock();
    // Runs with the lock held on the new, empty file of a reset.
    virtual bool rebuildAfterResetNoLock();
    // Statements a subclass keeps prepared on the connection are finalised here, before it closes.
    virtual void beforeClose() {}
    QString markerFilePath() const;
    // Records why the work database cannot be used (shown by the home page); always false.
    bool refuseDb(const QString& path, const QString& reason, const char* caller = "DBase::openDb");
    bool deleteByCode(const QString& tname, const QString& code, int treeNumber, bool& found, int& oldCreated,
                      int& oldSource, int& oldKey, vyk::GeoExtent* removedBox);

    int m_requestedProject = 0;
    QString m_loginUser;
    QString m_loginPassword;
    QString m_requestedRole;
    QString m_lastRole;
    QString m_lastFunctions;
    QString m_newVarianteJson;
    QString m_updateFile;
    QString m_releaseAddress;
    mutable QMutex m_releaseLock; // the version check may run on a worker thread
    QString m_appCode;
    QString m_serviceHost;
    QString m_apiBasePath;
    QString m_apiUser;
    QString m_apiPassword;
    QString m_testDocumentUrl;
    std::atomic<bool> m_obsolete{false};
    bool m_testMode = false;
    QSqlDatabase m_db;
    QString m_seed;
    QString m_dbPath;
    QString m_lastBackupFile;
    QString m_lastBackupError;
    QString m_dbProblem;
    vyk::DownloadManager m_downloadManager;
    vyk::Proj m_proj;
    NttSpatialIndex m_spatialIndex;
    ScopeJournal m_scopeJournal{m_spatialIndex};
    WorkDbAccess m_work{m_db, m_scopeJournal};
    QVariantList m_serverList;
};

inline DbLocker::DbLocker(DBase* db) : DbLocker(db->workDb()) {}
