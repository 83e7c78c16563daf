// The two-way synchronisation: 54 steps that download the server's changes, upload the rows
// changed here, close the edit session and download again what was uploaded.
//
// Unlike a plain server-first order, the download steps leave local rows that still wait to
// be sent as they are: the upload then posts them (the server's last write wins) and the
// re-download brings them back with their server ids, so an edit made here is never lost to
// a server change of the same row.
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSqlQuery>

#include <functional>

#include "ediservices.h"
#include "edimodel.h"
#include "exchangemodel.h"
#include "replyfields.h"
#include "stagedfile.h"

namespace {

constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";
constexpr auto kEpochText = "1970-01-01 00:00:00";
// Beside the work database: the server values this device's uploads replaced.
constexpr auto kReplacedValuesFile = "valori_sostituiti.txt";
constexpr int kReplacedValuesMaxBytes = 4 * 1024 * 1024;

using Builder = std::function<bool(ExchangeModel&, QJsonObject&)>;

// One upload service: the payload builder, the path posted, the inspections' `ntt` and the
// work table whose unsent rows it carries.
struct Upload
{
    const char* name;
    const char* path;
    const char* ntt; // null: none
    const char* table;
    Builder build;
};

template<bool (ExchangeModel::*Method)(QJsonObject&)>
Builder plain()
{
    return [](ExchangeModel& m, QJsonObject& p) { return (m.*Method)(p); };
}

const std::vector<Upload>& uploads()
{
    static const std::vector<Upload> list = {
        {"setNodiPt", "setNodiPt", nullptr, "nodi_pt", plain<&ExchangeModel::sendNodiPt>()},
        {"setNodiRete", "setNodiRete", nullptr, "nodi_rete", plain<&ExchangeModel::sendNodiRete>()},
        {"setNodiInf", "setNodiInf", nullptr, "nodi_inf", plain<&ExchangeModel::sendNodiInf>()},
        {"setNodiInfAb", "setNodiInfAb", nullptr, "nodi_inf_ab", plain<&ExchangeModel::sendNodiInfAb>()},
        {"setTratteLn", "setTratteLn", nullptr, "tratte_ln", plain<&ExchangeModel::sendTratteLn>()},
        {"setTratteInf", "setTratteInf", nullptr, "tratte_inf", plain<&ExchangeModel::sendTratteInf>()},
        {"setTratteInfAb", "setTratteInfAb", nullptr, "tratte_inf_ab", plain<&ExchangeModel::sendTratteInfAb>()},
        {"setTubiInTratte", "setTubiInTratte", nullptr, "tubi_in_tratte", plain<&ExchangeModel::sendTubiInTratte>()},
        {"setTratteTubi", "setTratteTubi", nullptr, "tratte_tubi", plain<&ExchangeModel::sendTratteTubi>()},
        {"setTratteTubiAb", "setTratteTubiAb", nullptr, "tratte_tubi_ab", plain<&ExchangeModel::sendTratteTubiAb>()},
        {"setTratteCavo", "setTratteCavo", nullptr, "tratte_cavo", plain<&ExchangeModel::sendTratteCavo>()},
        {"setCollCavo", "setCollCavo", nullptr, "collcavo", plain<&ExchangeModel::sendCollCavo>()},
        {"setSheath", "setSheath", nullptr, "sheath", plain<&ExchangeModel::sendSheath>()},
        {"setTratteSheath", "setTratteSheath", nullptr, "tratte_sheath", plain<&ExchangeModel::sendTratteSheath>()},
        {"setNodiSheath", "setNodiSheath", nullptr, "nodi_sheath", plain<&ExchangeModel::sendNodiSheath>()},
        {"setTerminazione", "setTerminazione", nullptr, "terminazione", plain<&ExchangeModel::sendTerminazione>()},
        {"setTerminazioneDrop", "setTerminazioneDrop", nullptr, "terminazione_drop",
         plain<&ExchangeModel::sendTerminazioneDrop>()},
        {"setTerminazioneNodi", "setTerminazioneNodi", nullptr, "terminazione_nodi",
         plain<&ExchangeModel::sendTerminazioneNodi>()},
        {"setZaruruzaNodi", "setZaruruza", "1", "zaruruza_nodi",
         [](ExchangeModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_nodi")); }},
        {"setZaruruzaTratte", "setZaruruza", "2", "zaruruza_tratte",
         [](ExchangeModel& m, QJsonObject& p) { return m.sendZaruruza(p, QStringLiteral("zaruruza_tratte")); }},
        {"setRoeCivici", "setRoeCivici", nullptr, "roe_civici", plain<&ExchangeModel::sendRoeCivici>()},
        {"setNodiItems", "setNodiItems", nullptr, "nodi_items", plain<&ExchangeModel::sendNodiItems>()},
        {"setNodiReteAb", "setNodiReteAb", nullptr, "nodi_rete_ab", plain<&ExchangeModel::sendNodiReteAb>()},
        {"setGrMaster", "setGrMaster", nullptr, "ntt_gr_master", plain<&ExchangeModel::sendGrMaster>()},
        {"setGrTratte", "setGrTratte", nullptr, "ntt_gr_tratte",
         [](ExchangeModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_tratte")); }},
        {"setGrNodi", "setGrNodi", nullptr, "ntt_gr_nodi",
         [](ExchangeModel& m, QJsonObject& p) { return m.sendGrTratteNodi(p, QStringLiteral("ntt_gr_nodi")); }},
        {"setDocStorage", "setDocStorage", nullptr, "doc_storage", plain<&ExchangeModel::sendDocStorage>()},
        {"setGrPermesso", "setGrPermesso", nullptr, "ntt_gr_permesso", plain<&ExchangeModel::sendGrPermesso>()},
        {"setGrDoc", "setGrDoc", nullptr, "ntt_gr_doc", plain<&ExchangeModel::sendGrDoc>()},
        {"setAnagrafica", "setAnagrafica", nullptr, "anagrafica", plain<&ExchangeModel::sendAnagrafica>()},
        {"setAnagraficaNodi", "setAnagraficaNodi", nullptr, "anagrafica_nodi",
         plain<&ExchangeModel::sendAnagraficaNodi>()},
        {"setVarianti", "setVarianti", nullptr, nullptr, plain<&ExchangeModel::sendVarianti>()},
    };
    return list;
}

const Upload* findUpload(const QString& name)
{
    for (const Upload& u : uploads()) {
        if (name == QLatin1String(u.name))
            return &u;
    }
    return nullptr;
}

// A download of the synchronisation: the get service and the table the decode-update check
// names for it (none: always asked).
struct Download
{
    const char* service;
    const char* table;
};

// The table services of download steps 2 to 18 per format. Push steps 21 to 30 and 32 to 34
// post the matching upload services of download steps 2 to 11 and 16 to 18, and re-download
// steps 37 to 46 and 49 to 51 ask them again.
QVector<Download> stepDownloads(int step, bool ab)
{
    switch (step) {
    case 2: return {{"getNodiPt", "nodi_pt"}, {"getZaruruzaNodi", "zaruruza_nodi"}};
    case 3: return {{ab ? "getNodiInfAb" : "getNodiInf", "nodi_inf"}};
    case 4:
        if (ab)
            return {{"getNodiReteAb", "nodi_rete"}, {"getNodiItems", "nodi_items"}};
        return {{"getNodiRete", "nodi_rete"}};
    case 5: return {{"getTratteLn", "tratte_ln"}, {"getZaruruzaTratte", "zaruruza_tratte"}};
    case 6: return {{ab ? "getTratteInfAb" : "getTratteInf", "tratte_inf"}};
    case 7:
        if (ab)
            return {};
        return {{"getTubiInTratte", "tubi_in_tratte"}};
    case 8: return {{ab ? "getTratteTubiAb" : "getTratteTubi", "tratte_tubi"}};
    case 9:
        if (ab)
            return {{"getTratteSheath", "tratte_sheath"}, {"getNodiSheath", "nodi_sheath"}};
        return {{"getTratteCavo", "tratte_cavo"}};
    case 10: return {{ab ? "getSheath" : "getCollCavo", ab ? "sheath" : "collcavo"}};
    case 11:
        if (ab)
            return {{"getTerminazioneDrop", "terminazione_drop"}, {"getTerminazioneNodi", "terminazione_nodi"}};
        return {{"getTerminazione", "terminazione"}, {"getRoeCivici", "roe_civici"}};
    case 12: return {{"getCivici", "civici"}};
    case 16: return {{"getGrMaster", "ntt_gr_master"}, {"getGrTratte", "ntt_gr_tratte"}, {"getGrNodi", "ntt_gr_nodi"}};
    case 17:
        return {{"getDocStorage", "doc_storage"}, {"getGrPermesso", "ntt_gr_permesso"}, {"getGrDoc", "ntt_gr_doc"}};
    case 18: return {{"getAnagrafica", "anagrafica"}, {"getAnagraficaNodi", "anagrafica_nodi"}};
    default: return {};
    }
}

// The download step whose services a push step mirrors; 0 for none.
int pushedStep(int step)
{
    if (step >= 21 && step <= 30)
        return step - 19;
    return step >= 32 && step <= 34 ? step - 16 : 0;
}

// The download step whose services a re-download step asks again; 0 for none.
int redownloadedStep(int step)
{
    if (step >= 37 && step <= 46)
        return step - 35;
    return step >= 49 && step <= 51 ? step - 33 : 0;
}

QString uploadOf(const char* getService)
{
    return QStringLiteral("set") + QLatin1String(getService).mid(3);
}

// The attachment lists of steps 15 and 48.
struct AttachmentList
{
    const char* table;
    const char* parentColumn;
    const char* decodeName;
};
const AttachmentList kAttachmentLists[] = {{"node_photos", "code_node", "rel_node_photos"},
                                           {"segment_photos", "code_segment", "rel_segment_photos"}};

} // namespace

bool EdiServices::syncDo(int step)
{
    const StepOperation op{JobSync, &EdiServices::syncEvent,
                           QStringLiteral("Operazione %1/%2").arg(step + 1).arg(syncStepCount), "Errore",
                           &EdiServices::syncThreadFinished};
    return startStep(op, step);
}

void EdiServices::syncRun(int step)
{
    if (step >= syncStepCount)
        return;
    setLastStepOk(true);
    setLastStepOk(syncStep(step));
}

bool EdiServices::syncStep(int step)
{
    const QDateTime epoch = QDateTime::fromString(QLatin1String(kEpochText), QLatin1String(kStoredTime));
    bool pushMode = false;
    QString pushTime;
    {
        QMutexLocker locker(&m_stateLock);
        pushMode = m_pushMode;
        pushTime = m_lastPushTime;
    }
    switch (step) {
    case 0: {
        // Over a project whose download stopped part-way a run would fill the live tables and
        // leave the original copies empty: the download must be repeated first.
        if (m_model->isProjectDownloadIncomplete()) {
            qDebug() << "EdiServices::syncRun: the project's download is incomplete";
            return false;
        }
        // A read-only download cannot upload: its unsent rows stay for a later run.
        const bool push = m_model->getCurrentEditMode() != 1 && m_model->hasUpdates(true);
        {
            QMutexLocker locker(&m_stateLock);
            m_syncLogId = 0;
            m_serverTime = epoch;
            m_lastPushTime.clear();
            m_pushMode = push;
            m_unsentAfterSync = 0;
            m_replacedRows.clear();
            m_replacedFileFailure.clear();
        }
        return fetchAPIServer() && syncDecodes(true, push ? QStringLiteral("PUSH") : QStringLiteral("SYNC"));
    }
    case 1: return serverTime() != epoch || downloadTime(QString());
    case 15:
        for (const AttachmentList& a : kAttachmentLists) {
            if (isTableUpdated(QLatin1String(a.decodeName))
                && !downloadAttachmentList(QLatin1String(a.table), QLatin1String(a.parentColumn), 0, true))
                return false;
        }
        return true;
    case 19:
        if (isTableUpdated(QStringLiteral("net_reference")) && !downloadProjectExt(0))
            return false;
        return m_model->getCurrentNetProjectVari(false).isEmpty()
            || downloadEntity(0, false, QStringLiteral("getVariantiNtts"), true);
    case 20: {
        const QDateTime time = serverTime();
        if (!time.isValid() || time <= epoch) {
            qDebug() << "EdiServices::syncRun: no server time to store as dt_sync";
            return false;
        }
        const bool stored = m_model->setMetadata(QStringLiteral("dt_sync"), time.toString(QLatin1String(kStoredTime)));
        QMutexLocker locker(&m_stateLock);
        m_postedServices.clear();
        m_lastPushTime.clear();
        return stored;
    }
    case 31:
        if (!pushMode)
            return true;
        for (const AttachmentList& a : kAttachmentLists) {
            if (!sendModifiedPhotos(QLatin1String(a.table), QLatin1String(a.parentColumn)))
                return false;
        }
        return true;
    case 35: return stopEdit();
    // The server is told the time of the last accepted upload; its answer no longer moves
    // dt_sync (see step 53).
    case 36: return pushTime.isEmpty() || downloadTime(pushTime);
    case 48:
        if (!wasPosted(QStringLiteral("setAttachments")))
            return true;
        for (const AttachmentList& a : kAttachmentLists) {
            if (!downloadAttachmentList(QLatin1String(a.table), QLatin1String(a.parentColumn), 0))
                return false;
        }
        return true;
    case 52:
        // The variant's objects are a courtesy: the run succeeds whatever they give.
        if (!m_model->getCurrentNetProjectVari(false).isEmpty())
            downloadEntity(0, false, QStringLiteral("getVariantiNtts"));
        return true;
    case 53: {
        // dt_sync keeps the step-20 time, taken before this run's first download: a row that
        // another client changes after its table was downloaded here (during the uploads, say)
        // is newer than that, so the next run asks for it again. This client's own uploads
        // come back too and replace themselves.
        m_model->resetUpdates();
        m_model->cacheHolder().updateAll();
        const int unsent = pushMode ? 0 : countUnsent();
        QMutexLocker locker(&m_stateLock);
        m_unsentAfterSync = unsent;
        return true;
    }
    default: break;
    }
    if (step >= 2 && step <= 18)
        return syncDownloads(step);
    if (step >= 21 && step <= 34)
        return !pushMode || syncPushes(step);
    if (step >= 37 && step <= 51)
        return syncRedownloads(step);
    return true;
}

bool EdiServices::syncDownloads(int step)
{
    const bool ab = m_model->getCurrentNetProjectFormato() != 0;
    for (const Download& d : stepDownloads(step, ab)) {
        if (isTableUpdated(QLatin1String(d.table)) && !downloadEntity(0, false, QLatin1String(d.service), true))
            return false;
    }
    return true;
}

bool EdiServices::syncPushes(int step)
{
    const bool ab = m_model->getCurrentNetProjectFormato() != 0;
    for (const Download& d : stepDownloads(pushedStep(step), ab)) {
        if (!sendModifiedNt2(uploadOf(d.service), 0))
            return false;
    }
    return true;
}

bool EdiServices::syncRedownloads(int step)
{
    const bool ab = m_model->getCurrentNetProjectFormato() != 0;
    for (const Download& d : stepDownloads(redownloadedStep(step), ab)) {
        if (wasPosted(uploadOf(d.service)) && !downloadEntity(0, false, QLatin1String(d.service)))
            return false;
    }
    return true;
}

bool EdiServices::sendModifiedNt2(QString svcName)
{
    return sendModifiedNt2(svcName, 0);
}

bool EdiServices::sendModifiedNt2(QString svcName, int writeProject)
{
    const Upload* upload = findUpload(svcName);
    QJsonObject payload;
    if (!upload || !upload->build(m_model->exchange(), payload)) {
        qDebug() << "Error on" << svcName;
        qDebug() << "Error on remote" << svcName;
        return false;
    }
    if (writeProject == 0)
        writeProject = m_model->getCurrentNetProject();
    const QJsonValue data = payload.value(QLatin1String("data"));
    if (!data.isArray() || data.toArray().isEmpty())
        return true;

    int logId = 0;
    {
        QMutexLocker locker(&m_stateLock);
        m_postedServices.insert(svcName, true);
        logId = m_syncLogId;
    }
    QString url = serviceBase() + QLatin1Char('/') + QLatin1String(upload->path) + QLatin1Char('?')
        + queryString({{"project", QString::number(writeProject)},
                       {"id_log", QString::number(logId)},
                       {"version", QString::number(appVersion)},
                       {"vari", m_model->getCurrentNetProjectVari(false)}});
    if (upload->ntt)
        url += QLatin1Char('&') + queryString({{"ntt", QLatin1String(upload->ntt)}});

    QString reply;
    QJsonObject obj;
    QString pushTime;
    constexpr auto method = "EdiServices::sendModifiedNt2";
    using replyfields::Kind;
    // The time the server gives back is asked for again at step 36: it must be one.
    bool ok = serverPost(url, QJsonDocument(payload).toJson(QJsonDocument::Compact), reply)
        && parseReply(reply, method, obj)
        && replyfields::checkFields(obj, {{"status", Kind::Text, true}, {"dt_local", Kind::WireTime}}, method)
        && obj.value(QLatin1String("status")).toString() == QLatin1String("ok");
    if (ok)
        replyfields::optionalText(obj, "dt_local", pushTime);
    // It becomes the start of the next synchronisation's downloads.
    if (ok && !pushTime.isEmpty())
        ok = notAfterServerClock(replyfields::wireTimeOf(pushTime), method, "dt_local");
    if (ok && obj.contains(QLatin1String("dt_local"))) {
        QMutexLocker locker(&m_stateLock);
        m_lastPushTime = pushTime;
    }
    if (!ok) {
        qDebug() << "Error on remote" << svcName;
        noteReplyFailure();
    }
    if (ok)
        recordReplacedValues(svcName);
    return ok;
}

QString EdiServices::replacedValuesPath() const
{
    const QString db = m_model->getDbPath();
    return db.isEmpty() ? QString() : QFileInfo(db).absolutePath() + QLatin1Char('/') + QLatin1String(kReplacedValuesFile);
}

void EdiServices::recordReplacedValues(const QString& svcName)
{
    QStringList lines;
    const QString now = QDateTime::currentDateTime().toString(QLatin1String(kStoredTime));
    {
        QMutexLocker locker(&m_stateLock);
        for (ReplacedRow& row : m_replacedRows) {
            if (row.recorded || uploadOf(qPrintable(row.service)) != svcName)
                continue;
            row.recorded = true;
            lines << QStringLiteral("%1 %2 %3, versione del server ricevuta %4: %5")
                         .arg(now, row.table, row.code,
                              row.receivedAt.isEmpty() ? QStringLiteral("mai") : row.receivedAt,
                              QString::fromUtf8(row.serverRow));
        }
    }
    if (lines.isEmpty())
        return;
    // Written whole under a temporary name (owner-only) and renamed: a full disk or a kill
    // leaves the older file as it was. The oldest lines go past the bound.
    const QString path = replacedValuesPath();
    QByteArray text;
    QFile older(path);
    if (!path.isEmpty() && older.open(QIODevice::ReadOnly))
        text = older.readAll();
    older.close();
    text += lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    if (text.size() > kReplacedValuesMaxBytes) {
        const int cut = text.indexOf('\n', text.size() - kReplacedValuesMaxBytes);
        text = cut < 0 ? QByteArray() : text.mid(cut + 1);
    }
    QString failure;
    if (path.isEmpty())
        failure = QStringLiteral("il database di lavoro non è aperto");
    if (!path.isEmpty() && StagedFile::writeWhole(path, text, &failure))
        return;
    qWarning().noquote() << "EdiServices::recordReplacedValues:" << path << failure;
    QMutexLocker locker(&m_stateLock);
    m_replacedFileFailure = failure;
}

int EdiServices::countUnsent()
{
    DbLocker locker(m_model);
    QSqlQuery q(*m_model->getDb());
    int total = 0;
    QStringList tables{QStringLiteral("node_photos"), QStringLiteral("segment_photos")};
    for (const Upload& u : uploads()) {
        if (u.table)
            tables << QLatin1String(u.table);
    }
    for (const QString& table : tables) {
        if (q.exec(QStringLiteral("select count(*) from %1 where ifnull(id_master,0)=0").arg(table)) && q.next())
            total += q.value(0).toInt();
    }
    return total;
}

QString EdiServices::syncReplacedNote() const
{
    constexpr int kNamed = 10;
    QStringList names;
    int more = 0;
    {
        QMutexLocker locker(&m_stateLock);
        for (const ReplacedRow& row : m_replacedRows) {
            // Only an upload that was posted replaced anything.
            if (!m_postedServices.value(uploadOf(qPrintable(row.service)), false))
                continue;
            if (names.size() < kNamed)
                names << row.table + QLatin1Char(' ') + row.code;
            else
                ++more;
        }
    }
    if (names.isEmpty())
        return QString();
    QString list = names.join(QStringLiteral(", "));
    if (more > 0)
        list += QStringLiteral(" e altri %1").arg(more);
    QString failure;
    {
        QMutexLocker locker(&m_stateLock);
        failure = m_replacedFileFailure;
    }
    const QString where = failure.isEmpty()
        ? QStringLiteral("i valori sostituiti sono nel file %1").arg(replacedValuesPath())
        : QStringLiteral("i valori sostituiti non sono stati salvati in %1: %2").arg(replacedValuesPath(), failure);
    return QStringLiteral("Le tue modifiche hanno sostituito quelle fatte sul server da un altro utente dopo il tuo "
                          "ultimo scarico: %1 (%2)")
        .arg(list, where);
}

QString EdiServices::syncUnsentNote() const
{
    QMutexLocker locker(&m_stateLock);
    if (m_unsentAfterSync <= 0)
        return QString();
    if (m_unsentAfterSync == 1)
        return QStringLiteral("1 modifica locale non ancora inviata");
    return QStringLiteral("%1 modifiche locali non ancora inviate").arg(m_unsentAfterSync);
}
