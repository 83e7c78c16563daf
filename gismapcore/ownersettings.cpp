#include "ownersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace vyk {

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

    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool existed = QFile::exists(path);
    if (!existed) {
        // Created empty and owner-only before QSettings writes anything into it.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    QFile::setPermissions(path, ownerOnly);

    QSettings s(path, QSettings::IniFormat);
    for (const auto& entry : defaults)
        values[entry.first] = s.value(entry.first, entry.second).toString();
    if (!existed) {
        for (const auto& entry : defaults)
            s.setValue(entry.first, entry.second);
        s.sync();
        QFile::setPermissions(path, ownerOnly);
    }
    return values;
}

} // namespace vyk
