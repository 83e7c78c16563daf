#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <future>

#include "attachmentitem.h"
#include "httpclient.h"
#include "replyrows.h"

class EdiModel;
class EdiServices;

// Runs one step of a stepwise server operation; belongs to the client from its start until
// the operation's finished-slot deletes it.
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    WorkerThread(EdiServices* owner, int step, int jobType);

protected:
    void run() override;

private:
    EdiServices* m_owner; // not owned
    int m_step;
    int m_jobType;
};

// The project-server client published to QML as `ediServices`: the one HTTP connection,
// the server addresses, the version check and device seed, the decode-table updates, and
// the step protocol that every long server operation runs on worker threads.
class EdiServices : public QObject
{
    Q_OBJECT
public:
    static constexpr int appVersion = 518;

    // Job types of the worker threads.
    enum JobType {
        JobSync = 0,
        JobLoadProject = 1,
        JobDownload = 2,
        JobSyncPhoto = 3,
        JobBackup = 4,
        JobDownloadPhotos = 5,
        JobLoadPni = 6,
        JobNone = 7,
        JobBackupSend = 8,
        JobMaps = 9,
    };

    explicit EdiServices(EdiModel* model, QObject* parent = nullptr);
    ~EdiServices() override;

    // Process-wide set-up and clean-up of the HTTP library: before the first client is
    // made, after the last one is gone.
    static void initHttpLibrary();
    static void cleanupHttpLibrary();

    Q_INVOKABLE bool isSeedOk();
    Q_INVOKABLE bool fetchAPIServer();
    Q_INVOKABLE bool testHttp();
    Q_INVOKABLE void setProxy(QString proxyAddr);
    Q_INVOKABLE bool prepareSeed();
    Q_INVOKABLE bool setGpsPos(double lat, double lon);
    Q_INVOKABLE bool getGPSPointPicked() const { return m_pointPicked; }
    Q_INVOKABLE void setGPSPointPicked(bool value) { m_pointPicked = value; }
    Q_INVOKABLE void clearAveragePoints() { m_averagePoints.clear(); }
    Q_INVOKABLE int countAveragePoints() const { return m_averagePoints.size(); }
    Q_INVOKABLE void setGpsPosAverage(double lat, double lon);
    Q_INVOKABLE void computeGpsPosAverage();
    Q_INVOKABLE QVariantMap describeProject(int pkid);
    Q_INVOKABLE QVariantMap getProjectUpdate();
    Q_INVOKABLE QString startEdit();
    Q_INVOKABLE bool stopEdit();
    Q_INVOKABLE bool syncDecodes(bool checkDataUpdates, QString startingEvent);
    Q_INVOKABLE bool syncDecodes(bool checkDataUpdates);
    Q_INVOKABLE bool syncDecodes();
    Q_INVOKABLE QVariantList getProjects(int id_regi, int id_prov, int statusFilter, QString groupFilter);
    Q_INVOKABLE bool syncLotto();
    Q_INVOKABLE bool getSyncCanGo() const { return m_lastStepOk; }
    Q_INVOKABLE void askAndroidPermissions() {}
    Q_INVOKABLE void chooseFileOS(int docTypes, int allowMultiple);
    Q_INVOKABLE void fireNewPhotoChoosen(QString photoPath);
    Q_INVOKABLE void openDownloadedUpdate();
    Q_INVOKABLE void openFile(QString filePath, QString fileType);
    // Where a file or folder dialog opens (a URL text): the folder it was left in last time
    // (`stored`, as the dialog gave it) while that still exists, else the standard folder
    // named by `standard` ("desktop", "pictures", "documents") when it exists, else the home
    // folder. A dialog given a missing folder lists the program's working folder instead.
    Q_INVOKABLE QString dialogStartFolder(QString stored, QString standard) const;
    Q_INVOKABLE int getCurrentVersion() const { return m_currentVersion; }
    Q_INVOKABLE int getMinVersion() const { return m_minVersion; }
    Q_INVOKABLE int getAppVersion() const { return appVersion; }
    Q_INVOKABLE bool getSyncProjectStatusUpdated() const { return m_projectStatusUpdated; }
    Q_INVOKABLE void setSyncProjectStatusUpdated(bool value) { m_projectStatusUpdated = value; }
    Q_INVOKABLE QString notAvailableMessage() const;
    // Why the last operation (or the running one) failed, for the user; empty when it did not
    // fail or nothing more than its own failure text is known.
    Q_INVOKABLE QString lastFailure() const;
    // The project server's address as the messages name it.
    Q_INVOKABLE QString serverAddress() const;
    // A first start that could not register the device (no server, say) tries again: the
    // version check, the device seed and the decode tables. True when all three succeeded.
    Q_INVOKABLE bool retryFirstStart();
    // Where the update package is saved; the program never runs it.
    Q_INVOKABLE QString getDownloadedUpdatePath() const;

    // --- project administration: synchronous requests on the calling thread
    Q_INVOKABLE bool editProject(int pkid, int status, QString toSendJson, int logId);
    Q_INVOKABLE bool editProjectVariante(int pkid, QString codVari, QString toSendJson, int logId);
    Q_INVOKABLE bool deleteProject(int pkid);
    // The server's status text, "KO" when the reply has none, empty on a failed request.
    Q_INVOKABLE QString updateVarianteStatus(int id_project, QString vari, int oldStatus, int newStatus,
                                             int flagAvanza);
    Q_INVOKABLE bool downloadReport(int what);
    // The body of the last report reply.
    QString lastReport() const;

    // --- project import from a folder (job type 1) and network-plan import (job type 6)
    Q_INVOKABLE QString loadProjectCheckFormat(QString importFolder, int formato, int load_format);
    Q_INVOKABLE QString loadProjectSuggestDescr(QString importFolder, QString comuName);
    Q_INVOKABLE QString loadProjectCheckDescr(QString projectDescription, int idProv);
    Q_INVOKABLE void loadProjectSetParameters(QString importFolder, QString descr, int idProv, QString groupid,
                                              int epsgCode, QString istatc, int formato, int id_merge,
                                              int load_format);
    Q_INVOKABLE int loadCount() const { return int(m_filesToUpload.size()) + 2; }
    Q_INVOKABLE bool loadDo(int step);
    Q_INVOKABLE QString loadPniCheckFormat(QString importFolder, int tipoFornitura);
    Q_INVOKABLE int loadPNICount(int tipoFornitura) const;
    Q_INVOKABLE bool loadPNIDo(int step);
    bool loadProjectInit();
    bool loadProjectSendFile(const QString& file);
    bool loadProjectDo();
    bool loadProjectPniSendFile(int which);
    bool loadProjectPniCommit();
    // Expected file name -> folder entry, as the last check matched them.
    const QMap<QString, QString>& filesToUpload() const { return m_filesToUpload; }

    // --- background layers (job type 9)
    // Only the six layer tables are taken; any other name is logged and dropped.
    Q_INVOKABLE void getMapsClear() { m_mapLayers.clear(); }
    Q_INVOKABLE void getMapsAppend(QString layer);
    Q_INVOKABLE int getMapsCount() const { return int(m_mapLayers.size()) + 2; }
    Q_INVOKABLE void setCurBbox(QString bbox) { m_curBbox = bbox; }
    Q_INVOKABLE bool getMapsDo(int step);
    bool downloadBackgroundLayer(const QString& layer);
    static const QStringList& backgroundLayerNames();

    // --- project download (21 steps of job type 2)
    // With unsent local changes it refuses unless confirmed; confirmed, it backs the work
    // database up first and refuses when that fails.
    Q_INVOKABLE bool downloadProjectSetParameters(int pkid, QString code, QString descr, QDateTime dtLoad, int workmode,
                                                  int editmode, int status, int ext_id, int id_prov, QString istatc,
                                                  int formato, QString code_vari, bool confirmedOverUnsent = false);
    Q_INVOKABLE int downloadCount() const { return downloadStepCount; }
    Q_INVOKABLE bool downloadDo(int step);
    // Why the last downloadProjectSetParameters refused, for the page; empty after success.
    Q_INVOKABLE QString downloadRefusal() const;
    // keepUnsent leaves local rows still waiting to be sent as they are.
    bool downloadEntity(int newdwn, bool orig, const QString& service, bool keepUnsent = false);
    // The address of a table service asking for the rows changed at or after `since`.
    QString entityUrl(const QString& service, int newdwn, bool orig, const QDateTime& since) const;
    bool downloadProjectExt(int newdwn);
    static constexpr int downloadStepCount = 21;

    // --- two-way synchronisation (54 steps of job type 0)
    // The server's changes come first but leave local rows still waiting to be sent; those
    // are posted, and then come back with their server ids.
    static constexpr int syncStepCount = 54;
    Q_INVOKABLE int syncCount() const { return syncStepCount; }
    Q_INVOKABLE bool syncDo(int step);
    // Uploads the unsent rows of one service; true when there was nothing to send or the
    // server took them. writeProject 0 means the current project.
    Q_INVOKABLE bool sendModifiedNt2(QString svcName, int writeProject);
    Q_INVOKABLE bool sendModifiedNt2(QString svcName);
    // After a run that could not upload: how many local changes are still unsent (empty when
    // none), for the page's closing text.
    Q_INVOKABLE QString syncUnsentNote() const;
    // After a run: the records whose server version, changed by someone else after this
    // device last received it, the run's uploads replaced (empty when none).
    Q_INVOKABLE QString syncReplacedNote() const;
    // The file beside the work database that keeps the server values replaced by this
    // device's uploads, oldest first; empty while no database is open.
    QString replacedValuesPath() const;

    // --- backup of the work database (1 step, job type 4) and its upload (3 steps, job type 8)
    Q_INVOKABLE int bakCount() const { return 1; }
    Q_INVOKABLE bool bakDo(int step);
    Q_INVOKABLE int bakSendCount();
    Q_INVOKABLE bool bakSendDo(int step);
    // The log file the upload sends when it exists.
    static QString logFilePath();

    // --- attachment transfer (upload job type 3, download job type 5)
    Q_INVOKABLE int syncPhotoCount();
    Q_INVOKABLE bool syncPhotoDo(int step);
    Q_INVOKABLE int downloadPhotosCount();
    Q_INVOKABLE bool downloadPhotosDo(int step);
    Q_INVOKABLE bool downloadSinglePhoto(QString tableName, QString photoCode);
    bool downloadAttachmentList(const QString& tableName, const QString& parentColumn, int newdwn,
                                bool keepUnsent = false);
    bool sendModifiedPhotos(const QString& tableName, const QString& parentColumn);
    bool sendSinglePhoto(const AttachmentItem& item);
    // The file written by the last successful downloadSinglePhoto.
    QString lastDownloadedPhoto() const;
    // Why the photo steps of the running or last download stopped (the file and the reason),
    // else the photos the server did not give (skipped); empty while every photo came.
    Q_INVOKABLE QString photoDownloadFailure() const;
    // Where a downloaded attachment of this project goes: kelvra/<pkid> in the pictures folder.
    static QString attachmentFolder(int pkid);
    // "<prefix>_<code>.<ext>" with the code reduced to letters, digits, "_", "-", "." and the
    // extension to 1-8 letters or digits ("jpg" otherwise); empty when it would leave folder.
    static QString attachmentFilePath(const QString& folder, const QString& prefix, const QString& code,
                                      const QString& extension);
    // Services posted during the running synchronisation.
    bool wasPosted(const QString& service) const;

    // --- used by the operations and their steps
    bool downloadTime(const QString& lastTime);
    QDateTime serverTime() const;
    // Whether a time the server sent, about to be stored, is not after the server's own
    // clock (its time service, read once and followed with this device's clock; read again
    // before a time is refused). False, with the reply field named as of the wrong shape,
    // when it is after it or the clock cannot be read.
    bool notAfterServerClock(const QDateTime& time, const char* method, const char* key);
    int syncLogId() const;
    // True when the last decode-update check announced edits for the table, or none at all.
    bool isTableUpdated(const QString& tableName) const;
    QString apiBase() const;
    QString serviceBase() const;
    HttpClient& http() { return m_http; }

    // REST conventions shared by every request.
    static QString percentEncode(const QString& value);
    // "k1=v1&k2=v2" with every value percent-encoded.
    static QString queryString(const QList<QPair<const char*, QString>>& pairs);
    // Parses a JSON object reply; logs "ERROR JSON parsing on <method>: <error>" otherwise.
    static bool parseReply(const QString& reply, const char* method, QJsonObject& out);
    static bool parseReply(const QByteArray& reply, const char* method, QJsonObject& out);

    // A table service's reply: its bytes, or what they hold when they were already read
    // (off the applying thread) and read cleanly as they came: its rows as they stand when it
    // is of the plain shape (`plain`), else the object.
    struct EntityReply
    {
        QByteArray bytes;
        QJsonObject object;
        bool read = false;
        bool plain = false;
        ReplyRows rows;
        ReplyValue srv;
        bool hasData = false;

        static EntityReply unread(QByteArray bytes)
        {
            EntityReply r;
            r.bytes = std::move(bytes);
            return r;
        }
    };
    // The reply as parseReply reads a clean one, logging nothing: bytes that need parseReply's
    // second look (or fail) stay bytes, for the applying thread to read and report.
    static EntityReply readEntityReply(QByteArray bytes);
    static bool parseStatusReply(const QString& reply, const char* method, int* idLog = nullptr);

    // The reply of a table service (or of the attachment list, or of a background layer)
    // applied to the work database as its download step applies it: false, with nothing
    // written, for a reply that is unreadable, of the wrong shape or refused by its applier.
    // rowStamp is the receipt time the rows remember; a first download fills empty tables in
    // bulk; readAhead runs once the reply has been read and found of the right shape.
    static bool applyEntityReply(EdiModel& model, const QString& service, EntityReply reply, bool orig,
                                 bool keepUnsent, const QString& rowStamp, bool firstDownload = false,
                                 const std::function<void()>& readAhead = {});
    static bool applyEntityReply(EdiModel& model, const QString& service, QByteArray reply, bool orig,
                                 bool keepUnsent, const QString& rowStamp, bool firstDownload = false,
                                 const std::function<void()>& readAhead = {})
    {
        return applyEntityReply(model, service, EntityReply::unread(std::move(reply)), orig, keepUnsent, rowStamp,
                                firstDownload, readAhead);
    }
    static bool applyAttachmentListReply(EdiModel& model, const QString& tableName, const QString& parentColumn,
                                         const QString& reply, bool keepUnsent);
    static bool applyBackgroundLayerReply(EdiModel& model, const QString& layer, const QString& reply);

    // The 61 decode tables the client refreshes, in the server's order.
    static const QStringList& decodeTableNames();

    // Tests replace the desktop's file opener so that nothing is ever launched.
    using FileOpener = std::function<void(const QUrl&)>;
    static void setFileOpener(FileOpener opener);

signals:
    void syncEvent(QString displayText);
    void syncNext();
    void syncPhotoNext();
    void loadEvent(QString displayText);
    void loadNext();
    void downloadEvent(QString displayText);
    void downloadNext();
    void newPhotoChoosen(QString photoPath);
    void layerOnOff(QString name, int onoff);
    void readyToLink();
    void readyToMove();
    void syncEventBk(QString displayText);
    void syncNextBk();
    void syncEventBackupSend(QString displayText);
    void syncNextBackupSend();
    void getMapEvent(QString displayText);
    void getMapNext();

public slots:
    void syncThreadFinished();
    void syncPhotoThreadFinished();
    void loadThreadFinished();
    void downloadThreadFinished();
    void syncBkThreadFinished();
    void syncBkSendThreadFinished();
    void getMapThreadFinished();

protected:
    // What one stepwise operation shows and which finished-slot ends its steps.
    struct StepOperation
    {
        int jobType;
        void (EdiServices::*event)(QString); // null: the operation shows no text
        QString progressText;
        const char* failureText; // null: no text after a failure
        void (EdiServices::*finished)();
    };

    // The step protocol, written once: shows the progress (or, after a failed step, the
    // failure) text and starts a worker for the step. Refused (false, nothing emitted,
    // no worker) while another step is running.
    bool startStep(const StepOperation& op, int step);
    // A Count that primes the flag with its own check leaves it alone while a step runs.
    void primeLastStepFlag(bool value);
    void setLastStepOk(bool value) { m_lastStepOk = value; }
    bool lastStepOk() const { return m_lastStepOk; }
    bool isStepRunning() const { return m_worker != nullptr; }
    // Blocks until a running step has ended and frees its worker; a derived class whose
    // step bodies use its own members calls it from its destructor.
    void waitForRunningStep();

    // The body of one step on its worker thread; later operations add their job types.
    virtual void runJob(int jobType, int step);

    // GET / POST to the server with the API account; true only for HTTP 200. A failure is
    // noted for lastFailure().
    bool serverGet(const QString& url, QString& reply);
    bool serverGetBinary(const QString& url, QByteArray& reply);
    bool serverPost(const QString& url, const QByteArray& body, QString& reply);
    bool serverPostFile(const QString& url, const QByteArray& bytes, QString& reply);

    EdiModel* model() const { return m_model; }

    void clearFailure();
    void noteFailure(const QString& text);
    // After a failed call: what the reply checks found wrong with the last reply of this
    // thread, noted as the failure (a failed request was noted already).
    void noteReplyFailure();
    // After a failed step: the database error it met, when nothing else was noted.
    void noteDatabaseFailure();

private:
    friend class WorkerThread;
    // parseReply's reading of a clean reply (one object, no key named twice, as it came).
    static bool readObjectAsItCame(const QByteArray& reply, QJsonObject& out);
    void downloadRun(int step);
    bool downloadStep(int step);
    void syncRun(int step);
    bool syncStep(int step);
    bool syncDownloads(int step);
    bool syncPushes(int step);
    bool syncRedownloads(int step);
    int countUnsent();
    void bakRun(int step);
    void bakSendRun(int step);
    void syncPhotoRun(int step);
    void downloadPhotosRun(int step);
    void runWorkerStep(int jobType, int step);
    // Notes why a request got no HTTP 200; true when it did.
    bool answered(const QString& url, int status, vyk::NetworkFailure failure);
    void endStep();
    bool refreshDecodeTable(const QString& table, const QDateTime& serverUpdate);
    // Reads the time service's clock (asked with no last time); false, noted, when it fails.
    bool readServerClock();
    bool checkDecodes(bool checkDataUpdates, const QString& startingEvent);
    bool checkKeptRows(const QString& service);
    // One table service of a download step: its work table or its original copy.
    struct EntityCall
    {
        QString service;
        bool orig;
    };
    // A table service's reply as fetched, with its outcome, before its turn comes.
    struct FetchedReply
    {
        QString url;
        int status = 0;
        vyk::NetworkFailure failure = vyk::NetworkFailure::None;
        EntityReply reply;
    };
    std::future<FetchedReply> fetchEntityAhead(const EntityCall& call, const QDateTime& since);
    // The services of download step `step`: none for the steps that download no table.
    QVector<EntityCall> downloadCalls(int step) const;
    // The calls of download step `step`. Once the step's last reply is read, the first of the
    // step after it is fetched, for that step alone to take.
    bool downloadEntities(const QVector<EntityCall>& calls, int step);
    void dropNextStepReply();
    // Applies a table service's reply that came with HTTP 200; readAhead runs once the reply
    // has been read and found of the right shape, before its rows are applied.
    bool applyEntityReply(int newdwn, bool orig, const QString& service, bool keepUnsent, EntityReply reply,
                          const std::function<void()>& readAhead);
    bool changedCodesSince(const QString& service, const QDateTime& since, QSet<QString>& codes);
    QString sessionQuery(bool withSession) const;
    QString adminQuery(int pkid, int logId) const;
    void loadRun(int step);
    void loadPniRun(int step);
    void getMapsRun(int step);
    bool postProjectEdit(const QString& url, const QString& body, const char* method);
    void applyServerProjectStatus(const QJsonObject& reply);

    struct AveragePoint
    {
        double x;
        double y;
        double z;
    };

    double m_latitude = 0;
    double m_longitude = 0;
    bool m_pointPicked = false;
    QVector<AveragePoint> m_averagePoints;
    WorkerThread* m_worker = nullptr; // owned; the step now running
    EdiModel* m_model;                // not owned
    HttpClient m_http;
    // The first reply of the next download step, fetched while the step before it ended (see
    // downloadEntities). Declared after m_http: it is dropped, waiting for its fetch, first.
    std::future<FetchedReply> m_nextStepReply;
    int m_nextStepNumber = -1; // the download step it was fetched for
    mutable QMutex m_stateLock;       // the members below may be written by a worker
    QString m_apiBase;
    QString m_serviceBase;
    std::atomic<int> m_currentVersion{0};
    std::atomic<int> m_minVersion{0};
    std::atomic<bool> m_lastStepOk{false};
    QDateTime m_serverTime;
    QDateTime m_serverClock; // the time service's last reading, as a UTC clock of its fields
    QElapsedTimer m_serverClockAge; // started at that reading
    QMap<QString, int> m_tableEdits;
    int m_syncLogId = 0;
    bool m_projectStatusUpdated = false;
    QString m_downloadRefusal;
    QString m_failure;
    QString m_lastService; // the service of the last request, for the failure text
    QString m_lastDownloadedPhoto;
    QString m_lastPhotoWriteError; // of the last downloadSinglePhoto: its file not saved
    QString m_photoDownloadFailure;
    QMap<QString, bool> m_postedServices;
    bool m_pushMode = false;
    QString m_lastPushTime;
    int m_unsentAfterSync = 0;
    struct ReplacedRow
    {
        QString service;
        QString table;
        QString code;
        QString receivedAt; // when this device last received the server's row; empty: never
        QByteArray serverRow; // the server's values the upload replaced
        bool recorded = false; // written to the replaced-values file
    };
    // Adds the rows the successful post of svcName replaced to the replaced-values file.
    void recordReplacedValues(const QString& svcName);
    QVector<ReplacedRow> m_replacedRows; // found by the running synchronisation's downloads
    QString m_replacedFileFailure; // why the replaced values of this run are not in their file
    QString m_lastReport;

    // Import state: written by the check on the GUI thread and by one step at a time.
    struct ImportParameters
    {
        QString folder;
        QString descr;
        int idProv = 0;
        QString groupid;
        int epsg = 0;
        QString istatc;
        int formato = 0;
        int idMerge = 0;
        int loadFormat = 0;
    };
    ImportParameters m_import;
    QString m_checkedFolder;
    QMap<QString, QString> m_filesToUpload;
    int m_importLogId = 0;
    QString m_newProjectCode;
    int m_pniType = -1;
    QStringList m_pniEntries;  // folder entries as listed
    QStringList m_pniExpected; // the expected names they satisfy

    QStringList m_mapLayers;
    QString m_curBbox;
};
