#pragma once
// The one way the loopback server comes up: the kv-testserver program and tests that run it on
// threads of their own process both read the same options and start it here.

#include "projectroutes.h"
#include "projectstore.h"
#include "testserver.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

struct TestServerOptions
{
    std::string host = "127.0.0.1";
    int port = 0; // 0: a free one
    std::string user;
    std::string password;
    std::string authPrefix = "/auth/";
    std::string tlsCert;
    std::string tlsKey;
    bool projectServer = false;
    std::string stateFile; // empty: in memory
    int decoRows = -1;
    ProjectServerOptions project;
    // A state in memory starts as a copy of the one the first start with the same options
    // made in this process, instead of being generated again (a test's doubles, one after
    // another). Not an option of the command line.
    bool reuseGeneratedState = false;
};

// Reads the arguments of the command line (the program's name left out). Without --password
// the password of --user comes from KV_TESTSERVER_PASSWORD, out of the process list. False,
// with the reason, on an argument it does not know.
bool parseTestServerArgs(const std::vector<std::string>& args, TestServerOptions& options, std::string& error);

// A server with every route family, serving on threads of its own from start() until a
// shutdown is asked (POST /_ctl/shutdown or requestShutdown()).
class TestServerInstance
{
public:
    TestServerInstance() = default;
    ~TestServerInstance();
    TestServerInstance(const TestServerInstance&) = delete;
    TestServerInstance& operator=(const TestServerInstance&) = delete;

    // Builds the routes (and the project server's state), binds and starts serving; false
    // with the reason when it cannot.
    bool start(const TestServerOptions& options, std::string& error);
    int port() const { return m_port; }
    // Until a shutdown is asked.
    bool isServing() const { return m_serving; }

    void requestShutdown();
    // Blocks until a shutdown is asked, then stops serving: stalled requests are let go,
    // open connections closed and every thread of the server joined.
    void wait();
    // requestShutdown() and wait(); nothing when it is not serving.
    void stop();

private:
    void stopServing();

    // The routes refer to the store: it is made first and dies last.
    std::unique_ptr<ProjectStore> m_store;
    std::unique_ptr<TestServer> m_server;
    std::thread m_listener;
    std::thread m_stopper;
    std::atomic<bool> m_listenerDone{false};
    std::atomic<bool> m_serving{false};
    int m_port = 0;
};

} // namespace kvtest
