#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace vyk {

// Values of an INI file in the application's configuration folder, which may hold
// addresses and secrets: the file is kept owner-only, and a missing one is created
// owner-only with the defaults so that an administrator finds every key. Keys without a
// stored value read as their default; without a configuration folder, all are defaults.
QMap<QString, QString> readOwnerOnlySettings(const QString& fileName,
                                             const QList<QPair<QString, QString>>& defaults);

// Full path of such a file; empty when the platform gives no configuration folder.
QString ownerOnlySettingsPath(const QString& fileName);

} // namespace vyk
