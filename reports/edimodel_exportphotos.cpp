// The photo export folder and the copy of downloaded attachments into it.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include "edimodel.h"
#include "fileurl.h"
#include "stagedfile.h"

namespace {

QMutex& exportLock()
{
    static QMutex lock;
    return lock;
}

QString& exportFolder()
{
    static QString folder;
    return folder;
}

// The copy goes in under its temporary name: a photo is never left half copied under its
// name, which a later export would take for done. Empty when it is in place, else the reason.
QString copyWhole(const QString& source, const QString& dest)
{
    QFile in(source);
    auto unreadable = [&] {
        const QString reason = QStringLiteral("la foto %1 non si legge (%2)").arg(source, in.errorString());
        stagedfile::noteFailure(dest, reason);
        return reason;
    };
    if (!in.open(QIODevice::ReadOnly))
        return unreadable();
    StagedFile out(dest);
    if (!out.open())
        return out.failure();
    QByteArray chunk;
    while (!(chunk = in.read(1 << 16)).isEmpty()) {
        if (!out.write(chunk))
            return out.failure();
    }
    if (in.error() != QFileDevice::NoError)
        return unreadable();
    return out.commit() ? QString() : out.failure();
}

} // namespace

void EdiModel::resetExportPhotoPath()
{
    qDebug() << "Export folder reset";
    setExportPhotoPath(QString());
}

QString EdiModel::exportPhotoPath()
{
    QMutexLocker locker(&exportLock());
    return exportFolder();
}

void EdiModel::setExportPhotoPath(const QString& folder)
{
    QMutexLocker locker(&exportLock());
    exportFolder() = folder;
}

bool EdiModel::copyPhotoToDest(const AttachmentItem& item, QString* failure)
{
    const QString folder = exportPhotoPath();
    if (folder.isEmpty())
        return true;
    QString group;
    switch (item.kind) {
    case 0: group = QStringLiteral("nodi"); break;
    case 1: group = QStringLiteral("tratte"); break;
    case 3: group = QStringLiteral("edifici"); break;
    case 4: group = QStringLiteral("scale"); break;
    default: break;
    }
    // Codes and extensions come from the server: kept to harmless file-name characters,
    // as the attachment transfer names its files, and never outside the folder.
    const QString dest = QDir(folder).filePath(QStringLiteral("%1_%2_%3.%4").arg(
        group, safeFileNamePart(item.parentCode), safeFileNamePart(item.code), safeFileNamePart(item.f_ext)));
    QString reason;
    if (QFileInfo(QDir::cleanPath(dest)).absolutePath() != QFileInfo(folder).absoluteFilePath()) {
        qWarning() << "copyPhotoToDest: refused file name" << dest;
        reason = QStringLiteral("nome di file non ammesso");
    } else if (QFile::exists(dest)) {
        return true;
    } else {
        reason = copyWhole(item.photo_path, dest);
        if (!QFile::exists(dest))
            qDebug() << "copyPhotoToDest" << "!fileDest.exists()" << dest;
    }
    if (!reason.isEmpty() && failure)
        *failure = QStringLiteral("%1: %2").arg(dest, reason);
    return reason.isEmpty();
}
