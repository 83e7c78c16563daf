#pragma once
// Copies of the work database in the downloads folder, "Backup_Kelvra_<yyyyMMddHHmmss>.db":
// each is written under a temporary name, checked whole and only then given its name,
// never over another file. A killed copy leaves only its temporary file, which the next
// copy into the folder removes.

#include <QString>

class QDateTime;

namespace databasecopy {

// Makes the folder of the copies where it is missing: empty when it can take them, else the
// user's words (with the folder where there is one).
QString makeFolder(const QString& folder);

// The backup's file in the folder for that time, or for one of the next seconds when that
// name is taken.
QString backupPath(const QString& folder, const QDateTime& time);

// Removes the temporary files that interrupted copies left in the folder, with the journal
// SQLite keeps beside one it writes; any other file stays. Returns how many were removed.
int removeLeftovers(const QString& folder);

// Removes a temporary copy that SQLite wrote (VACUUM INTO) and its journal files.
void removeTemp(const QString& tempPath);

// Empty when the file at path is a whole database of expectedSize bytes (-1: any size)
// that passes SQLite's quick check; otherwise the user's words for what is wrong. The
// file is only read.
QString damageOf(const QString& path, qint64 expectedSize = -1);

} // namespace databasecopy
