// The project download: preparation, its 21 steps, one table service and the project record.
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSet>

#include <future>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>

#include "ediservices.h"
#include "edimodel.h"
#include "exchangemodel.h"
#include "jsonrow.h"
#include "replyfields.h"
#include "replyrows.h"
#include "serviceappliers.h"

namespace {

constexpr auto kWireTime = "yyyyMMddHHmmss";
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";
constexpr auto kEpochText = "1970-01-01 00:00:00";

QDateTime epochTime()
{
    return QDateTime::fromString(QLatin1String(kEpochText), QLatin1String(kStoredTime));
}

// What each step downloads, per project format: services in order, each into the work
// table and, when marked, then into the original copy.
struct Entity
{
    const char* service;
    bool withOriginal;
};

QVector<Entity> stepEntities(int step, int formato)
{
    const bool ab = formato != 0;
    switch (step) {
    case 2: return {{"getNodiPt", true}, {"getZaruruzaNodi", false}};
    case 3: return {{ab ? "getNodiInfAb" : "getNodiInf", true}};
    case 4:
        if (ab)
            return {{"getNodiReteAb", true}, {"getNodiItems", true}};
        return {{"getNodiRete", true}};
    case 5: return {{"getTratteLn", true}, {"getZaruruzaTratte", false}};
    case 6: return {{ab ? "getTratteInfAb" : "getTratteInf", true}};
    case 7: return {{ab ? "getTratteTubiAb" : "getTubiInTratte", true}};
    case 8:
        if (ab)
            return {};
        return {{"getTratteTubi", true}};
    case 9:
        if (ab)
            return {{"getTratteSheath", true}, {"getNodiSheath", true}};
        return {{"getTratteCavo", true}};
    case 10: return {{ab ? "getSheath" : "getCollCavo", true}};
    case 11:
        if (ab)
            return {{"getTerminazioneDrop", false}, {"getTerminazioneNodi", false}};
        return {{"getTerminazione", true}, {"getRoeCivici", true}};
    case 12: return {{"getCivici", false}};
    case 16: return {{"getGrMaster", false}, {"getGrTratte", false}, {"getGrNodi", false}};
    case 17: return {{"getDocStorage", false}, {"getGrPermesso", false}, {"getGrDoc", false}};
    case 18: return {{"getAnagrafica", false}, {"getAnagraficaNodi", false}};
    default: return {};
    }
}

} // namespace

QString EdiServices::downloadRefusal() const
{
    QMutexLocker locker(&m_stateLock);
    return m_downloadRefusal;
}

bool EdiServices::downloadProjectSetParameters(int pkid, QString code, QString descr, QDateTime dtLoad, int workmode,
                                               int editmode, int status, int ext_id, int id_prov, QString istatc,
                                               int formato, QString code_vari, bool confirmedOverUnsent)
{
    auto refuse = [this](const QString& why) {
        qWarning() << "EdiServices::downloadProjectSetParameters:" << why;
        QMutexLocker locker(&m_stateLock);
        m_downloadRefusal = why;
        return false;
    };
    {
        QMutexLocker locker(&m_stateLock);
        m_downloadRefusal.clear();
    }
    if (isStepRunning())
        return refuse(QStringLiteral("Un'operazione è in corso"));
    // A new project empties every project table: unsent changes are lost unless the user
    // said so, and even then a copy of the work database is kept first.
    if (m_model->hasUpdates(true)) {
        if (!confirmedOverUnsent)
            return refuse(QStringLiteral("Ci sono modifiche non inviate al server"));
        if (!m_model->backupDb())
            return refuse(QStringLiteral("Impossibile salvare la copia di sicurezza del database\n%1")
                              .arg(m_model->getLastBackupError()));
    }
    // The loaded project's edit session is closed on the server before it goes.
    const bool loaded = m_model->getCurrentNetProject() != 0;
    if (loaded && !(fetchAPIServer() && stopEdit()))
        return refuse(QStringLiteral("Non riesco a contattare il server"));
    // Marked before the old project goes, cleared by the last step: a download that stops
    // part-way (or a crash in between) leaves a project that says it is incomplete.
    const bool wasIncomplete = m_model->isProjectDownloadIncomplete();
    if (!m_model->setProjectDownloadIncomplete(true))
        return refuse(QStringLiteral("Errore nella preparazione del database"));
    if (!m_model->newProject(pkid, code, descr, dtLoad, workmode, editmode, status, ext_id, id_prov, istatc, formato,
                             code_vari)) {
        m_model->setProjectDownloadIncomplete(wasIncomplete); // the old project is still there
        return refuse(QStringLiteral("Errore nella preparazione del database"));
    }
    m_model->setCurrentWorkMode(workmode);
    return true;
}

bool EdiServices::downloadDo(int step)
{
    const StepOperation op{JobDownload, &EdiServices::downloadEvent,
                           QStringLiteral("Operazione %1 / %2").arg(step + 1).arg(downloadStepCount),
                           "Errore, riprovare", &EdiServices::downloadThreadFinished};
    return startStep(op, step);
}

void EdiServices::downloadRun(int step)
{
    if (step >= downloadStepCount)
        return;
    setLastStepOk(downloadStep(step));
}

bool EdiServices::downloadStep(int step)
{
    switch (step) {
    case 0: {
        {
            QMutexLocker locker(&m_stateLock);
            m_serverTime = epochTime();
        }
        return fetchAPIServer() && syncDecodes(false, QStringLiteral("PULL"));
    }
    case 1:
        if (serverTime() == epochTime() && !downloadTime(QString()))
            return false;
        return m_model->setMetadata(QStringLiteral("dt_sync"), QLatin1String(kEpochText));
    case 15:
        return downloadAttachmentList(QStringLiteral("node_photos"), QStringLiteral("code_node"), 1)
            && downloadAttachmentList(QStringLiteral("segment_photos"), QStringLiteral("code_segment"), 1);
    case 19:
        if (!downloadProjectExt(1))
            return false;
        if (m_model->getCurrentNetProjectVari(false).isEmpty())
            return true;
        return downloadEntity(1, false, QStringLiteral("getVariantiNtts"));
    case 20: {
        const QDateTime time = serverTime();
        if (!time.isValid() || time <= epochTime()) {
            qDebug() << "EdiServices::downloadRun: no server time to store as dt_sync";
            return false;
        }
        const bool stored =
            m_model->setMetadata(QStringLiteral("dt_sync"), time.toString(QLatin1String(kStoredTime)));
        m_model->resetUpdates();
        m_model->cacheHolder().updateAll();
        ReplyValueStore::dropSpares();
        return stored && m_model->setProjectDownloadIncomplete(false);
    }
    default:
        break;
    }
    return downloadEntities(downloadCalls(step), step);
}

QVector<EdiServices::EntityCall> EdiServices::downloadCalls(int step) const
{
    // A format-1 project has no original copies: its services give the work tables alone.
    const int formato = m_model->getCurrentNetProjectFormato();
    QVector<EntityCall> calls;
    for (const Entity& e : stepEntities(step, formato)) {
        calls.append({QLatin1String(e.service), false});
        if (e.withOriginal && formato == 0)
            calls.append({QLatin1String(e.service), true});
    }
    return calls;
}

std::future<EdiServices::FetchedReply> EdiServices::fetchEntityAhead(const EntityCall& call, const QDateTime& since)
{
    // Where no thread can be started, the fetch runs when its reply is taken.
    return std::async(std::launch::async | std::launch::deferred,
                      [this, url = entityUrl(call.service, 1, call.orig, since), user = m_model->apiUser(),
                       password = m_model->apiPassword()] {
                          FetchedReply f;
                          f.url = url;
                          QByteArray body = ReplyRows::takeSpareBytes();
                          f.status = m_http.getBinary(url, nullptr, body, user, password, &f.failure);
                          f.reply = f.status == 200 ? readEntityReply(std::move(body))
                                                    : EntityReply::unread(std::move(body));
                          return f;
                      });
}

void EdiServices::dropNextStepReply()
{
    // Dropped unread: a fetch under way is waited for, one never started is not made.
    m_nextStepReply = std::future<FetchedReply>();
    m_nextStepNumber = -1;
}

bool EdiServices::downloadEntities(const QVector<EntityCall>& calls, int step)
{
    // A reply the step before fetched for this one is taken when it is this step's own.
    std::future<FetchedReply> ahead;
    if (step == m_nextStepNumber)
        ahead = std::move(m_nextStepReply);
    dropNextStepReply();
    if (calls.isEmpty() || !fetchAPIServer())
        return calls.isEmpty(); // a reply fetched ahead is dropped unread
    // The next service's reply is fetched, and read, while this one's rows are applied: at
    // most one ahead, asked only once this reply has been read, and consumed only when every
    // service before it succeeded. Its outcome is noted when its turn comes, as if asked then;
    // a reply that does not read cleanly is read again then, where its failure is reported.
    // After a step's last service the next step's first is fetched the same way.
    const QVector<EntityCall> nextCalls = downloadCalls(step + 1);
    const QDateTime since = m_model->getDtSync();
    std::optional<FetchedReply> taken;
    if (ahead.valid()) {
        FetchedReply t = ahead.get();
        if (t.url == entityUrl(calls.first().service, 1, calls.first().orig, since))
            taken = std::move(t);
    }
    if (!taken)
        ahead = fetchEntityAhead(calls.first(), since);
    for (int i = 0; i < calls.size(); ++i) {
        FetchedReply fetched = taken ? std::move(*taken) : ahead.get();
        taken.reset();
        const EntityCall& call = calls.at(i);
        bool ok = answered(fetched.url, fetched.status, fetched.failure);
        if (ok) {
            ok = applyEntityReply(1, call.orig, call.service, false, std::move(fetched.reply), [&] {
                if (i + 1 < calls.size())
                    ahead = fetchEntityAhead(calls.at(i + 1), since);
                else if (!nextCalls.isEmpty()) {
                    m_nextStepReply = fetchEntityAhead(nextCalls.first(), since);
                    m_nextStepNumber = step + 1;
                }
            });
        } else {
            qDebug() << "Error on" << call.service;
        }
        if (!ok) {
            ahead = std::future<FetchedReply>(); // its reply is dropped unread
            dropNextStepReply();
            ReplyValueStore::dropSpares();
            return false;
        }
    }
    // The stores of the rows read are kept for the next step's replies, up to the last.
    if (nextCalls.isEmpty())
        ReplyValueStore::dropSpares();
#ifdef __GLIBC__
    // The replies were read and their rows made ready on other threads, whose allocator
    // arenas would keep what the step freed: it goes back to the system before the next step.
    malloc_trim(0);
#endif
    return true;
}

QString EdiServices::entityUrl(const QString& service, int newdwn, bool orig, const QDateTime& since) const
{
    QString request = service;
    QString ntt;
    if (service == QLatin1String("getZaruruzaNodi") || service == QLatin1String("getZaruruzaTratte")) {
        request = QStringLiteral("getZaruruza");
        ntt = service == QLatin1String("getZaruruzaNodi") ? QStringLiteral("1") : QStringLiteral("2");
    }
    QString url = serviceBase() + QLatin1Char('/') + request + QLatin1Char('?')
        + queryString({{"pkid", QString::number(m_model->getCurrentNetProject())},
                       {"dt_update", since.toString(QLatin1String(kWireTime))},
                       {"newdwn", QString::number(newdwn)},
                       {"orig", orig ? QStringLiteral("1") : QStringLiteral("0")},
                       {"version", QString::number(appVersion)},
                       {"vari", m_model->getCurrentNetProjectVari(false)}});
    if (!ntt.isEmpty())
        url += QLatin1Char('&') + queryString({{"ntt", ntt}});
    return url;
}

bool EdiServices::downloadEntity(int newdwn, bool orig, const QString& service, bool keepUnsent)
{
    if (!fetchAPIServer())
        return false;
    if (m_model->getCurrentNetProjectFormato() != 0 && orig)
        return true;

    QByteArray reply;
    if (!serverGetBinary(entityUrl(service, newdwn, orig, m_model->getDtSync()), reply)) {
        qDebug() << "Error on" << service;
        return false;
    }
    const bool ok = applyEntityReply(newdwn, orig, service, keepUnsent, EntityReply::unread(std::move(reply)), {});
    // One reply at a time (the synchronisation): no later reply of this run reuses its store.
    ReplyValueStore::dropSpares();
    return ok;
}

EdiServices::EntityReply EdiServices::readEntityReply(QByteArray bytes)
{
    EntityReply reply;
    if (reply.rows.read(bytes, reply.srv, reply.hasData)) {
        reply.read = reply.plain = true;
        return reply;
    }
    reply.read = readObjectAsItCame(bytes, reply.object);
    if (!reply.read)
        reply.bytes = std::move(bytes);
    return reply;
}

bool EdiServices::applyEntityReply(int newdwn, bool orig, const QString& service, bool keepUnsent,
                                   EntityReply reply, const std::function<void()>& readAhead)
{
    // The rows remember when this device received them (see checkKeptRows).
    const QDateTime time = serverTime();
    const QString stamp = time.isValid() && time > epochTime() ? time.toString(QLatin1String(kStoredTime)) : QString();
    bool ok = applyEntityReply(*m_model, service, std::move(reply), orig, keepUnsent, stamp, newdwn == 1, readAhead);
    if (keepUnsent)
        ok = checkKeptRows(service) && ok;
    if (!ok) {
        qDebug() << "Error on" << service;
        noteReplyFailure();
    }
    return ok;
}

bool EdiServices::applyEntityReply(EdiModel& model, const QString& service, EntityReply reply, bool orig,
                                   bool keepUnsent, const QString& rowStamp, bool firstDownload,
                                   const std::function<void()>& readAhead)
{
    constexpr auto method = "EdiServices::downloadEntity";
    if (!reply.read)
        reply = readEntityReply(std::move(reply.bytes));
    ReplyRows rows;
    int layout = 0;
    if (reply.plain) {
        // "data" that is no array would read as no rows: the table would look downloaded.
        if (!reply.hasData)
            return replyfields::wrongShape(method, "data");
        if (!reply.srv.isUndefined() && !reply.srv.isNull() && !replyfields::readInt(reply.srv, layout))
            return replyfields::wrongShape(method, "srv");
        rows = std::move(reply.rows);
    } else {
        QJsonObject obj = std::move(reply.object);
        const bool read = reply.read || parseReply(reply.bytes, method, obj);
        reply = EntityReply(); // read whole: the next reply may come in while these rows are applied
        if (!read)
            return false;
        const QJsonValue data = obj.value(QLatin1String("data"));
        if (!data.isArray())
            return replyfields::wrongShape(method, "data");
        if (!replyfields::optionalInt(obj, "srv", layout))
            return replyfields::wrongShape(method, "srv");
        rows = ReplyRows(data.toArray());
    }
    reply = EntityReply();
    if (readAhead)
        readAhead();
    JsonRowBinder binder(model.geometryFactory());
    binder.layoutVersion = layout;
    binder.firstDownload = firstDownload;
    ExchangeModel& exchange = model.exchange();
    exchange.setServerRowStamp(rowStamp);
    const bool ok = applyServiceRows(exchange, binder, service, rows, orig, nullptr, keepUnsent);
    exchange.setServerRowStamp(QString());
    return ok;
}

bool EdiServices::changedCodesSince(const QString& service, const QDateTime& since, QSet<QString>& codes)
{
    constexpr auto method = "EdiServices::changedCodesSince";
    QString reply;
    QJsonObject obj;
    if (!serverGet(entityUrl(service, 0, false, since), reply) || !parseReply(reply, method, obj)
        || !replyfields::checkRows(obj, "data", {replyfields::Kind::Any, replyfields::Kind::Text}, 2, method))
        return false;
    for (const QJsonValue& row : obj.value(QLatin1String("data")).toArray())
        codes.insert(row.toArray().at(1).toString());
    return true;
}

bool EdiServices::checkKeptRows(const QString& service)
{
    // Last write wins: this device's unsent edit is posted over the server's row. When the
    // server changed that row after this device last received it, someone's change is
    // replaced: the run names the row, and the log keeps the values replaced. A row that
    // came back only because this device itself posted it (the server has it since then)
    // is no such case, so the server is asked which rows changed after each receipt.
    const QVector<ExchangeModel::KeptLocalRow> kept = m_model->exchange().takeKeptLocalRows();
    QMap<QString, QSet<QString>> changedAfter; // receipt time -> codes changed since
    for (const ExchangeModel::KeptLocalRow& row : kept) {
        const QDateTime received = QDateTime::fromString(row.receivedAt, QLatin1String(kStoredTime));
        bool replaced = !received.isValid(); // never received here: nothing tells it apart
        if (!replaced) {
            if (!changedAfter.contains(row.receivedAt)
                && !changedCodesSince(service, received.addSecs(1), changedAfter[row.receivedAt]))
                return false;
            replaced = changedAfter.value(row.receivedAt).contains(row.code);
        }
        if (!replaced)
            continue;
        qInfo().noquote() << QStringLiteral("Sync: this device's edit of %1 %2 replaces the server's version changed "
                                            "after %3: %4")
                                 .arg(row.table, row.code,
                                      row.receivedAt.isEmpty() ? QStringLiteral("its last download") : row.receivedAt,
                                      QString::fromUtf8(row.serverRow));
        QMutexLocker locker(&m_stateLock);
        m_replacedRows.append({service, row.table, row.code, row.receivedAt, row.serverRow});
    }
    return true;
}

bool EdiServices::downloadProjectExt(int newdwn)
{
    if (!fetchAPIServer())
        return false;
    const QString url = serviceBase() + QStringLiteral("/netProjectExt?")
        + queryString({{"pkid", QString::number(m_model->getCurrentNetProject())},
                       {"dt_update", m_model->getDtSync().toString(QLatin1String(kWireTime))},
                       {"newdwn", QString::number(newdwn)},
                       {"userid", m_model->getMetadata(QStringLiteral("last_user")).toUpper()}});
    constexpr auto method = "EdiServices::downloadProjectExt";
    QString reply;
    QJsonObject obj;
    if (!serverGet(url, reply) || !parseReply(reply, method, obj)) {
        noteReplyFailure();
        return false;
    }
    using namespace replyfields;
    // Every field is read before anything is written.
    const bool hasProject = obj.contains(QLatin1String("project"));
    const QJsonObject p = obj.value(QLatin1String("project")).toObject();
    QString descr;
    QString istatc;
    int status = 0;
    int extId = 0;
    int idProv = 0;
    if (hasProject
        && (!obj.value(QLatin1String("project")).isObject() || !optionalText(p, "descr", descr)
            || !optionalText(p, "istatc", istatc) || !optionalInt(p, "status", status)
            || !optionalInt(p, "ext_id", extId) || !optionalInt(p, "id_prov", idProv))) {
        wrongShape(method, "project");
        noteReplyFailure();
        return false;
    }
    const bool hasPriv = obj.contains(QLatin1String("priv"));
    int priv = 0;
    if (!optionalInt(obj, "priv", priv)) {
        wrongShape(method, "priv");
        noteReplyFailure();
        return false;
    }

    bool ok = true;
    if (hasProject)
        ok = m_model->changeProjectStatus(descr, status, true, 0, extId, idProv, istatc);
    if (ok && hasPriv)
        ok = m_model->setMetadata_i(QStringLiteral("priv"), priv);
    return ok;
}
