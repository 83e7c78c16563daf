/*
 * Turns command-line arguments into options, and options into a server running on threads of its
 * own. A start builds the server and, if asked, its project store in local variables, binds the
 * port, and only then moves both into the instance and launches a listener thread and a stopper
 * thread. The stopper sleeps until a shutdown is requested, then ends the listener, so stopping
 * comes down to making that request and joining both threads. Generated in-memory states are kept
 * for the whole process under a key made from the options, and a later start with the same key
 * copies one.
 */
#include "serverstart.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kvtest {

namespace {

// New states in memory as first generated in this process, by the options they were made with.
class GeneratedStates
{
public:
    ~GeneratedStates()
    {
        for (auto& state : m_states)
            sqlite3_close(state.second);
    }

    // Joins the options that decide the generated contents: -1 rows, 3 projects, 10 nodes and demo
    // give "-1/3/10/demo". Host, port and credentials stay out, so servers differing only in those
    // share a state.
    static std::string key(const TestServerOptions& o)
    {
        return std::to_string(o.decoRows) + "/" + std::to_string(o.project.projects) + "/"
            + std::to_string(o.project.nodes) + "/" + (o.project.demo ? "demo" : "");
    }
    // Copies the state kept under key into store; false when none is kept.
    bool copyTo(const std::string& key, ProjectStore& store)
    {
        // Held through the copy as well as the lookup, because the kept database is the source of
        // the copy.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_states.find(key);
        return it != m_states.end() && copyDatabase(it->second, store.handle());
    }
    void keep(const std::string& key, ProjectStore& store)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sqlite3* copy = nullptr;
        // With the key already kept, nothing is opened and copy is still null, which sqlite3_close
        // accepts. A failed sqlite3_open can still hand back a handle, so that one needs closing
        // too.
        if (m_states.count(key) || sqlite3_open(":memory:", &copy) != SQLITE_OK) {
            sqlite3_close(copy);
            return;
        }
        // The map owns the handle from here on. A failed copy is not an error for the caller:
        // nothing is kept and the next start generates again.
        if (copyDatabase(store.handle(), copy))
            m_states.emplace(key, copy);
        else
            sqlite3_close(copy);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, sqlite3*> m_states;
};

GeneratedStates& generatedStates()
{
    static GeneratedStates states;
    return states;
}

} // namespace

// Options are written as they are read: on false, those before the unknown argument have already
// changed. Options not named keep the value they came in with.
bool parseTestServerArgs(const std::vector<std::string>& args, TestServerOptions& options, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last matches no branch, so a closing "--port" is
        // reported as an unknown argument.
        const bool hasValue = i + 1 < args.size();
        // The ++i consumes the value, even one that looks like an option: "--user --demo" sets the
        // user to "--demo". Numbers go through atoi, which reads plain text as 0, and "--deco-rows
        // -5" is raised to 0, so the default of -1 remains only when the option is left out.
        if (a == "--host" && hasValue)
            options.host = args[++i];
        else if (a == "--port" && hasValue)
            options.port = std::atoi(args[++i].c_str());
        else if (a == "--user" && hasValue)
            options.user = args[++i];
        else if (a == "--password" && hasValue)
            options.password = args[++i];
        else if (a == "--auth-prefix" && hasValue)
            options.authPrefix = args[++i];
        else if (a == "--tls-cert" && hasValue)
            options.tlsCert = args[++i];
        else if (a == "--tls-key" && hasValue)
            options.tlsKey = args[++i];
        else if (a == "--project-server")
            options.projectServer = true;
        else if (a == "--state" && hasValue)
            options.stateFile = args[++i];
        else if (a == "--deco-rows" && hasValue)
            options.decoRows = std::max(0, std::atoi(args[++i].c_str()));
        else if (a == "--projects" && hasValue)
            options.project.projects = std::max(0, std::atoi(args[++i].c_str()));
        else if (a == "--demo")
            options.project.demo = true;
        else if (a == "--project-nodes" && hasValue)
            options.project.nodes = std::max(1, std::atoi(args[++i].c_str()));
        else {
            error = "unknown argument " + a;
            return false;
        }
    }
    if (!options.user.empty() && options.password.empty()) {
        if (const char* fromEnvironment = std::getenv("KV_TESTSERVER_PASSWORD"))
            options.password = fromEnvironment;
    }
    return true;
}

TestServerInstance::~TestServerInstance()
{
    // Destroying a std::thread that is still joinable terminates the process, so both must be
    // joined first.
    stop();
}

bool TestServerInstance::start(const TestServerOptions& options, std::string& error)
{
    // An instance can be started again: the earlier run must be over before its threads and server
    // are replaced.
    stop();
    auto server = std::make_unique<TestServer>(options.tlsCert, options.tlsKey);
    if (!server->isValid()) {
        error = "cannot load the TLS certificate or key";
        return false;
    }
    addTileRoutes(*server);
    addHttpRoutes(*server);
    addW3wRoutes(*server); // what3words
    if (!options.user.empty())
        server->setCredentials(options.user, options.password, options.authPrefix);

    std::unique_ptr<ProjectStore> store;
    if (options.projectServer) {
        store = std::make_unique<ProjectStore>(options.stateFile, options.decoRows);
        if (!store->isOpen()) {
            error = "cannot open the state " + options.stateFile + ": " + store->errorString();
            return false;
        }
        // The routes generate only what a state lacks, as when a state file is opened again.
        const bool reuse = options.reuseGeneratedState && options.stateFile.empty();
        const std::string key = GeneratedStates::key(options);
        // Must come before the routes are added, since adding them generates whatever the store
        // lacks.
        const bool copied = reuse && generatedStates().copyTo(key, *store);
        addProjectServerRoutes(*server, *store, options.project);
        if (!store->errorString().empty()) {
            error = "cannot prepare the state " + options.stateFile + ": " + store->errorString();
            return false;
        }
        // Taken after the routes have filled the store and before the port is bound, so no request
        // can have changed the state being kept.
        if (reuse && !copied)
            generatedStates().keep(key, *store);
        if (!options.user.empty()) {
            for (const char* base : kProjectServerPrefixes)
                server->setCredentials(options.user, options.password, base);
        }
    }

    // With port 0 the system picks one, and bound is the actual number that port() reports.
    const int bound = server->bind(options.host, options.port);
    if (bound <= 0) {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return false;
    }
    m_store = std::move(store);
    m_server = std::move(server);
    m_port = bound;
    // Cleared before the listener exists: a true left from an earlier run would end the waiting
    // loop below at once.
    m_listenerDone = false;
    m_listener = std::thread([this] {
        m_server->listen();
        m_listenerDone = true;
    });
    // The library's stop() does nothing until listen() has begun: a shutdown asked earlier
    // would leave it serving for ever.
    while (!m_server->isListening() && !m_listenerDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set before the stopper starts. The other way round, a shutdown already requested could clear
    // it first and this line would then mark a stopped server as serving.
    m_serving = true;
    // Having its own thread lets a shutdown asked over HTTP take effect even when nobody is in
    // wait().
    m_stopper = std::thread([this] {
        m_server->waitForShutdownRequest();
        m_serving = false;
        stopServing();
    });
    return true;
}

void TestServerInstance::stopServing()
{
    m_server->stop();
    // Clients keep connections open for minutes; ours are shut down until the library's
    // workers are all gone. A connection that never carried a request is left a moment first,
    // in case it is one of our own clients' connections to another server that happened to
    // get our port number after we closed it.
    const auto begin = std::chrono::steady_clock::now();
    while (!m_listenerDone) {
        // For the first two seconds silent connections are spared; after that each round, about 10
        // ms apart, includes them.
        const bool evenSilent = std::chrono::steady_clock::now() - begin > std::chrono::seconds(2);
        m_server->shutdownConnections(evenSilent);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TestServerInstance::requestShutdown()
{
    if (m_server)
        m_server->requestShutdown();
}

void TestServerInstance::wait()
{
    // The stopper returns only once the listener is done, so the second join is short. The
    // joinable checks make a repeated call harmless.
    if (m_stopper.joinable())
        m_stopper.join();
    if (m_listener.joinable())
        m_listener.join();
}

void TestServerInstance::stop()
{
    requestShutdown();
    wait();
    // The order matters: threads are joined by now, and the server goes before the store its
    // routes refer to.
    m_server.reset();
    m_store.reset();
    m_port = 0;
}

} // namespace kvtest
