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

#include "projectroutes.h"
#include "testserver.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

int main(int argc, char* argv[])
{
    // Signals are taken by one thread with sigwait; block them before any thread starts.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv); // image plugins and library paths

    std::string host = "127.0.0.1";
    int port = 0;
    std::string user, password, prefix = "/auth/";
    std::string cert, key;
    bool projectServer = false;
    std::string stateFile;
    int decoRows = -1;
    kvtest::ProjectServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--host" && hasValue)
            host = argv[++i];
        else if (a == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (a == "--user" && hasValue)
            user = argv[++i];
        else if (a == "--password" && hasValue)
            password = argv[++i];
        else if (a == "--auth-prefix" && hasValue)
            prefix = argv[++i];
        else if (a == "--tls-cert" && hasValue)
            cert = argv[++i];
        else if (a == "--tls-key" && hasValue)
            key = argv[++i];
        else if (a == "--project-server")
            projectServer = true;
        else if (a == "--state" && hasValue)
            stateFile = argv[++i];
        else if (a == "--deco-rows" && hasValue)
            decoRows = std::max(0, std::atoi(argv[++i]));
        else if (a == "--projects" && hasValue)
            options.projects = std::max(0, std::atoi(argv[++i]));
        else if (a == "--demo")
            options.demo = true;
        else if (a == "--project-nodes" && hasValue)
            options.nodes = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "kv-testserver: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    if (!user.empty() && password.empty()) {
        if (const char* fromEnvironment = std::getenv("KV_TESTSERVER_PASSWORD"))
            password = fromEnvironment;
    }

    kvtest::TestServer server(cert, key);
    if (!server.isValid()) {
        std::fprintf(stderr, "kv-testserver: cannot load the TLS certificate or key\n");
        return 1;
    }
    kvtest::addTileRoutes(server);
    kvtest::addHttpRoutes(server);
    kvtest::addW3wRoutes(server); // what3words
    if (!user.empty())
        server.setCredentials(user, password, prefix);

    std::unique_ptr<kvtest::ProjectStore> store;
    if (projectServer) {
        store = std::make_unique<kvtest::ProjectStore>(stateFile, decoRows);
        if (!store->isOpen()) {
            std::fprintf(stderr, "kv-testserver: cannot open the state %s: %s\n", stateFile.c_str(),
                         store->errorString().c_str());
            return 1;
        }
        kvtest::addProjectServerRoutes(server, *store, options);
        if (!user.empty()) {
            for (const char* base : kvtest::kProjectServerPrefixes)
                server.setCredentials(user, password, base);
        }
    }

    const int bound = server.bind(host, port);
    if (bound <= 0) {
        std::fprintf(stderr, "kv-testserver: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }

    std::thread listener([&] { server.listen(); });
    std::printf("LISTENING %d\n", bound);
    if (store) {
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

    server.waitForShutdownRequest();
    server.stop();
    listener.join();
    return 0;
}
