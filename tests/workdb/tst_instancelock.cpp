// The data folder's lock: a lock left by a crash or a power loss is taken over, a live holder
// never is, a lock that a full disk left says so, and the signals that end a process take
// its lock with them.
#include <QtTest>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "instancelock.h"

namespace {

// Another process on the same folder: it takes the lock, says so, and then either waits to
// be signalled or ends at once without letting the lock go.
class OtherProcess
{
public:
    enum Then { Wait, EndHoldingIt };

    bool start(const QString& folder, Then then)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            InstanceLock lock(folder);
            const char taken = lock.acquire() == InstanceLock::Outcome::Acquired ? 'y' : 'n';
            if (::write(fds[1], &taken, 1) != 1 || then == EndHoldingIt)
                ::_exit(0);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        char taken = 'n';
        const bool ok = m_pid > 0 && ::read(fds[0], &taken, 1) == 1 && taken == 'y';
        ::close(fds[0]);
        if (then == EndHoldingIt)
            reap();
        return ok;
    }
    // Sends the signal; the signal that ended the process, or -1. One that does not end it
    // within the event timeout is killed.
    int endWith(int sig)
    {
        ::kill(m_pid, sig);
        QDeadlineTimer deadline(kvtest::kEventTimeoutMs);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(m_pid, SIGKILL);
                reap();
                return -1;
            }
            QThread::msleep(10);
        }
        m_pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    ~OtherProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }

private:
    int reap()
    {
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    pid_t m_pid = -1;
};

bool makeAged(const QString& path, const QByteArray& content, qint64 ageSeconds)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.flush()
        && f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // What the signals do when nobody asked otherwise (a shell may start tests with SIGHUP
        // ignored; a lock leaves an ignored signal alone).
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::signal(sig, SIG_DFL);
    }

    void liveHolderIsNeverTakenOver()
    {
        QTemporaryDir dir;
        OtherProcess other;
        QVERIFY(other.start(dir.path(), OtherProcess::Wait));
        InstanceLock lock(dir.path());
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::HeldElsewhere);
        // However long it has held it.
        QFile held(lock.path());
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(held.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        held.close();
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::HeldElsewhere);
    }

    void lockOfEndedProcessIsTakenOver()
    {
        QTemporaryDir dir;
        OtherProcess crashed;
        QVERIFY(crashed.start(dir.path(), OtherProcess::EndHoldingIt));
        InstanceLock lock(dir.path());
        QVERIFY(QFile::exists(lock.path()));
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::Acquired);
    }

    void endingSignalRemovesTheLock_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endingSignalRemovesTheLock()
    {
        QFETCH(int, sig);
        QTemporaryDir dir;
        OtherProcess other;
        QVERIFY(other.start(dir.path(), OtherProcess::Wait));
        InstanceLock lock(dir.path());
        QVERIFY(QFile::exists(lock.path()));
        QCOMPARE(other.endWith(sig), sig); // it still ends by that signal
        QVERIFY(!QFile::exists(lock.path()));
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::Acquired);
    }

    // What a power loss right after the lock was made leaves: an empty or half-written file
    // whose owner cannot be read. Taken over once older than the grace time; before that it
    // may be a lock still being written.
    void unreadableLockIsTakenOverAfterGrace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("taken");
        const qint64 old = InstanceLock::kUnreadableLockGraceSeconds + 60;
        for (const auto& [name, content] : {std::pair{"empty", QByteArray()}, std::pair{"garbled", QByteArray("\x01\xfe%%\n")},
                                            std::pair{"no process id", QByteArray("\nkv-zaruruza\nhost\n")}}) {
            QTest::newRow((QByteArray(name) + ", old").constData()) << content << old << true;
            QTest::newRow((QByteArray(name) + ", just made").constData()) << content << qint64(0) << false;
        }
    }
    void unreadableLockIsTakenOverAfterGrace()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, age);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        InstanceLock lock(dir.path());
        QVERIFY(makeAged(lock.path(), content, age));
        QCOMPARE(lock.acquire(), taken ? InstanceLock::Outcome::Acquired : InstanceLock::Outcome::HeldElsewhere);
        if (taken) {
            lock.release();
            QVERIFY(!QFile::exists(lock.path()));
        }
    }

    // An empty lock on a full disk is one that could not be written: the disk is named, not a
    // program in use; with room again the same file is taken over.
    void unreadableLockOnFullDiskNamesTheDisk()
    {
        QTemporaryDir dir;
        InstanceLock lock(dir.path());
        QVERIFY(makeAged(lock.path(), QByteArray(), 0));
        {
            kvtest::FileSizeLimit full(4);
            QVERIFY(full.active());
            QVERIFY(InstanceLock::isDiskFull(dir.path()));
            QCOMPARE(lock.acquire(), InstanceLock::Outcome::DiskFull);
        }
        QVERIFY(!InstanceLock::isDiskFull(dir.path()));
        QVERIFY(makeAged(lock.path(), QByteArray(), InstanceLock::kUnreadableLockGraceSeconds + 60));
        QCOMPARE(lock.acquire(), InstanceLock::Outcome::Acquired);
    }
};

KV_TEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
