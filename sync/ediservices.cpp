/*
 * Talks to the project server, both in synchronous calls and in long jobs cut into numbered steps
 * that run one at a time on a worker thread. A step goes from startStep through WorkerThread::run
 * and runWorkerStep to runJob; the thread's finished signal then comes back to a slot that frees
 * the worker and emits the signal for the next step. Requests pass their HTTP status to answered,
 * and a bad reply is turned into user text by noteReplyFailure, so lastFailure can explain either
 * kind. fetchAPIServer has to succeed before apiBase and serviceBase hold usable addresses. State
 * that both threads touch is copied in and out under m_stateLock, or is atomic like m_lastStepOk,
 * which carries the outcome from one step to the next.
 */
#include "ediservices.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUrl>

#include "dbfailure.h"
#include "downloadmanager.h"
#include "edimodel.h"
#include "fileurl.h"
#include "instancelock.h"
#include "replyfields.h"
#include "serverconfig.h"

namespace {

const char* const kNotAvailable = "Servizio non ancora disponibile in questa versione";
constexpr auto kWireTime = "yyyyMMddHHmmss";
// The form checkDecodes writes to the dt_sync_deco metadata: the wire value 19700101000000 is
// stored as 1970-01-01 00:00:00.
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";
// Stands for "not yet updated": checkDecodes stores it when a reply has no dt_local, and syncLotto
// assumes it when no lot version is stored.
constexpr auto kEpochWire = "19700101000000";
constexpr int kMaxSeedLength = 32;
// The server writes its times to the second: one read a moment after the time service's
// reading may be a second ahead of it.
constexpr int kClockSlackSeconds = 2;

QDateTime epoch()
{
    return QDateTime::fromString(QLatin1String(kEpochWire), QLatin1String(kWireTime));
}

// A server time compared by its fields, as a clock reading with no zone: no local clock
// change can spoil the comparison.
QDateTime clockOf(const QDateTime& time)
{
    // The fields are relabelled as UTC, not converted: 10:00 local time becomes 10:00 UTC whatever
    // the device's zone, so two server times still differ by what their digits say.
    return QDateTime(time.date(), time.time(), Qt::UTC);
}

// "data" of the decode-update check: [{"table": text, "edits": integer}]; a later entry for
// the same table wins.
bool readTableEdits(const QJsonValue& value, QMap<QString, int>& edits)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue& v : value.toArray()) {
        const QJsonValue table = v.toObject().value(QLatin1String("table"));
        int n = 0;
        // One bad entry fails the whole list. Entries read before it stay in the map, so a caller
        // has to discard the map on false; checkDecodes does so by passing a local one.
        if (!v.isObject() || !table.isString() || !replyfields::readInt(v.toObject().value(QLatin1String("edits")), n))
            return false;
        edits.insert(table.toString(), n);
    }
    return true;
}

// "tables" of the decode-update check: [{"table": text, "dt_update": wire time}], in order.
bool readDecodeUpdates(const QJsonValue& value, QVector<QPair<QString, QDateTime>>& tables)
{
    if (!value.isArray())
        return false;
    // Unlike the edits, a table named twice is kept twice, and checkDecodes then puts each entry
    // to the model in turn.
    for (const QJsonValue& v : value.toArray()) {
        const QJsonValue table = v.toObject().value(QLatin1String("table"));
        QDateTime update;
        if (!v.isObject() || !table.isString()
            || !replyfields::readWireTime(v.toObject().value(QLatin1String("dt_update")), update))
            return false;
        tables.append({table.toString(), update});
    }
    return true;
}

// One opener for the whole process, made on first use, so setFileOpener changes it for every
// EdiServices object at once.
EdiServices::FileOpener& fileOpener()
{
    static EdiServices::FileOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

// ---------------------------------------------------------------- worker thread

WorkerThread::WorkerThread(EdiServices* owner, int step, int jobType)
    : m_owner(owner)
    , m_step(step)
    , m_jobType(jobType)
{
}

// Executes on the new thread. Returning from here ends the thread, and the finished signal that
// follows is what makes the owner free it.
void WorkerThread::run()
{
    m_owner->runWorkerStep(m_jobType, m_step);
}

// ---------------------------------------------------------------- object

EdiServices::EdiServices(EdiModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{
    QString host;
    unsigned int port = 0;
    // With no system proxy the HTTP client is left with its own setting.
    if (vyk::readSystemProxy(host, port))
        m_http.setProxy(QStringLiteral("http://%1:%2").arg(host).arg(port));
    // The limit is read once, at construction; answered later asks the client for it again to
    // build the network failure text.
    m_http.setMaxReplyBytes(ServerConfig::load().maxReplyBytes);
}

EdiServices::~EdiServices()
{
    // A running step still uses the client and the model: let it end first.
    waitForRunningStep();
}

// Must be called on the thread that starts the steps, since m_worker itself has no lock. The wait
// comes before the delete because destroying a QThread that is still running aborts the program.
void EdiServices::waitForRunningStep()
{
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

void EdiServices::initHttpLibrary()
{
    HttpClient::globalInit();
}

void EdiServices::cleanupHttpLibrary()
{
    HttpClient::globalCleanup();
}

QString EdiServices::notAvailableMessage() const
{
    return QString::fromUtf8(kNotAvailable);
}

QString EdiServices::lastFailure() const
{
    // A worker may be replacing the text at this moment, so the copy is made under the lock.
    QMutexLocker locker(&m_stateLock);
    return m_failure;
}

QString EdiServices::serverAddress() const
{
    return vyk::hostForMessage(m_model->getServiceBaseUrl());
}

void EdiServices::clearFailure()
{
    QMutexLocker locker(&m_stateLock);
    m_failure.clear();
}

// The newest text replaces the one before. The mutex is not recursive, so a caller must have
// released m_stateLock before coming here.
void EdiServices::noteFailure(const QString& text)
{
    qDebug().noquote() << "EdiServices:" << text;
    QMutexLocker locker(&m_stateLock);
    m_failure = text;
}

// Has to run on the thread that read the reply, because the checks remember their finding per
// thread. When they found nothing, an earlier text, such as that of a failed request, stays in
// place.
void EdiServices::noteReplyFailure()
{
    const replyfields::Failure found = replyfields::takeLastFailure();
    if (!found.found)
        return;
    QString service;
    {
        // The lock is held for this copy alone: noteFailure below takes the same mutex and would
        // deadlock inside this scope.
        QMutexLocker locker(&m_stateLock);
        service = m_lastService;
    }
    // An empty key means the reply could not be read at all; otherwise the key names the offending
    // field. A bad dt_local from syncTime gives: La risposta del server a syncTime non è valida
    // (campo "dt_local").
    noteFailure(found.key.isEmpty()
                    ? QStringLiteral("La risposta del server a %1 non è leggibile").arg(service)
                    : QStringLiteral("La risposta del server a %1 non è valida (campo \"%2\")").arg(service, found.key));
}

void EdiServices::setFileOpener(FileOpener opener)
{
    fileOpener() = std::move(opener);
}

// ---------------------------------------------------------------- step protocol

bool EdiServices::startStep(const StepOperation& op, int step)
{
    // m_worker stays set until endStep has run in this object's event loop, so a step is still
    // refused for a moment after the thread itself has ended.
    if (m_worker) {
        qWarning() << "EdiServices: step" << step << "of job" << op.jobType
                   << "refused while another step is running";
        return false;
    }
    // Step 0 begins a new run and forgets the old failure. Later steps keep it, so the reason for
    // a failed step survives to the end of the run.
    if (step <= 0)
        clearFailure();
    // At this point m_lastStepOk still tells how the previous step went, so step 0 ignores it and
    // shows its progress text in any case.
    if (op.event) {
        if (step <= 0 || m_lastStepOk)
            emit(this->*op.event)(op.progressText);
        else if (op.failureText)
            emit(this->*op.event)(QString::fromUtf8(op.failureText));
    }
    m_worker = new WorkerThread(this, step, op.jobType);
    // Connected before the start, so that even a step that ends at once is noticed. The queued
    // connection runs the slot on this object's thread, where the worker can be waited for and
    // deleted.
    connect(m_worker, &QThread::finished, this, op.finished, Qt::QueuedConnection);
    m_worker->start();
    return true;
}

void EdiServices::primeLastStepFlag(bool value)
{
    if (!m_worker)
        m_lastStepOk = value;
}

// The step's result is whatever m_lastStepOk holds once runJob returns. If step 3 fails, steps 4
// and later return early, leave its failure text untouched and still end normally, so their next
// signals go on being emitted.
void EdiServices::runWorkerStep(int jobType, int step)
{
    if (jobType != JobDownload)
        dropNextStepReply(); // a download left part-way: its fetched reply is of no use
    // After a failed step every later one does nothing.
    if (step > 0 && !m_lastStepOk)
        return;
    dbfailure::take(); // what this thread met before is not this step's
    runJob(jobType, step);
    // The order gives a reply's fault precedence: noteDatabaseFailure adds its text only when no
    // failure has been noted by then.
    if (!m_lastStepOk) {
        noteReplyFailure();
        noteDatabaseFailure();
    }
}

void EdiServices::noteDatabaseFailure()
{
    // The error is taken even when another failure is already noted, so it cannot be mistaken for
    // the result of a later operation on this thread.
    const QString error = dbfailure::take();
    if (error.isEmpty() || !lastFailure().isEmpty())
        return;
    const QString folder = QFileInfo(m_model->getDbPath()).absolutePath();
    // Either sign is enough: the word "full" in the database's own error, or a full disk under the
    // database folder. The disk is not asked about while no database path is known.
    const bool full = error.contains(QLatin1String("full"), Qt::CaseInsensitive)
        || (!m_model->getDbPath().isEmpty() && InstanceLock::isDiskFull(folder));
    // simplified() folds line breaks and runs of spaces in the database error, so the message
    // stays on one line.
    noteFailure(full ? QStringLiteral("Il database di lavoro non può essere scritto: spazio su disco esaurito")
                     : QStringLiteral("Il database di lavoro non può essere scritto (%1)").arg(error.simplified()));
}

// Runs on the worker thread. It is virtual, so a derived class can handle further job types; such
// a class must wait for the running step in its own destructor, before its override and members
// are gone.
void EdiServices::runJob(int jobType, int step)
{
    switch (jobType) {
    case JobSync:
        syncRun(step);
        break;
    case JobBackup:
        bakRun(step);
        break;
    case JobBackupSend:
        bakSendRun(step);
        break;
    case JobDownload:
        downloadRun(step);
        break;
    case JobSyncPhoto:
        syncPhotoRun(step);
        break;
    case JobDownloadPhotos:
        downloadPhotosRun(step);
        break;
    case JobLoadProject:
        loadRun(step);
        break;
    case JobLoadPni:
        loadPniRun(step);
        break;
    case JobMaps:
        getMapsRun(step);
        break;
    // JobNone and unknown numbers do no work and leave m_lastStepOk as the step before set it.
    default:
        break;
    }
}

// Frees the worker whose finished signal called the slot. A direct call has no sender, and a
// worker already freed by waitForRunningStep no longer matches m_worker; in both cases nothing is
// deleted.
void EdiServices::endStep()
{
    WorkerThread* done = qobject_cast<WorkerThread*>(sender());
    if (!done || done != m_worker)
        return;
    // The finished signal is emitted from the ending thread itself, which may need a moment more;
    // the wait makes the delete legal.
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
}

void EdiServices::syncThreadFinished()
{
    // The worker is freed before the signal goes out: a handler that starts the next step directly
    // from syncNext would otherwise be refused by startStep. The other finished slots keep the
    // same order.
    endStep();
    emit syncNext();
}

void EdiServices::syncPhotoThreadFinished()
{
    endStep();
    emit syncPhotoNext();
}

void EdiServices::loadThreadFinished()
{
    endStep();
    emit loadNext();
}

void EdiServices::downloadThreadFinished()
{
    endStep();
    emit downloadNext();
}

void EdiServices::syncBkThreadFinished()
{
    endStep();
    emit syncNextBk();
}

void EdiServices::syncBkSendThreadFinished()
{
    endStep();
    emit syncNextBackupSend();
}

void EdiServices::getMapThreadFinished()
{
    endStep();
    emit getMapNext();
}

// ---------------------------------------------------------------- REST conventions

QString EdiServices::percentEncode(const QString& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    QString out;
    // Three characters per byte is the worst case, when each byte is escaped.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Plain char may be signed: the byte C3 would then be negative and its shifted value would
        // index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += QLatin1Char(char(c));
        } else {
            // Every UTF-8 byte is escaped on its own: "à" is C3 A0 and becomes %C3%A0, and a space
            // becomes %20 rather than a plus sign.
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0x0F]);
        }
    }
    return out;
}

QString EdiServices::queryString(const QList<QPair<const char*, QString>>& pairs)
{
    QString out;
    for (const auto& pair : pairs) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        // Keys are written unescaped, so they must be plain ASCII names. An empty value still
        // yields its key, as in "dt_last=", which the time service takes as a request for its
        // clock.
        out += QLatin1String(pair.first) + QLatin1Char('=') + percentEncode(pair.second);
    }
    return out;
}

bool EdiServices::parseReply(const QString& reply, const char* method, QJsonObject& out)
{
    return replyfields::parseObject(reply.toUtf8(), method, out);
}

bool EdiServices::readObjectAsItCame(const QByteArray& reply, QJsonObject& out)
{
    // A JSON object holds one value per key, so a key given twice would silently lose a value in
    // the parse below. It has to be looked for in the raw bytes.
    if (replyfields::hasRepeatedKey(reply))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

bool EdiServices::parseReply(const QByteArray& reply, const char* method, QJsonObject& out)
{
    // Read as it came. A reply that does not read that way is read as text, as every other
    // reply is: broken UTF-8 then reads as replacement characters, and the checks judge it.
    return readObjectAsItCame(reply, out) || parseReply(QString::fromUtf8(reply), method, out);
}

bool EdiServices::parseStatusReply(const QString& reply, const char* method, int* idLog)
{
    using replyfields::Kind;
    QJsonObject obj;
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"status", Kind::Text, true}, {"id_log", Kind::Int}}, method))
        return false;
    // The caller's variable is written only when the reply has a status, and is set to 0 when that
    // reply has no id_log, so an id from an earlier call does not linger.
    if (obj.contains(QLatin1String("status")) && idLog) {
        *idLog = 0;
        if (obj.contains(QLatin1String("id_log")))
            *idLog = obj.value(QLatin1String("id_log")).toInt();
    }
    // The comparison is exact: "OK" in capitals or a missing status counts as a refusal.
    return obj.value(QLatin1String("status")).toString() == QLatin1String("ok");
}

// Call it right after the request and before the reply is parsed: it empties the memory in which
// the parse and field checks then leave their findings.
bool EdiServices::answered(const QString& url, int status, vyk::NetworkFailure failure)
{
    // What the checks remembered before this request is not about its reply.
    replyfields::takeLastFailure();
    // The last path segment, without the query, is the name used in messages: an address ending in
    // /syncTime?dt_last= gives syncTime.
    const QString service = QUrl(url).path().section(QLatin1Char('/'), -1);
    {
        QMutexLocker locker(&m_stateLock);
        m_lastService = service;
    }
    // Only 200 counts as success; other 2xx codes are reported as errors too.
    if (status == 200)
        return true;
    // Status 0 means no HTTP answer arrived, so the text comes from the network failure; any other
    // status is shown as a number with the service name.
    if (status == 0)
        noteFailure(vyk::networkFailureText(failure, vyk::hostForMessage(url), m_http.maxReplyBytes()));
    else
        noteFailure(QStringLiteral("Il server ha risposto con l'errore HTTP %1 a %2").arg(status).arg(service));
    return false;
}

bool EdiServices::serverGet(const QString& url, QString& reply)
{
    vyk::NetworkFailure failure = vyk::NetworkFailure::None;
    const int status = m_http.get(url, nullptr, reply, m_model->apiUser(), m_model->apiPassword(), &failure);
    return answered(url, status, failure);
}

bool EdiServices::serverGetBinary(const QString& url, QByteArray& reply)
{
    vyk::NetworkFailure failure = vyk::NetworkFailure::None;
    const int status = m_http.getBinary(url, nullptr, reply, m_model->apiUser(), m_model->apiPassword(), &failure);
    return answered(url, status, failure);
}

bool EdiServices::serverPost(const QString& url, const QByteArray& body, QString& reply)
{
    vyk::NetworkFailure failure = vyk::NetworkFailure::None;
    const int status = m_http.post(url, nullptr, body, reply, m_model->apiUser(), m_model->apiPassword(), &failure);
    return answered(url, status, failure);
}

bool EdiServices::serverPostFile(const QString& url, const QByteArray& bytes, QString& reply)
{
    vyk::NetworkFailure failure = vyk::NetworkFailure::None;
    const int status = m_http.postFile(url, bytes, reply, m_model->apiUser(), m_model->apiPassword(), &failure);
    return answered(url, status, failure);
}

QString EdiServices::apiBase() const
{
    QMutexLocker locker(&m_stateLock);
    return m_apiBase;
}

QString EdiServices::serviceBase() const
{
    QMutexLocker locker(&m_stateLock);
    return m_serviceBase;
}

QDateTime EdiServices::serverTime() const
{
    QMutexLocker locker(&m_stateLock);
    return m_serverTime;
}

int EdiServices::syncLogId() const
{
    QMutexLocker locker(&m_stateLock);
    return m_syncLogId;
}

bool EdiServices::isTableUpdated(const QString& tableName) const
{
    QMutexLocker locker(&m_stateLock);
    const auto it = m_tableEdits.constFind(tableName);
    // A table the server did not mention counts as changed, so it is fetched rather than missed.
    // With edits of 0 for one table and no entry for another, the first gives false and the second
    // true.
    return it == m_tableEdits.constEnd() || it.value() > 0;
}

// ---------------------------------------------------------------- version check and seed

bool EdiServices::isSeedOk()
{
    return !m_model->getSeed().isEmpty();
}

bool EdiServices::fetchAPIServer()
{
    // An address found earlier is used again with no request; after a failure both addresses are
    // empty, so the next call asks again.
    if (!apiBase().isEmpty())
        return true;

    QString service = m_model->getServiceBaseUrl();
    QString api = m_model->getApiBaseUrl();
    m_currentVersion = 0;
    m_minVersion = 0;

    constexpr auto method = "EdiServices::fetchAPIServer";
    using replyfields::Kind;
    QString reply;
    QJsonObject obj;
    const QString url = service + QStringLiteral("/ver?") + queryString({{"sw", m_model->getWorkApp()}});
    // Every field is checked before any is taken: a mistyped minimum would be read as 0 and
    // never mark this version obsolete.
    if (serverGet(url, reply) && parseReply(reply, method, obj)
        && replyfields::checkFields(obj, {{"ver_win", Kind::Int}, {"min_win", Kind::Int}, {"uri_win", Kind::Text}},
                                    method)) {
        // A missing ver_win reads as 0, which is treated below as a failed check. A missing
        // min_win leaves the minimum at 0, and no version is below that.
        m_currentVersion = obj.value(QLatin1String("ver_win")).toInt();
        if (obj.contains(QLatin1String("min_win")))
            m_minVersion = obj.value(QLatin1String("min_win")).toInt();
        // Only a lower version is obsolete: with appVersion 518, a minimum of 518 passes and 519
        // sets the flag.
        if (appVersion < m_minVersion)
            m_model->setIsObsolete(true);
        if (obj.value(QLatin1String("uri_win")).isString())
            m_model->setLastReleasePath(obj.value(QLatin1String("uri_win")).toString());
        if (m_currentVersion == 0)
            replyfields::wrongShape(method, "ver_win");
    }
    // Zero covers a failed request, an unreadable reply and a reply without a usable version
    // alike. Clearing both addresses makes this function return false, which stops the callers
    // that check it.
    if (m_currentVersion == 0) {
        noteReplyFailure();
        service.clear();
        api.clear();
    }
    {
        QMutexLocker locker(&m_stateLock);
        m_serviceBase = service;
        m_apiBase = api;
    }
    qDebug().noquote() << "APIServer is " + vyk::urlForLog(QUrl(api));
    return !api.isEmpty();
}

// Reads apiBase without fetching it, so fetchAPIServer must have succeeded first, as
// retryFirstStart ensures.
bool EdiServices::prepareSeed()
{
    constexpr auto method = "EdiServices::prepareSeed";
    const QString url = apiBase() + QStringLiteral("/firstRun");
    QString reply;
    QJsonObject obj;
    vyk::NetworkFailure failure = vyk::NetworkFailure::None;
    // The client is called directly instead of through serverGet because the log line below needs
    // the status number.
    const int status = m_http.get(url, nullptr, reply, m_model->apiUser(), m_model->apiPassword(), &failure);
    if (!answered(url, status, failure)) {
        qDebug() << method << vyk::urlForLog(QUrl(url)) << "got:" << status;
        return false;
    }
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"client_seed", replyfields::Kind::Text, true}}, method)) {
        noteReplyFailure();
        return false;
    }
    const QString seed = obj.value(QLatin1String("client_seed")).toString();
    // Every code made here starts with the seed: it must be a code itself, and short enough
    // to leave room for the rest within the exports' 64-character code fields.
    if (seed.isEmpty() || seed.size() > kMaxSeedLength || !m_model->canBeCode(seed)) {
        qWarning() << "EdiServices::prepareSeed: refused a device seed of" << seed.size() << "characters";
        noteFailure(QStringLiteral("Il server ha assegnato al dispositivo un codice non utilizzabile"));
        return false;
    }
    // The seed is saved before the decode tables are fetched. If those then fail, retryFirstStart
    // finds the device registered and repeats only the tables, without asking for a second seed.
    if (!m_model->setSeed(seed)) {
        noteFailure(QStringLiteral("Impossibile salvare la registrazione del dispositivo nel database"));
        return false;
    }
    return syncDecodes(false, QString());
}

bool EdiServices::retryFirstStart()
{
    clearFailure();
    if (!fetchAPIServer())
        return false;
    return isSeedOk() ? syncDecodes(false, QString()) : prepareSeed();
}

bool EdiServices::downloadTime(const QString& lastTime)
{
    if (!fetchAPIServer())
        return false;
    const QString url = serviceBase() + QStringLiteral("/syncTime?") + queryString({{"dt_last", lastTime}});
    QString reply;
    QJsonObject obj;
    QDateTime time;
    // A time that does not read would be stored as an empty (or 1970) dt_sync.
    if (!serverGet(url, reply) || !parseReply(reply, "EdiServices::downloadTime", obj)
        || (!replyfields::readServerTime(obj.value(QLatin1String("dt_local")), time)
            && !replyfields::wrongShape("EdiServices::downloadTime", "dt_local"))) {
        noteReplyFailure();
        return false;
    }
    // Asked with no last time the answer is the server's clock itself; asked with the time
    // of an upload it must not be later than that clock.
    if (!lastTime.isEmpty() && !notAfterServerClock(time, "EdiServices::downloadTime", "dt_local")) {
        noteReplyFailure();
        return false;
    }
    QMutexLocker locker(&m_stateLock);
    m_serverTime = time;
    // Only an answer to an empty lastTime is the server's current time. The time of an upload lies
    // in the past and would set the reference clock back.
    if (lastTime.isEmpty()) {
        m_serverClock = clockOf(time);
        m_serverClockAge.start();
    }
    return true;
}

bool EdiServices::readServerClock()
{
    // The request below overwrites m_lastService with syncTime. The name is kept so it can be put
    // back after success; after a failure syncTime stays, since that is then the service to blame.
    QString service;
    {
        QMutexLocker locker(&m_stateLock);
        service = m_lastService;
    }
    const QString url = serviceBase() + QStringLiteral("/syncTime?") + queryString({{"dt_last", QString()}});
    QString reply;
    QJsonObject obj;
    QDateTime time;
    // The chain stops at the first failure. For a bad dt_local, wrongShape records the field and
    // returns false, which makes the last condition true and ends the call.
    if (!serverGet(url, reply) || !parseReply(reply, "EdiServices::readServerClock", obj)
        || (!replyfields::readServerTime(obj.value(QLatin1String("dt_local")), time)
            && !replyfields::wrongShape("EdiServices::readServerClock", "dt_local")))
        return false;
    QMutexLocker locker(&m_stateLock);
    m_lastService = service; // a refused time is the fault of the reply that carried it
    m_serverClock = clockOf(time);
    // The age counts from when the reply was read, so the followed clock lags the server's by the
    // time the reply spent on its way. notAfterServerClock allows for this by reading again before
    // it refuses.
    m_serverClockAge.start();
    return true;
}

bool EdiServices::notAfterServerClock(const QDateTime& time, const char* method, const char* key)
{
    // An optional time that the reply did not carry arrives here invalid and has nothing to check.
    if (!time.isValid())
        return true;
    const QDateTime t = clockOf(time);
    // The limit is the last reading plus the time since, plus two seconds: read at 10:00:00 and
    // asked 5 seconds later, times up to 10:00:07 pass. A clock not yet read gives false and so
    // leads to a first reading. The lock ends with the lambda, before readServerClock takes it
    // again.
    const auto withinClock = [&] {
        QMutexLocker locker(&m_stateLock);
        return m_serverClock.isValid()
            && t <= m_serverClock.addMSecs(m_serverClockAge.elapsed()).addSecs(kClockSlackSeconds);
    };
    // The clock is read again before a time is refused: it may have moved on faster than
    // this device's.
    if (withinClock())
        return true;
    if (!readServerClock())
        return false; // the clock could not be read: that failure is noted
    if (withinClock())
        return true;
    qWarning().noquote() << method << QLatin1String(key) << "is after the server's own clock:"
                         << time.toString(QLatin1String(kWireTime));
    return replyfields::wrongShape(method, key);
}

bool EdiServices::testHttp()
{
    // The test document is asked for without the API account, and its status goes only to the log;
    // the result tells whether a server address is known.
    const QString address = m_model->testDocumentUrl();
    if (!address.isEmpty()) {
        QString reply;
        const int status = m_http.get(address, nullptr, reply, QString(), QString());
        qDebug() << "Http reply" << status;
    }
    return !apiBase().isEmpty();
}

void EdiServices::setProxy(QString proxyAddr)
{
    m_http.setProxy(proxyAddr);
}

// ---------------------------------------------------------------- decode tables and lots

const QStringList& EdiServices::decodeTableNames()
{
    // checkDecodes passes over a table that is not named here. The refresh follows the order of
    // the reply, not of this list.
    static const QStringList names = {
        "COMUNI", "GROUPS", "REGIONI", "PROVINCE", "IDCATEGORIA_INF", "IDCATEGORIA_NODO", "IDCAVO", "IDDIRITTO",
        "IDFUNZIONE", "IDLATO", "IDLOGOCHIUSINO", "IDSEDEPOSA", "IDSEGNALAZIONE", "IDSTATO", "IDSUPERFICIEPOSA",
        "IDTIPOCHIUSINO", "IDTIPOLOGIA", "IDTIPOPOSA", "IDTUBO", "IDPROPRIETARIO_ALL", "IDMATERIALE", "IDFONDO",
        "IDTIPO_PROGETTAZIONE", "IDAREA_CLASS", "COMPUTO_LOTTI", "IDRIPRISTINO", "IDMATER", "IDEBW_POSA_D",
        "IDEBW_TIPO_P", "IDTIPO_CAVI", "IDTIPO_POSA", "IDGUY_TYPE", "IDEBW_PARTIC", "IDBUILDING_TYPE",
        "IDEBW_PRODUT", "IDSPEC_ID", "IDSHEATH_ID", "IDTIPO_APPARATO", "IDBAY", "IDAVANZA", "IDCANTIERE",
        "IDPOSA_NODO", "IDEDIFICIO_POS", "IDIMPIANTO", "IDSPEC_ID_SPLICE", "IDSPLICE_TYPE", "IDSPLICE_METHOD",
        "IDTERM_TIPO_NODO", "IDDOC_ENTE", "IDSCHEDA_NODI", "IDSCHEDA_TRATTE", "IDPROPRI", "IDPJ_STATUS",
        "IDVAR_STATUS", "IDSCORTA_POSA", "IDSCORTA_TIPO", "IDSPEC_TUBO", "IDNODO_ITEM", "IDSHEATH_POSATO",
        "IDMAN_BH", "IDVENDIBILITA"};
    return names;
}

bool EdiServices::syncDecodes(bool checkDataUpdates)
{
    return syncDecodes(checkDataUpdates, QString());
}

bool EdiServices::syncDecodes()
{
    return syncDecodes(false, QString());
}

bool EdiServices::syncDecodes(bool checkDataUpdates, QString startingEvent)
{
    // checkDecodes has many ways to fail; noting the reply's fault here covers them all in one
    // place.
    const bool ok = checkDecodes(checkDataUpdates, startingEvent);
    if (!ok)
        noteReplyFailure();
    return ok;
}

bool EdiServices::checkDecodes(bool checkDataUpdates, const QString& startingEvent)
{
    if (!fetchAPIServer())
        return false;
    {
        // Emptied before the request, so if the check fails isTableUpdated answers true for every
        // table instead of repeating an old result.
        QMutexLocker locker(&m_stateLock);
        m_tableEdits.clear();
    }

    const QString dtDeco = m_model->getDtSync(QStringLiteral("dt_sync_deco")).toString(QLatin1String(kWireTime));
    const QString usr = m_model->getMetadata(QStringLiteral("last_user")).toUpper();
    // An empty dt_data goes out when the caller did not ask about changes in the project data.
    const QString dtData =
        checkDataUpdates ? m_model->getDtSync(QStringLiteral("dt_sync")).toString(QLatin1String(kWireTime)) : QString();
    const QString url = serviceBase() + QStringLiteral("/decoUpdates?")
        + queryString({{"version", QStringLiteral("8")},
                       {"work_app", m_model->getWorkApp()},
                       {"dt_deco", dtDeco},
                       {"project", QString::number(m_model->getCurrentNetProject())},
                       {"dt_data", dtData},
                       {"format", QString::number(m_model->getCurrentNetProjectFormato())},
                       {"usr", usr},
                       {"cli", m_model->getSeed()},
                       {"ev", startingEvent},
                       {"vari", m_model->getCurrentNetProjectVari(true)},
                       {"swv", QString::number(appVersion)}});
    QString reply;
    if (!serverGet(url, reply))
        return false;
    QJsonObject obj;
    if (!parseReply(reply, "EdiServices::syncDecodes", obj))
        return false;

    // Every field is read before any is taken over: a reply of the wrong shape (an "edits"
    // that is no integer would read as "unchanged") changes nothing and fails.
    constexpr auto method = "EdiServices::syncDecodes";
    using namespace replyfields;
    QDateTime replyTime;
    if (obj.contains(QLatin1String("dt_utc")) && !readWireTime(obj.value(QLatin1String("dt_utc")), replyTime))
        return wrongShape(method, "dt_utc");
    // Without dt_local in the reply the epoch is what gets stored as dt_sync_deco, so the next
    // check asks for updates from the beginning.
    QDateTime reference = epoch();
    if (obj.contains(QLatin1String("dt_local")) && !readWireTime(obj.value(QLatin1String("dt_local")), reference))
        return wrongShape(method, "dt_local");
    int replyLogId = 0;
    const bool hasLogId = obj.contains(QLatin1String("id_log"));
    if (!optionalInt(obj, "id_log", replyLogId))
        return wrongShape(method, "id_log");
    const bool hasData = obj.contains(QLatin1String("data"));
    QMap<QString, int> edits;
    if (hasData && !readTableEdits(obj.value(QLatin1String("data")), edits))
        return wrongShape(method, "data");
    const bool hasTables = obj.contains(QLatin1String("tables"));
    QVector<QPair<QString, QDateTime>> tables;
    if (hasTables && !readDecodeUpdates(obj.value(QLatin1String("tables")), tables))
        return wrongShape(method, "tables");
    // Each of these times is stored: one from the future would stop every later check from
    // seeing what the server changes until then. They are held against the server's clock
    // of this moment.
    const bool hasReference = obj.contains(QLatin1String("dt_local"));
    if ((replyTime.isValid() || hasReference || !tables.isEmpty()) && !readServerClock())
        return false;
    if (!notAfterServerClock(replyTime, method, "dt_utc")
        || (hasReference && !notAfterServerClock(reference, method, "dt_local")))
        return false;
    for (const auto& entry : qAsConst(tables)) {
        if (!notAfterServerClock(entry.second, method, "tables"))
            return false;
    }

    int logId = 0;
    {
        // Everything has been checked by now, so the values change together. A reply with no
        // id_log keeps the earlier log id, while missing data leaves no edits, which makes each
        // table count as updated.
        QMutexLocker locker(&m_stateLock);
        if (replyTime.isValid())
            m_serverTime = replyTime;
        if (hasLogId)
            m_syncLogId = replyLogId;
        logId = m_syncLogId;
        m_tableEdits = edits;
    }
    qDebug() << "Sync id:" << logId;

    // A reply without tables succeeds only if it brought data, and dt_sync_deco is left as it was.
    if (!hasTables)
        return hasData;

    for (const auto& entry : qAsConst(tables)) {
        if (!decodeTableNames().contains(entry.first)) // case-sensitive: the names are the server's
            continue;
        // The first table that fails ends the check before dt_sync_deco moves forward, so the next
        // check asks from the same time again. Tables refreshed before it keep their new contents.
        if (m_model->decoMustUpdate(entry.first, entry.second) && !refreshDecodeTable(entry.first, entry.second))
            return false;
    }
    return m_model->setMetadata(QStringLiteral("dt_sync_deco"), reference.toString(QLatin1String(kStoredTime)));
}

bool EdiServices::refreshDecodeTable(const QString& table, const QDateTime& serverUpdate)
{
    if (table == QLatin1String("COMUNI"))
        return true; // never fetched: too large for the device
    QString reply;
    const QString workApp = m_model->getWorkApp();
    bool ok = false;
    // The lots have a service and an insert method of their own; the remaining tables share
    // getDeco and are told apart by the table parameter.
    if (table == QLatin1String("COMPUTO_LOTTI")) {
        const QString url = serviceBase() + QStringLiteral("/getLotti?") + queryString({{"work_app", workApp}});
        ok = serverGet(url, reply) && m_model->decoInsertLotti(table, serverUpdate, reply);
    } else {
        const QString url = serviceBase() + QStringLiteral("/getDeco?")
            + queryString({{"table", table}, {"work_app", workApp}, {"swv", QString::number(appVersion)}});
        ok = serverGet(url, reply) && m_model->decoInsert(table, serverUpdate, reply);
    }
    if (!ok) {
        // The reply's fault is turned into text first, then read back and extended with the table,
        // as in "... (tabella IDCAVO)". As the finding has been taken here, the later
        // noteReplyFailure in syncDecodes does not overwrite that text.
        noteReplyFailure();
        const QString why = lastFailure();
        noteFailure(why.isEmpty() ? QStringLiteral("La tabella %1 non è stata salvata nel database di lavoro").arg(table)
                                  : QStringLiteral("%1 (tabella %2)").arg(why, table));
    }
    return ok;
}

bool EdiServices::syncLotto()
{
    // The decode tables come first because the lot's own update time, compared below, is read from
    // the model after that refresh.
    if (!syncDecodes(false, QString()))
        return false;
    const QString lot = m_model->getMetadata(QStringLiteral("lotto"));
    // Having no lot chosen is a false result without any failure text.
    if (lot.isEmpty())
        return false;
    QString version = m_model->getMetadata(QStringLiteral("lotto_version"));
    if (version.isEmpty())
        version = QLatin1String(kEpochWire);
    const QDateTime local = m_model->getLottoUpdate(lot);
    // Kept as a separate test because a lot whose own time is also the epoch would otherwise equal
    // the default version and its items would not be fetched.
    const bool never = version == QLatin1String(kEpochWire);
    // Equality, not order, decides: a stored version later than the lot's time also leads to a new
    // fetch.
    if (!never && local == replyfields::wireTimeOf(version))
        return true;
    const QString url = serviceBase() + QStringLiteral("/getVoci?")
        + queryString({{"lotto", lot}, {"work_app", m_model->getWorkApp()}});
    QString reply;
    const bool ok = serverGet(url, reply) && m_model->decoInsertVoci(QStringLiteral("COMPUTO_VOCI"), reply, local);
    if (!ok)
        noteReplyFailure();
    return ok;
}

// ---------------------------------------------------------------- platform and position

void EdiServices::chooseFileOS(int docTypes, int allowMultiple)
{
    Q_UNUSED(docTypes) Q_UNUSED(allowMultiple)
}

void EdiServices::fireNewPhotoChoosen(QString photoPath)
{
    emit newPhotoChoosen(localPathFromFileUrl(photoPath));
}

// fileType plays no part in the choice of program. fromLocalFile escapes the path, so a "#" in a
// file name is not read as the start of a fragment.
void EdiServices::openFile(QString filePath, QString fileType)
{
    Q_UNUSED(fileType)
    fileOpener()(QUrl::fromLocalFile(filePath));
}

QString EdiServices::dialogStartFolder(QString stored, QString standard) const
{
    const auto existingFolder = [](const QString& path) {
        // A relative path is refused because it would be resolved against the program's working
        // folder.
        return !path.isEmpty() && QFileInfo(path).isAbsolute() && QFileInfo(path).isDir();
    };
    if (!stored.isEmpty()) {
        const QUrl url(stored);
        // The stored text may be a file URL or a plain path. A path such as C:/work parses as a
        // URL with scheme "c", which is not a local file, so the text itself is used.
        const QString path = url.isLocalFile() ? url.toLocalFile() : stored;
        if (existingFolder(path))
            return QUrl::fromLocalFile(path).toString();
    }
    static const QHash<QString, QStandardPaths::StandardLocation> kStandard{
        {QStringLiteral("desktop"), QStandardPaths::DesktopLocation},
        {QStringLiteral("pictures"), QStandardPaths::PicturesLocation},
        {QStringLiteral("documents"), QStandardPaths::DocumentsLocation}};
    const auto kind = kStandard.constFind(standard);
    // An unknown name, or a standard folder that does not exist, falls through to the home folder.
    if (kind != kStandard.constEnd()) {
        const QString path = QStandardPaths::writableLocation(kind.value());
        if (existingFolder(path))
            return QUrl::fromLocalFile(path).toString();
    }
    return QUrl::fromLocalFile(QDir::homePath()).toString();
}

bool EdiServices::setGpsPos(double lat, double lon)
{
    m_latitude = lat;
    m_longitude = lon;
    return true;
}

void EdiServices::setGpsPosAverage(double lat, double lon)
{
    m_averagePoints.append({lat, lon, 0.0});
}

// Replaces the position given by setGpsPos with the mean of the collected points. The points stay
// in the list, so clearAveragePoints is needed before a new series.
void EdiServices::computeGpsPosAverage()
{
    m_latitude = 0;
    m_longitude = 0;
    // With no points the loop does not run, so nothing is divided by zero and the position ends as
    // 0, 0.
    const int n = m_averagePoints.size();
    for (const AveragePoint& p : qAsConst(m_averagePoints)) {
        // Each point adds its share: latitudes 45.0 and 45.2 give 22.5 + 22.6 = 45.1.
        m_latitude += p.x / n;
        m_longitude += p.y / n;
    }
}

// Only builds the path, from the download folder and the work app's name; it does not check that
// the package is there.
QString EdiServices::getDownloadedUpdatePath() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder + QLatin1Char('/') + m_model->getWorkApp() + QStringLiteral("_update.zip");
}
