#include "scriptworker.h"

#include "scriptwatchdog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

using namespace scriptwire;

namespace {

const char* const kProgramName = "kv-scriptworker";
// A fresh worker must be running within this; the first start of a sanitizer build on a
// loaded machine takes seconds.
constexpr std::chrono::seconds kStartDeadline{60};
// Beyond what a request's calls may take between two frames.
constexpr std::chrono::seconds kFrameMargin{10};
// A worker told to end (its socket closed) has this long before it is killed.
constexpr std::chrono::seconds kExitDeadline{5};
// Ending.exitCode of a worker that could not be started.
constexpr int kNotStarted = -1;

void relayLog(const QByteArray& payload)
{
    LogLine line;
    if (!decode(payload, line))
        return;
    switch (QtMsgType(line.type)) {
    case QtDebugMsg:
        qDebug().noquote() << line.text;
        break;
    case QtInfoMsg:
        qInfo().noquote() << line.text;
        break;
    case QtWarningMsg:
        qWarning().noquote() << line.text;
        break;
    default:
        qCritical().noquote() << line.text;
        break;
    }
}

// The worker's next frame that is not a log line (those are logged here as they come), each
// read within timeout.
Io readAnswer(int fd, Kind& kind, QByteArray& payload, std::chrono::milliseconds timeout)
{
    for (;;) {
        const Io io = readFrame(fd, kind, payload, Clock::now() + timeout);
        if (io != Io::Ok || kind != Kind::Log)
            return io;
        relayLog(payload);
    }
}

QString seconds(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

} // namespace

ScriptWorker::ScriptWorker(const Configure& config) : m_config(config) {}

ScriptWorker::~ScriptWorker()
{
    finish();
}

QString ScriptWorker::program()
{
    static const QString found = [] {
        const QString beside = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath()
            + QLatin1Char('/') + QLatin1String(kProgramName);
        if (QFileInfo(beside).isExecutable())
            return beside;
#ifdef KV_SCRIPT_WORKER_BUILD_PATH
        const QString built = QStringLiteral(KV_SCRIPT_WORKER_BUILD_PATH);
        if (QFileInfo(built).isExecutable())
            return built;
#endif
        return QString();
    }();
    return found;
}

QString ScriptWorker::stopMessage(Stop stop, int timeLimitMs, qint64 memoryLimit)
{
    if (stop == Stop::Memory)
        return QStringLiteral("Interrupted: the script used more memory than the limit of %1 MB")
            .arg(memoryLimit / (1024 * 1024));
    return QStringLiteral("Interrupted: the script ran longer than the limit of %1 ms").arg(timeLimitMs);
}

QString ScriptWorker::reasonText(Stop stop, const Ending& ending, int timeLimitMs, qint64 memoryLimit)
{
    switch (stop) {
    case Stop::Time:
        return QStringLiteral("tempo massimo di %1 superato").arg(seconds(timeLimitMs));
    case Stop::Memory:
        return QStringLiteral("memoria massima di %1 MB superata").arg(memoryLimit / (1024 * 1024));
    case Stop::Crash:
        if (ending.exitCode == kNotStarted)
            return QStringLiteral("il valutatore degli script non si avvia");
        if (ending.signal > 0)
            return QStringLiteral("il valutatore degli script si è arrestato (segnale %1)").arg(ending.signal);
        if (ending.exitCode != 0)
            return QStringLiteral("il valutatore degli script si è arrestato (codice %1)").arg(ending.exitCode);
        return QStringLiteral("il valutatore degli script si è arrestato");
    case Stop::None:
        break;
    }
    return QString();
}

QString ScriptWorker::endMessage(const Ending& ending, int timeLimitMs) const
{
    if (ending.stop != Stop::Crash)
        return stopMessage(ending.stop, timeLimitMs, m_config.memoryLimit);
    if (ending.signal > 0)
        return QStringLiteral("Stopped: the script engine ended on signal %1").arg(ending.signal);
    if (ending.exitCode != 0)
        return QStringLiteral("Stopped: the script engine ended with exit code %1").arg(ending.exitCode);
    return QStringLiteral("Stopped: the script engine ended");
}

bool ScriptWorker::start(QString* error)
{
    const QString path = program();
    if (path.isEmpty()) {
        *error = QStringLiteral("%1 not found").arg(QLatin1String(kProgramName));
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The worker's end becomes its descriptor 3, its standard output goes to standard error
    // (its log comes back as frames), nothing else of this process is left open in it.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], 3);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 2, 1);
    posix_spawn_file_actions_addclosefrom_np(&files, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    QByteArray file = QFile::encodeName(path);
    char fdOption[] = "--fd";
    char fdNumber[] = "3";
    char* argv[] = {file.data(), fdOption, fdNumber, nullptr};
    const int rc = ::posix_spawn(&m_pid, file.constData(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        m_pid = -1;
        *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    m_fd = ends[0];
    ++m_starts;
    m_enginesBefore += m_engines;
    m_engines = 0;
    m_compiled = 0;

    Io io = writeFrame(m_fd, Kind::Configure, encode(m_config), Clock::now() + kStartDeadline);
    Kind kind{};
    QByteArray payload;
    if (io == Io::Ok)
        io = readAnswer(m_fd, kind, payload, kStartDeadline);
    Ready ready;
    if (io == Io::Ok && kind == Kind::Ready && decode(payload, ready)) {
        // A worker that cannot read the work database answers every call with the reason.
        if (!ready.ok)
            qWarning().noquote() << "ScriptWorker:" << ready.error;
        return true;
    }
    const Ending ending = reap(true);
    *error = io == Io::TimedOut ? QStringLiteral("no answer within %1 s").arg(kStartDeadline.count())
                                : endMessage(ending, 0);
    return false;
}

Ending ScriptWorker::reap(bool kill)
{
    Ending ending;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0)
        return ending;
    if (kill)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    m_pid = -1;
    if (done < 0) // reaped by someone else: nothing is known
        return ending;
    if (WIFEXITED(status))
        return readExit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        if (kill && WTERMSIG(status) == SIGKILL) {
            // Killed here: it answered nothing for longer than any call may take.
            ending.stop = Stop::Time;
            return ending;
        }
        ending.signal = WTERMSIG(status);
    }
    return ending;
}

void ScriptWorker::finish()
{
    if (m_pid <= 0)
        return;
    // Its socket closed, the worker ends by itself; one that does not is killed.
    ::shutdown(m_fd, SHUT_RDWR);
    const auto deadline = Clock::now() + kExitDeadline;
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m_pid > 0)
        reap(true);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool ScriptWorker::startNow()
{
    if (m_fd >= 0)
        return true;
    QString error;
    if (start(&error))
        return true;
    qWarning().noquote() << "ScriptWorker: the script worker cannot be started:" << error;
    return false;
}

ScriptWorker::Reply ScriptWorker::evaluate(const Evaluate& request)
{
    Reply reply;
    const int calls = m_config.engine == Engine::Bill ? request.bill.size() : request.cme.size();
    const QByteArray payload = encode(request);
    Io io = Io::Closed;
    // A worker found ended before it was asked anything is replaced once.
    for (int attempt = 0; attempt < 2 && io == Io::Closed; ++attempt) {
        if (m_fd < 0) {
            QString error;
            if (!start(&error)) {
                qWarning().noquote() << "ScriptWorker: the script worker cannot be started:" << error;
                reply.ended = true;
                reply.ending.exitCode = kNotStarted;
                reply.endMessage = QStringLiteral("Stopped: the script engine could not be started (%1)").arg(error);
                return reply;
            }
        }
        io = writeFrame(m_fd, Kind::Evaluate, payload, Clock::now() + kStartDeadline);
        if (io == Io::Closed)
            reap(false);
    }
    // Between two frames: the frame interval, and a call's two scripts each up to their limit
    // (processor time, so up to its wall-time backstop on a loaded machine) and the grace
    // before the worker ends itself.
    const auto frameTimeout =
        std::chrono::milliseconds(2 * (ScriptWatchdog::kWallFactor * request.timeLimitMs + kStuckGrace.count()) + 200)
        + kFrameMargin;
    Kind kind{};
    QByteArray frame;
    while (io == Io::Ok) {
        io = readAnswer(m_fd, kind, frame, frameTimeout);
        if (io != Io::Ok)
            break;
        Results results;
        if (kind != Kind::Results || !decode(frame, results)) {
            io = Io::Failed;
            break;
        }
        const int base = reply.errors.size();
        for (CallResult call : std::as_const(results.calls)) {
            if (call.error >= 0)
                call.error += base;
            reply.calls.append(call);
        }
        reply.errors += results.errors;
        if (results.stoppedIn != Phase::None) {
            reply.stoppedIn = results.stoppedIn;
            reply.stop = results.stop;
            reply.stopError = results.stopError;
        }
        m_compiled = results.compiled;
        m_engines = results.engines;
        if (results.last) {
            if (reply.calls.size() == calls)
                return reply;
            io = Io::Failed;
            break;
        }
    }
    // Ended by itself, or silent past the deadline, or garbled: killed.
    reply.ended = true;
    reply.ending = reap(io != Io::Closed);
    reply.endMessage = endMessage(reply.ending, request.timeLimitMs);
    return reply;
}
