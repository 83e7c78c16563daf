#pragma once
// One process at a time on a data folder: the program and every tool that opens its work
// database take this lock first, so that two of them never run the schema pass or write
// the same file at once.

#include <QString>

#include <memory>

class QLockFile;

class InstanceLock
{
public:
    enum class Outcome {
        Acquired, // this process holds the folder
        HeldElsewhere, // another live process holds it
        Unavailable, // the lock file cannot be made (the folder is unusable)
    };

    // folder: the data folder that holds "main.db"; empty for the application's own.
    explicit InstanceLock(const QString& folder = QString());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting. A lock left by a process that no longer runs is taken
    // over; a live holder is never considered stale, however long it has run.
    Outcome acquire();
    void release();
    QString path() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
