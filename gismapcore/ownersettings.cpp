/*
 * Reads an INI file from the application's configuration folder while keeping its permission bits
 * to the owner, and turns setting texts into bounded numbers. Reading goes from path to folder to
 * file: the file is created or narrowed before QSettings opens it, and one that was missing then
 * receives the defaults. Without a folder, or when that first write fails, the caller still gets
 * the defaults.
 */
#include "ownersettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyk {

bool narrowToOwnerOnly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat describes the link itself, so a symbolic link is recognised here before chmod, which
    // would follow it to its target.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    // Keeps the owner's bits and the set-id and sticky bits: 0644 becomes 0600, and 0440 becomes
    // 0400.
    const mode_t narrowed = st.st_mode & ~mode_t(S_IRWXG | S_IRWXO) & 07777;
    if (narrowed == (st.st_mode & 07777))
        return true;
    return ::chmod(native.constData(), narrowed) == 0;
}

bool ensureOwnerOnlyFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL fails when anything already has this name, a link included, so a valid descriptor
    // means this call made the file, with no group or other bits from its first moment.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return narrowToOwnerOnly(path);
}

QString ownerOnlySettingsPath(const QString& fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

QMap<QString, QString> readOwnerOnlySettings(const QString& fileName,
                                             const QList<QPair<QString, QString>>& defaults)
{
    QMap<QString, QString> values;
    for (const auto& entry : defaults)
        values.insert(entry.first, entry.second);
    const QString path = ownerOnlySettingsPath(fileName);
    if (path.isEmpty())
        return values;

    QDir().mkpath(QFileInfo(path).absolutePath());
    // A symbolic link is neither narrowed nor written through: its target lies outside
    // the configuration folder. Its values are still read.
    const bool existed = QFileInfo(path).isSymLink() || QFile::exists(path);
    // Created empty and owner-only before QSettings writes anything into it.
    ensureOwnerOnlyFile(path);

    QSettings s(path, QSettings::IniFormat);
    for (const auto& entry : defaults)
        values[entry.first] = s.value(entry.first, entry.second).toString();
    if (!existed) {
        for (const auto& entry : defaults)
            s.setValue(entry.first, entry.second);
        s.sync();
        // A fresh file that could not be written (a full disk) would stay empty and count as
        // made: it goes, and the next start writes it again.
        if (s.status() != QSettings::NoError) {
            qWarning().noquote() << "Settings file" << path << "not written";
            QFile::remove(path);
            return values;
        }
        // Saving can replace the file with a newly written one, so its mode is narrowed again
        // afterwards.
        narrowToOwnerOnly(path);
    }
    return values;
}

qint64 boundedSetting(const QString& key, const QString& text, qint64 fallback, qint64 lowest, qint64 highest)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        // Empty or blank text takes the fallback silently; other unreadable text is logged.
        if (!text.trimmed().isEmpty())
            qWarning().noquote() << QStringLiteral("Setting %1: \"%2\" is no whole number, %3 is used").arg(key, text).arg(fallback);
        return fallback;
    }
    // std::clamp needs lowest <= highest. With a range of 1 to 10, 0 gives 1 and 25 gives 10.
    const qint64 bounded = std::clamp(value, lowest, highest);
    if (bounded != value)
        qWarning().noquote() << QStringLiteral("Setting %1: %2 is outside %3..%4, %5 is used")
                                    .arg(key).arg(value).arg(lowest).arg(highest).arg(bounded);
    return bounded;
}

} // namespace vyk
