#include "databasecopy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include "stagedfile.h"

namespace databasecopy {

QString makeFolder(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("la cartella Download non è disponibile");
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("%1: la cartella non può essere creata").arg(folder);
    return QString();
}

QString backupPath(const QString& folder, const QDateTime& time)
{
    // A second copy within the same second (two downloads in a row) takes the name of the
    // next free second (of the ten that follow): the names keep their form and no copy ever
    // replaces another. When all are taken, the first name is given and the copy is refused.
    constexpr int kSecondsAhead = 10;
    for (int s = 0; s < kSecondsAhead; ++s) {
        const QString path = folder
            + QStringLiteral("/Backup_Kelvra_%1.db").arg(time.addSecs(s).toString(QStringLiteral("yyyyMMddHHmmss")));
        if (!QFileInfo::exists(path))
            return path;
    }
    return folder + QStringLiteral("/Backup_Kelvra_%1.db").arg(time.toString(QStringLiteral("yyyyMMddHHmmss")));
}

int removeLeftovers(const QString& folder)
{
    static const QRegularExpression names(QStringLiteral(R"(^Backup_Kelvra_\d{14}\.db$)"));
    int removed = stagedfile::removeLeftovers(folder, names);
    static const QRegularExpression journals(
        QStringLiteral(R"(^Backup_Kelvra_\d{14}\.db\.[A-Za-z0-9]{6}\.part-(journal|wal|shm)$)"));
    QDir dir(folder);
    const QStringList patterns{QStringLiteral("*.part-journal"), QStringLiteral("*.part-wal"), QStringLiteral("*.part-shm")};
    for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden)) {
        if (journals.match(name).hasMatch() && dir.remove(name))
            ++removed;
    }
    return removed;
}

void removeTemp(const QString& tempPath)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(tempPath + QLatin1String(suffix));
}

QString damageOf(const QString& path, qint64 expectedSize)
{
    const qint64 size = QFileInfo(path).size();
    if (expectedSize >= 0 && size != expectedSize)
        return QStringLiteral("la copia è incompleta (%1 byte invece di %2)").arg(size).arg(expectedSize);
    // Read-only and without a journal of its own: the check leaves no file beside the copy.
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    QString problem;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        problem = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
    } else {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        } else {
            QStringList found;
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                found << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            if (rc != SQLITE_DONE)
                problem = QString::fromUtf8(sqlite3_errmsg(db));
            else if (found != QStringList{QStringLiteral("ok")})
                problem = found.mid(0, 3).join(QStringLiteral("; "));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return problem.isEmpty() ? QString() : QStringLiteral("la copia è danneggiata (%1)").arg(problem);
}

} // namespace databasecopy
