// kv-scriptworker --fd N
// The script engine of one bill, in a process of its own that the program starts: a script
// that crashes the engine, keeps a builtin running past its time or takes all the memory it
// is given ends this process, never the program, which names the item and goes on with a
// fresh worker. It speaks the frames of scriptwire.h over the socket N.
//
// Its memory is bounded by RLIMIT_AS: the address space it has once its engine is made plus
// the scripts' memory bound and some room. Under AddressSanitizer, whose shadow memory takes
// terabytes of address space, there is no such limit: the sandbox's watchdog, which stops a
// call that grows the resident size past the bound, then ends the process where the call
// does not stop.
#include <QCoreApplication>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <chrono>
#include <new>
#include <thread>

#include "scriptservice.h"
#include "scriptwire.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_WORKER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_WORKER_ASAN 1
#endif
#endif
#ifdef KV_WORKER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

using namespace scriptwire;

#ifdef KV_WORKER_ASAN
// A script that runs the engine out of stack crashes the worker like in any other build (the
// sanitizer reports its own faults through the death callback below).
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
}
#endif

namespace {

// Room beyond the scripts' bound for what the engine and the C library reserve as they go.
constexpr qint64 kAddressSlack = qint64(256) << 20;

int g_fd = -1;
std::mutex g_writing;

[[noreturn]] void endWith(Stop stop, int signal = 0)
{
    ::_exit(exitCode(stop, ScriptService::currentPhase(), signal));
}

void onStuck(ScriptWatchdog::Reason reason)
{
    endWith(reason == ScriptWatchdog::Reason::Memory ? Stop::Memory : Stop::Time);
}

void outOfMemory()
{
    endWith(Stop::Memory);
}

void terminated()
{
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            endWith(Stop::Memory);
        } catch (...) {
        }
    }
    endWith(Stop::Crash, SIGABRT);
}

void crashed(int signal)
{
    endWith(Stop::Crash, signal); // an atomic read and _exit: safe in a signal handler
}

#ifdef KV_WORKER_ASAN
void reported()
{
    endWith(Stop::Crash);
}
#endif

void installCrashHandlers()
{
#ifdef KV_WORKER_ASAN
    // A fault the sanitizer finds is reported, and the exit still says which script ran.
    __sanitizer_set_death_callback(reported);
#endif
    // On a stack of its own: a script may crash the engine by running it out of stack.
    static char altStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = crashed;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

bool send(Kind kind, const QByteArray& payload)
{
    std::lock_guard<std::mutex> lock(g_writing);
    return writeFrame(g_fd, kind, payload, Clock::time_point::max()) == Io::Ok;
}

// Log lines go to the program, which writes them to its own log.
void forwardLog(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    send(Kind::Log, encode(LogLine{quint8(type), text}));
    if (type == QtFatalMsg)
        endWith(Stop::Crash, SIGABRT);
}

#ifndef KV_WORKER_ASAN
qint64 addressSpace()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    long long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return qint64(pages) * ::sysconf(_SC_PAGESIZE);
}
#endif

// The worker ends with the program that started it: a program killed during a long script
// call would otherwise leave it running until the call's own limit.
void watchTheProgram()
{
    const pid_t program = ::getppid();
    std::thread([program] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (::getppid() != program)
                ::_exit(0);
        }
    }).detach();
}

void liftAddressBound()
{
#ifndef KV_WORKER_ASAN
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_AS, &limit);
    }
#endif
}

void boundAddressSpace(qint64 memoryLimit)
{
#ifndef KV_WORKER_ASAN
    rlimit limit{};
    const qint64 now = addressSpace();
    if (memoryLimit <= 0 || now <= 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    const rlim_t wanted = rlim_t(now + memoryLimit + kAddressSlack);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::fprintf(stderr, "kv-scriptworker: the memory bound could not be set\n");
#else
    Q_UNUSED(memoryLimit)
#endif
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--fd") == 0)
            g_fd = std::atoi(argv[i + 1]);
    }
    if (g_fd < 0) {
        std::fprintf(stderr, "Usage: kv-scriptworker --fd N (started by the program)\n");
        return 2;
    }
    installCrashHandlers();
    watchTheProgram();
    std::set_new_handler(outOfMemory);
    std::set_terminate(terminated);
    // One allocation arena: each further one reserves 64 MB of address space.
    ::mallopt(M_ARENA_MAX, 1);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(forwardLog);

    std::unique_ptr<ScriptService> service;
    for (;;) {
        Kind kind{};
        QByteArray payload;
        if (readFrame(g_fd, kind, payload, Clock::time_point::max()) != Io::Ok)
            return 0; // the program closed its end
        if (kind == Kind::Configure) {
            Configure config;
            if (!decode(payload, config))
                return 3;
            liftAddressBound();
            service.reset();
            service = std::make_unique<ScriptService>(config);
            service->setEscalation(kStuckGrace, onStuck);
            boundAddressSpace(config.memoryLimit);
            if (!send(Kind::Ready, encode(Ready{service->setupError().isEmpty(), service->setupError()})))
                return 0;
        } else if (kind == Kind::Evaluate && service) {
            Evaluate request;
            if (!decode(payload, request))
                return 3;
            bool open = true;
            service->evaluate(request, [&open](const Results& results) {
                open = open && send(Kind::Results, encode(results));
            });
            if (!open)
                return 0;
        } else {
            return 3;
        }
    }
}
