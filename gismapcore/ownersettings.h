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

// A whole number read from a settings file, kept to its allowed range: text that is no
// whole number gives `fallback`, a number outside [lowest, highest] the nearest bound; either
// is logged with the key.
qint64 boundedSetting(const QString& key, const QString& text, qint64 fallback, qint64 lowest, qint64 highest);

// Full path of such a file; empty when the platform gives no configuration folder.
QString ownerOnlySettingsPath(const QString& fileName);

// Removes the group and other permission bits of a file; never adds a bit (a file the
// owner made read-only stays read-only) and never follows a symbolic link, whose target
// may lie anywhere. False for a link, a missing file or a failed change.
bool narrowToOwnerOnly(const QString& path);

// Creates a missing file empty and owner-only (never through a symbolic link), or narrows
// an existing one as above. False when the file can be neither created nor narrowed.
bool ensureOwnerOnlyFile(const QString& path);

} // namespace vyk
