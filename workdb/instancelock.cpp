#include "instancelock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace {

constexpr auto kLockFileName = "/main.db.lock";

} // namespace

InstanceLock::InstanceLock(const QString& folder)
{
    const QString base = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                          : folder;
    if (!base.isEmpty())
        m_path = base + QLatin1String(kLockFileName);
}

InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::acquire()
{
    if (m_lock && m_lock->isLocked())
        return Outcome::Acquired;
    if (m_path.isEmpty())
        return Outcome::Unavailable;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_lock = std::make_unique<QLockFile>(m_path);
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Outcome::Acquired;
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    return error == QLockFile::LockFailedError ? Outcome::HeldElsewhere : Outcome::Unavailable;
}

void InstanceLock::release()
{
    m_lock.reset(); // unlocks and removes the file
}
