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
        DiskFull, // the lock file cannot be written: no space left for it
        Unavailable, // the lock file cannot be made (the folder is unusable)
    };

    // How long a lock file whose owner cannot be read (a power loss right after it was made
    // leaves it empty or half written) may belong to a process still writing it.
    static constexpr int kUnreadableLockGraceSeconds = 10;

    // folder: the data folder that holds "main.db"; empty for the application's own.
    explicit InstanceLock(const QString& folder = QString());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting. A lock left by a process that no longer runs is taken
    // over, and so is one whose owner cannot be read once it is older than the grace time;
    // a live holder is never considered stale, however long it has run. While it is held,
    // Ctrl+C, SIGTERM and SIGHUP remove the lock file before they end the process.
    Outcome acquire();
    void release();
    QString path() const { return m_path; }

    // Whether a file of a few bytes cannot be written in the folder for want of space.
    static bool isDiskFull(const QString& folder);

private:
    bool takeOverUnreadable();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
