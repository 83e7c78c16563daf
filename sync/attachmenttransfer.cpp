// Attachment rows and files to and from the project server.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#include "ediservices.h"
#include "fileurl.h"
#include "edimodel.h"
#include "recordsmodel.h"
#include "exchangemodel.h"
#include "replyfields.h"
#include "stagedfile.h"

namespace {

// 5 March 2024, 14:07:09 is sent as "20240305140709".
constexpr auto kWireTime = "yyyyMMddHHmmss";

struct TableInfo
{
    const char* table;
    const char* word;   // in downloads
    const char* prefix; // of a downloaded file's name
    int kind;           // transfer kind, sent as "what"
};

// Kind 2 has no entry, so tableByKind(2) gives null and the photo jobs treat such an item as
// failed or skipped. A new table needs its own kind and its own prefix, or downloaded files of two
// tables with the same code would share a name.
constexpr TableInfo kTables[] = {
    {"node_photos", "node", "n", 0},   {"segment_photos", "segment", "t", 1}, {"edi_photos", "edificio", "e", 3},
    {"scala_photos", "scala", "s", 4}, {"doc_storage", "doc", "d", 5},
};

const TableInfo* tableByName(const QString& table)
{
    for (const TableInfo& t : kTables) {
        if (table == QLatin1String(t.table))
            return &t;
    }
    return nullptr;
}

const TableInfo* tableByKind(int kind)
{
    for (const TableInfo& t : kTables) {
        if (t.kind == kind)
            return &t;
    }
    return nullptr;
}

// Positions 0 to 19 of a downloaded attachment row are read, 20 and 21 when present; the
// code at 1 is its key. A value of another type would be stored as 0 or an empty text; the
// server id, the code, the parent code and a source that is sent must hold a value.
constexpr int kAttachmentRowPositions = 20;

bool attachmentRowsReadable(const QJsonArray& rows)
{
    using replyfields::Kind;
    static const std::vector<Kind> kinds = {
        Kind::Key,    Kind::Code,   Kind::WireTimeOrEmpty, Kind::WireTimeOrEmpty, Kind::WireTimeOrEmpty,
        Kind::Code,   Kind::Number, Kind::Number,          Kind::Number,          Kind::Number,
        Kind::Number, Kind::Number, Kind::Number,          Kind::Text,            Kind::Number,
        Kind::Number, Kind::Number, Kind::Number,          Kind::Text,            Kind::Int,
        Kind::Text,   Kind::IntValue};
    // One unreadable row rejects the whole list, so no part of it is stored. An empty list passes.
    return std::all_of(rows.begin(), rows.end(),
                       [](const QJsonValue& row) { return replyfields::isRow(row, kinds, kAttachmentRowPositions); });
}

bool isAsciiLetterOrDigit(QChar c)
{
    // Compared by range because QChar::isLetterOrNumber would also accept accented and non-Latin
    // characters.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

} // namespace

QString EdiServices::attachmentFolder(int pkid)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The empty text travels on to attachmentFilePath, which then refuses to build a path, so no
    // file lands in an unintended folder.
    if (pictures.isEmpty())
        return QString();
    return QDir::cleanPath(pictures + QStringLiteral("/kelvra/") + QString::number(pkid));
}

QString EdiServices::attachmentFilePath(const QString& folder, const QString& prefix, const QString& code,
                                        const QString& extension)
{
    // Both come from the server: keep them to harmless file-name characters.
    const QString safeCode = safeFileNamePart(code);
    QString ext = extension;
    // "jpeg" is kept; an empty extension, "tar.gz" (a dot) or one of nine characters becomes
    // "jpg". The upper limit also keeps the file name short.
    const bool extOk = !ext.isEmpty() && ext.size() <= 8 && std::all_of(ext.cbegin(), ext.cend(), isAsciiLetterOrDigit);
    if (!extOk)
        ext = QStringLiteral("jpg");
    const QString base = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + prefix + QLatin1Char('_') + safeCode
                                         + QLatin1Char('.') + ext);
    // After cleaning, the file must sit directly in the folder. With folder /p/42, /p/42/n_A1.jpg
    // passes, while a path that resolves to /p/n_A1.jpg or to a subfolder gives the empty text.
    // Both sides are made absolute so that a relative folder compares correctly.
    if (base.isEmpty() || QFileInfo(path).absolutePath() != QFileInfo(base).absoluteFilePath())
        return QString();
    return path;
}

QString EdiServices::lastDownloadedPhoto() const
{
    // The copy is taken under the lock. It is empty after a failed download, because
    // downloadSinglePhoto clears it first and fills it last.
    QMutexLocker locker(&m_stateLock);
    return m_lastDownloadedPhoto;
}

QString EdiServices::photoDownloadFailure() const
{
    // Holds either the list of photos that were skipped or the one write or copy error that
    // stopped the job; the latter replaces the list.
    QMutexLocker locker(&m_stateLock);
    return m_photoDownloadFailure;
}

bool EdiServices::wasPosted(const QString& service) const
{
    QMutexLocker locker(&m_stateLock);
    // True means that a post was attempted, not that it succeeded: sendModifiedPhotos sets the
    // flag before it contacts the server.
    return m_postedServices.value(service, false);
}

// ---------------------------------------------------------------- rows

bool EdiServices::downloadAttachmentList(const QString& tableName, const QString& parentColumn, int newdwn,
                                         bool keepUnsent)
{
    if (!fetchAPIServer())
        return false;
    const QString url = serviceBase() + QStringLiteral("/getAttachments?")
        + queryString({{"pkid", QString::number(m_model->getCurrentNetProject())},
                       {"dt_update", m_model->getDtSync().toString(QLatin1String(kWireTime))},
                       {"what", tableName},
                       {"newdwn", QString::number(newdwn)}});
    QString reply;
    if (!serverGet(url, reply))
        return false;
    if (applyAttachmentListReply(*m_model, tableName, parentColumn, reply, keepUnsent))
        return true;
    // Reached only when a reply arrived but could not be read or stored; a failed request has
    // already returned above.
    qDebug() << "Error on downloadPhotos " << tableName;
    noteReplyFailure();
    return false;
}

bool EdiServices::applyAttachmentListReply(EdiModel& model, const QString& tableName, const QString& parentColumn,
                                           const QString& reply, bool keepUnsent)
{
    QJsonObject doc;
    if (!parseReply(reply, "EdiServices::downloadAttachmentList", doc))
        return false;
    // Every table other than node_photos and segment_photos shares the value 12, so a new table
    // falls into that case unless it is given its own.
    const int tree = tableName == QLatin1String("node_photos") ? 3
        : tableName == QLatin1String("segment_photos")          ? 2
                                                                : 12;
    const QJsonValue files = doc.value(QLatin1String("files"));
    // The shape is checked in full before the model is touched, so a malformed reply leaves the
    // stored attachments as they were.
    if (!files.isArray() || !attachmentRowsReadable(files.toArray()))
        return replyfields::wrongShape("EdiServices::downloadAttachmentList", "files");
    return model.exchange().updateAttachment(files.toArray(), false, tableName, parentColumn, 0, tree, keepUnsent);
}

bool EdiServices::sendModifiedPhotos(const QString& tableName, const QString& parentColumn)
{
    QJsonObject payload;
    if (!m_model->exchange().sendAttachment(tableName, parentColumn, payload)) {
        qDebug() << "Error on" << "setAttachments";
        return false;
    }
    // Nothing to send counts as success: no request is made and wasPosted() keeps its earlier
    // answer.
    if (payload.value(QLatin1String("data")).toArray().isEmpty())
        return true;
    int logId = 0;
    {
        QMutexLocker locker(&m_stateLock);
        // Marked before the request goes out, so a post that reached the server but whose reply
        // was lost still counts as posted. The log id is read under the same lock, which is
        // released before the slow network call.
        m_postedServices.insert(QStringLiteral("setAttachments"), true);
        logId = m_syncLogId;
    }
    const QString url = serviceBase() + QStringLiteral("/setAttachments?")
        + queryString({{"project", QString::number(m_model->getCurrentNetProject())},
                       {"what", tableName},
                       {"id_log", QString::number(logId)}});
    QString reply;
    QJsonObject obj;
    QDateTime time;
    // The order matters: each check relies on the one before it, and the first failure skips the
    // rest. Only a status of exactly "ok" is accepted.
    bool ok = serverPost(url, QJsonDocument(payload).toJson(QJsonDocument::Compact), reply)
        && parseReply(reply, "EdiServices::sendModifiedPhotos", obj)
        && replyfields::checkFields(obj, {{"status", replyfields::Kind::Text, true}}, "EdiServices::sendModifiedPhotos")
        && obj.value(QLatin1String("status")).toString() == QLatin1String("ok");
    // dt_local is optional. Without it the send succeeds and m_serverTime keeps its value; when it
    // is sent but unreadable, or later than the server clock allows, the whole send fails.
    const bool hasTime = obj.contains(QLatin1String("dt_local"));
    if (ok && hasTime && !replyfields::readServerTime(obj.value(QLatin1String("dt_local")), time))
        ok = replyfields::wrongShape("EdiServices::sendModifiedPhotos", "dt_local");
    if (ok && hasTime)
        ok = notAfterServerClock(time, "EdiServices::sendModifiedPhotos", "dt_local");
    if (ok && hasTime) {
        QMutexLocker locker(&m_stateLock);
        // Stored only once every check has passed, so a rejected reply cannot move the server
        // time.
        m_serverTime = time;
    }
    if (!ok) {
        qDebug() << "Error on remote" << "setAttachments";
        noteReplyFailure();
    }
    return ok;
}

// ---------------------------------------------------------------- files

bool EdiServices::sendSinglePhoto(const AttachmentItem& item)
{
    QFile file(item.photo_path);
    // A local file that cannot be opened fails here, before any request is made.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // An upload names the kind by its number, a download by its word: a node photo is "what=0"
    // here and "what=node" in downloadSinglePhoto.
    const QString url = serviceBase() + QStringLiteral("/uploadAttachments?")
        + queryString({{"pkid", QString::number(m_model->getCurrentNetProject())},
                       {"what", QString::number(item.kind)},
                       {"code", item.code},
                       {"ntt", item.parentCode},
                       {"ext", item.f_ext}});
    QString reply;
    return serverPostFile(url, bytes, reply) && parseStatusReply(reply, "EdiServices::sendSinglePhoto");
}

bool EdiServices::downloadSinglePhoto(QString tableName, QString photoCode)
{
    {
        // Both results are reset first, because the caller tells failures apart by them: after a
        // false return, a filled m_lastPhotoWriteError means the file could not be saved, an empty
        // one means any other failure.
        QMutexLocker locker(&m_stateLock);
        m_lastDownloadedPhoto.clear();
        m_lastPhotoWriteError.clear();
    }
    const TableInfo* info = tableByName(tableName);
    if (!info || !fetchAPIServer())
        return false;
    const int pkid = m_model->getCurrentNetProject();
    const QString os = m_model->isDesktop() ? QStringLiteral("win") : QStringLiteral("N");
    const QString url = serviceBase() + QStringLiteral("/downloadAttachments?")
        + queryString({{"pkid", QString::number(pkid)},
                       {"what", QLatin1String(info->word)},
                       {"code", photoCode},
                       {"os", os}});
    QByteArray bytes;
    if (!serverGetBinary(url, bytes))
        return false;

    QString ext = m_model->records().getAttachExt(tableName, photoCode);
    // On the desktop, an attachment listed as amr is saved with the extension wav. The comparison
    // ignores case, so "AMR" is covered too.
    if (os == QLatin1String("win") && ext.compare(QLatin1String("amr"), Qt::CaseInsensitive) == 0)
        ext = QStringLiteral("wav");
    const QString folder = attachmentFolder(pkid);
    const QString path = attachmentFilePath(folder, QLatin1String(info->prefix), photoCode, ext);
    if (path.isEmpty()) {
        qWarning() << "EdiServices::downloadSinglePhoto: refused file name for" << photoCode;
        return false;
    }
    // Written under a temporary name: a file cut short by a full disk, or by the program
    // ending, never stands under the name the row will point at.
    QDir().mkpath(folder);
    QString failure;
    if (!StagedFile::writeWhole(path, bytes, &failure)) {
        // This is the one failure that leaves a write error behind, and downloadPhotosRun stops
        // its job because of it.
        QMutexLocker locker(&m_stateLock);
        m_lastPhotoWriteError = QStringLiteral("%1: %2").arg(path, failure);
        return false;
    }
    // The row is pointed at the file only after the file stands complete under its final name. If
    // the row cannot be updated, the photo counts as not downloaded although the file is there.
    if (!m_model->records().updatePhotoPath(photoCode, tableName, QFileInfo(path).absoluteFilePath()))
        return false;
    QMutexLocker locker(&m_stateLock);
    m_lastDownloadedPhoto = QFileInfo(path).absoluteFilePath();
    return true;
}

// ---------------------------------------------------------------- the two jobs

int EdiServices::syncPhotoCount()
{
    primeLastStepFlag(!m_model->isProjectDownloadIncomplete() && fetchAPIServer());
    m_model->getToSendAttachments(true, m_model->getCurrentEditMode(), 5);
    // One more than the photos, for the contact step: three photos give 4 steps, where step 0
    // contacts the server and steps 1 to 3 send items 0 to 2.
    return m_model->attachmentItems().size() + 1;
}

bool EdiServices::syncPhotoDo(int step)
{
    const StepOperation op{JobSyncPhoto, &EdiServices::syncEvent,
                           step == 0 ? QStringLiteral("Contatto il server") : QStringLiteral("Send photo %1").arg(step),
                           "Errore", &EdiServices::syncPhotoThreadFinished};
    return startStep(op, step);
}

void EdiServices::syncPhotoRun(int step)
{
    if (step == 0) {
        // The files wait, like the rows, for a completed project download.
        setLastStepOk(!m_model->isProjectDownloadIncomplete() && fetchAPIServer());
        return;
    }
    const QVector<AttachmentItem>& items = m_model->attachmentItems();
    // A step beyond the list does nothing and leaves the last step's result unchanged.
    if (step < 1 || step > items.size())
        return;
    const AttachmentItem item = items.at(step - 1);
    const TableInfo* info = tableByKind(item.kind);
    // An item of unknown kind fails without being sent, since there would be no table in which to
    // mark it.
    bool ok = info && sendSinglePhoto(item);
    // The row is marked only after the server has confirmed the file, so a failed upload is not
    // recorded as done.
    if (ok)
        ok = m_model->records().markPhotoAsUploaded(QLatin1String(info->table), item.pkid);
    setLastStepOk(ok);
    m_model->resetUpdates();
}

int EdiServices::downloadPhotosCount()
{
    {
        // The outcome gathers over all steps of a job, so what the previous job left must go
        // before the first step.
        QMutexLocker locker(&m_stateLock);
        m_photoDownloadFailure.clear();
    }
    // Files an interrupted download left under their temporary names go first.
    static const QRegularExpression anyName(QStringLiteral("."));
    stagedfile::removeLeftovers(attachmentFolder(m_model->getCurrentNetProject()), anyName);
    // Every photo of the project, whatever the edit mode: only an upload is withheld from a
    // project opened read-only.
    m_model->getToSendAttachments(false, 0, 1);
    return m_model->attachmentItems().size() + 1;
}

bool EdiServices::downloadPhotosDo(int step)
{
    const StepOperation op{JobDownloadPhotos, &EdiServices::downloadEvent,
                           step == 0 ? QStringLiteral("Contatto il server")
                                     : QStringLiteral("Download photo %1").arg(step),
                           "Errore", &EdiServices::downloadThreadFinished};
    return startStep(op, step);
}

void EdiServices::downloadPhotosRun(int step)
{
    if (step == 0) {
        setLastStepOk(fetchAPIServer());
        return;
    }
    const QVector<AttachmentItem>& items = m_model->attachmentItems();
    if (step < 1 || step > items.size())
        return;
    // A copy, because the path of a fresh download is filled in below for copyPhotoToDest while
    // the model's list stays unchanged.
    AttachmentItem item = items.at(step - 1);
    QString failure;
    // An item that already has a path is not fetched again, only copied to its destination.
    if (item.photo_path.isEmpty()) {
        const TableInfo* info = tableByKind(item.kind);
        // A file the server does not give is skipped and the job goes on, the photo named in
        // its outcome; one that came but cannot be saved (a full disk) stops it, as every
        // later one would fail alike.
        if (info && downloadSinglePhoto(QLatin1String(info->table), item.code)) {
            item.photo_path = lastDownloadedPhoto();
        } else {
            QMutexLocker locker(&m_stateLock);
            failure = m_lastPhotoWriteError;
            if (failure.isEmpty()) {
                // Skipped photos add up to, say, "Foto non scaricate dal server: node_photos A12,
                // doc_storage D7"; an unknown kind appears as "kind 2 A12". The local failure
                // stays empty, so the step still succeeds.
                const QString name = QStringLiteral("%1 %2").arg(
                    info ? QLatin1String(info->table) : QStringLiteral("kind %1").arg(item.kind), item.code);
                m_photoDownloadFailure = m_photoDownloadFailure.isEmpty()
                    ? QStringLiteral("Foto non scaricate dal server: ") + name
                    : m_photoDownloadFailure + QStringLiteral(", ") + name;
            }
        }
    }
    // A skipped photo has no path and is left out here. A copy that reports a failure stops the
    // job just as a failed save does.
    if (failure.isEmpty() && !item.photo_path.isEmpty())
        m_model->copyPhotoToDest(item, &failure);
    if (!failure.isEmpty()) {
        QMutexLocker locker(&m_stateLock);
        // Replaces any list of skipped photos: the error that ended the job is what the user has
        // to see.
        m_photoDownloadFailure = failure;
    }
    setLastStepOk(failure.isEmpty());
}
