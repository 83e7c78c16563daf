#pragma once
// The per-loader-thread context of the map items that read the work database: a named
// SQLite connection of the thread's own to the work-database file.
//
// Loader threads never take the work-database lock, so they cannot use the shared
// connection. Their connections only read: they open read-only, and wait up to 5 s for a
// writer of the shared connection instead of failing at once.

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

#include "gismapnotifications.h"

class RowReaders;

class WorkDbContext : public vyk::WorkerThreadContextBase
{
public:
    // The connection is registered as "<prefix>_<worker>@<mapSerial>"; the serial keeps the
    // connections of two live map items apart (take one per map item from newMapSerial).
    WorkDbContext(int worker, const QString& prefix, int mapSerial);
    ~WorkDbContext() override;
    WorkDbContext(const WorkDbContext&) = delete;
    WorkDbContext& operator=(const WorkDbContext&) = delete;

    // Opens the connection on the file at path; true at once when it is already open. False
    // for an empty path (nothing logged) or a file that cannot be opened (logged).
    bool open();

    QSqlDatabase& database() { return m_db; }
    // Opens a connection as the loaders open theirs: read-only, waiting up to 5 s for a
    // writer. False when the file cannot be opened.
    static bool openReadOnly(QSqlDatabase& db, const QString& path);
    // The threads that help the loader threads of this map item read a large load, shared
    // by their contexts and started at the first call: as many as the machine is worth
    // (RowReaders::worthFor), or the count set before.
    RowReaders& readers();
    void setReaderCount(int count) { m_readerCount = count; }
    int worker() const { return m_worker; }
    QString connectionName() const { return m_name; }

    static int newMapSerial();

    // The connection's data version: it changes whenever another connection has committed
    // to the file since; -1 when it cannot be read.
    qint64 dataVersion();

    // The lengths of the live sub-routes by folded route code, read from the whole table by
    // the route loader and kept while the data version stays `version`.
    struct SubRouteLengths
    {
        qint64 version = -1;
        QHash<QString, QVector<qint64>> lengths;
    };
    SubRouteLengths subRouteLengths;

    // Set by the creating map item right after construction.
    QString path;

private:
    int m_worker;
    QString m_name;
    QString m_mapName; // "<prefix>@<mapSerial>", the same for every loader thread of a map item
    QSqlDatabase m_db;
    std::shared_ptr<RowReaders> m_readers;
    int m_readerCount = -1;
};
