// kv-testserver: loopback stand-in for the outside services.
//   kv-testserver [--host 127.0.0.1] [--port 0] [--user U --password P [--auth-prefix /auth/]]
//                 [--tls-cert cert.pem --tls-key key.pem]
//                 [--project-server [--state FILE] [--deco-rows N] [--projects N]
//                                   [--project-nodes N] [--demo]]
// With --project-server it also plays the project server, its state in FILE (in memory when
// none is given); --user/--password are then the API account both of its bases demand. After
// "LISTENING" it prints one line "ACCOUNT <user> <password> <role> <active|inactive>" for
// each account a new state starts with.
// Without --password, the password of --user is read from the environment variable
// KV_TESTSERVER_PASSWORD (so that it does not show in the process list).
// Prints "LISTENING <port>" on standard output once it accepts connections, and runs
// until SIGINT/SIGTERM or POST /_ctl/shutdown.

#include "serverstart.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[])
{
    // Signals are taken by one thread with sigwait; block them before any thread starts.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv); // image plugins and library paths
    // Numbers the C library prints and reads (geometry texts, shapefiles) keep a point
    // whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    kvtest::TestServerOptions options;
    std::string error;
    if (!kvtest::parseTestServerArgs(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "kv-testserver: %s\n", error.c_str());
        return 2;
    }
    kvtest::TestServerInstance server;
    if (!server.start(options, error)) {
        std::fprintf(stderr, "kv-testserver: %s\n", error.c_str());
        return 1;
    }

    std::printf("LISTENING %d\n", server.port());
    if (options.projectServer) {
        for (const kvtest::SeededAccount& a : kvtest::seededAccounts())
            std::printf("ACCOUNT %s %s %s %s\n", a.user, a.password, a.role, a.active ? "active" : "inactive");
    }
    std::fflush(stdout);

    std::thread signalWaiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.requestShutdown();
    });
    signalWaiter.detach();

    server.wait();
    return 0;
}
