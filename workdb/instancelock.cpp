#include "instancelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr auto kLockFileName = "/main.db.lock";

// The lock files this process holds, for the signal handler: plain zero-terminated paths,
// empty when free, so that the handler reads them without a lock.
constexpr int kHeldSlots = 8;
constexpr std::size_t kPathBytes = 4096;
char g_heldPaths[kHeldSlots][kPathBytes];
std::mutex g_heldMutex; // between threads that take or release locks

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeHeldLocksAndEnd(int sig)
{
    for (char* path : g_heldPaths) {
        if (path[0] != '\0')
            ::unlink(path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Once per process. A signal someone else handles or ignores is left to them.
void installEndingHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : kEndingSignals) {
            struct sigaction current = {};
            if (::sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
                || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action = {};
            action.sa_handler = removeHeldLocksAndEnd;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// The slot's first byte is written last and cleared first: a signal never sees half a path.
void noteHeld(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || std::size_t(bytes.size()) >= kPathBytes)
        return;
    std::lock_guard<std::mutex> guard(g_heldMutex);
    for (char* slot : g_heldPaths) {
        if (slot[0] != '\0')
            continue;
        std::memcpy(slot + 1, bytes.constData() + 1, std::size_t(bytes.size()));
        slot[0] = bytes.at(0);
        return;
    }
}

void forgetHeld(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::lock_guard<std::mutex> guard(g_heldMutex);
    for (char* slot : g_heldPaths) {
        if (slot[0] != '\0' && bytes == slot)
            slot[0] = '\0';
    }
}

bool ownerReadable(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app);
}

bool olderThanGrace(const QString& path)
{
    const QFileInfo info(path);
    const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
    return info.exists() && qAbs(age) > InstanceLock::kUnreadableLockGraceSeconds;
}

} // namespace

InstanceLock::InstanceLock(const QString& folder)
{
    const QString base = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                          : folder;
    if (!base.isEmpty())
        m_path = base + QLatin1String(kLockFileName);
}

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Outcome InstanceLock::acquire()
{
    if (m_lock && m_lock->isLocked())
        return Outcome::Acquired;
    if (m_path.isEmpty())
        return Outcome::Unavailable;
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    m_lock = std::make_unique<QLockFile>(m_path);
    // A lock whose owner reads as a process that is not running is stale at once; one whose
    // owner cannot be read is judged below; a live owner never is.
    m_lock->setStaleLockTime(0);
    bool locked = m_lock->tryLock(0);
    if (!locked && m_lock->error() == QLockFile::LockFailedError && !ownerReadable(*m_lock)) {
        // An empty lock on a full disk is one that could not be written: say so.
        if (isDiskFull(folder)) {
            m_lock.reset();
            return Outcome::DiskFull;
        }
        locked = takeOverUnreadable() && m_lock->tryLock(0);
    }
    if (locked) {
        installEndingHandlers();
        noteHeld(m_path);
        return Outcome::Acquired;
    }
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error == QLockFile::LockFailedError)
        return Outcome::HeldElsewhere;
    return isDiskFull(folder) ? Outcome::DiskFull : Outcome::Unavailable;
}

bool InstanceLock::takeOverUnreadable()
{
    if (!olderThanGrace(m_path))
        return false;
    // Two processes judging the same file: one removes it, and not after the other has
    // made a lock of its own in its place.
    QLockFile removing(m_path + QLatin1String(".rmlock"));
    if (!removing.tryLock(0))
        return false;
    if (ownerReadable(*m_lock) || !olderThanGrace(m_path))
        return false;
    return QFile::remove(m_path);
}

void InstanceLock::release()
{
    if (m_lock && m_lock->isLocked())
        forgetHeld(m_path);
    m_lock.reset(); // unlocks and removes the file
}

bool InstanceLock::isDiskFull(const QString& folder)
{
    const QByteArray probe =
        QFile::encodeName(folder + QStringLiteral("/.kv-space-%1").arg(QCoreApplication::applicationPid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT;
    char bytes[512] = {};
    std::size_t written = 0;
    int error = 0;
    while (written < sizeof bytes) {
        const ssize_t n = ::write(fd, bytes + written, sizeof bytes - written);
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            if (error == EINTR)
                continue;
            break;
        }
        written += std::size_t(n);
    }
    ::close(fd);
    ::unlink(probe.constData());
    return written < sizeof bytes && (error == ENOSPC || error == EDQUOT || error == EFBIG);
}
