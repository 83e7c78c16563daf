#pragma once
// Loopback HTTP server that stands in for every outside service in tests and in the local
// demonstration: tile servers, the imagery metadata service and, later, the project server.
//
// Every request passes through one wrapper (TestServer::handle) that records it, applies a
// failure rule set on demand and checks basic authentication before the route's handler
// runs. A new family of routes is a free function `void addXxxRoutes(TestServer&)` in its
// own file that registers its handlers with TestServer::route(), called from main.cpp.
//
// Control endpoints (not recorded), all under /_ctl/:
//   GET  /_ctl/requests   the recorded requests as a JSON array; ?from=N leaves out the first
//                         N, ?path=P keeps those whose path is P
//   POST /_ctl/clear      forget the recorded requests
//   POST /_ctl/fail       {"path", "method"?, "query"?, "mode": "status"|"badbody"|"stall"|"drop"|"cut"|"hold",
//                          "status"?, "times"?}  fail the next matching request(s); "hold" only
//                         holds them until released, then answers as usual
//   POST /_ctl/release    let every stalled request go on
//   POST /_ctl/auth       {"user", "password", "prefix"? | "prefixes"?}  require basic
//                         authentication below the prefix(es); an empty user lifts it
//   POST /_ctl/reply      {"path", "method"?, "query"?, "status"?, "body"?, "content_type"?,
//                          "headers"?, "chunk"?, "times"?}  answer the next matching request(s) with this
//                         reply instead of the route's, written "chunk" bytes at a time
//   POST /_ctl/redirect   {"path", "to", "status"?, "method"?, "query"?, "times"?}  redirect
//                         the next matching request(s)
// A rule's "query" ("table=IDCAVO&work_app=KVCOLL") matches requests that carry each of its
// items, percent-decoded, among their own.
//   POST /_ctl/shutdown   stop the server
// Route families add their own controls through controlRoute().

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kvtest {

struct RecordedRequest
{
    std::string method;
    std::string path;
    std::string query; // raw, without '?'
    httplib::Headers headers;
    std::string body;
};

// A reply given instead of the route's own, once or a number of times.
struct CannedReply
{
    std::string path;   // exact path, or "*" for any
    std::string method; // empty for any
    std::string query;  // "k=v&...": only requests carrying each of these query items
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    httplib::Headers headers;
    size_t chunk = 0; // > 0: the body goes out in pieces of this many bytes
    int times = 1;    // -1: every time
};

struct FailureRule
{
    // Cut runs the handler, then sends half of its reply and closes the connection. Hold
    // waits like Stall, then always answers as usual.
    enum Mode { Status, BadBody, Stall, Drop, Cut, Hold };
    std::string path;   // exact path, or "*" for any
    std::string method; // empty for any
    std::string query;  // "k=v&...": only requests carrying each of these query items
    Mode mode = Status;
    int status = 500;
    int times = 1; // -1: every time
};

class TestServer
{
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // With a certificate and key (PEM files) it speaks HTTPS instead of HTTP.
    explicit TestServer(const std::string& certFile = std::string(),
                        const std::string& keyFile = std::string());
    ~TestServer();

    bool isValid() const { return m_http && m_http->is_valid(); }

    // Registers a handler for a method ("GET" also answers HEAD) and a regex path pattern.
    void route(const std::string& method, const std::string& pattern, Handler handler);

    // Binds to host and port (0 picks a free one); returns the port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); blocks.
    bool listen();
    void stop();
    // Whether listen() has started serving and not ended.
    bool isListening() const { return m_http->is_running(); }
    // Shuts down our end of the connections clients made to us (every one when evenSilent, else
    // those that carried a request): after stop() the library waits for each idle connection's
    // keep-alive to run out before it returns.
    void shutdownConnections(bool evenSilent);

    // Blocks until a shutdown is asked through the control endpoint or requestShutdown().
    void waitForShutdownRequest();
    void requestShutdown();

    // Registers a control endpoint: not recorded, never failed, never challenged.
    void controlRoute(const std::string& method, const std::string& path, Handler handler);

    // Requests below prefix need these credentials; an empty user lifts the rule.
    void setCredentials(const std::string& user, const std::string& password,
                        const std::string& prefix);
    void addFailure(const FailureRule& rule);
    void addCannedReply(const CannedReply& reply);
    void releaseStalled();
    // A stalled request below prefix is dropped unhandled once released (else it is
    // answered as usual).
    void dropStalledBelow(const std::string& prefix);
    // The recorded requests from the from-th on.
    std::vector<RecordedRequest> requests(size_t from = 0) const;
    void clearRequests();

    int port() const { return m_port; }
    // "http(s)://host:port" as the client reached us, for URLs that point back here.
    static std::string selfBase(const httplib::Request& req);

private:
    void handle(const Handler& handler, const httplib::Request& req, httplib::Response& res);
    // readsBody: a POST with a body is read by the route itself (see route()).
    void addRoute(const std::string& method, const std::string& pattern, Handler handler, bool readsBody);
    void addControlRoutes();
    void addFallbackRoutes();
    bool takeFailure(const httplib::Request& req, FailureRule& rule);
    bool takeCannedReply(const httplib::Request& req, CannedReply& reply);
    bool authorised(const httplib::Request& req) const;
    void stall();
    bool dropsAfterStall(const std::string& path) const;

    std::unique_ptr<httplib::Server> m_http;
    int m_port = -1;
    bool m_fallbackAdded = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<RecordedRequest> m_requests;
    std::vector<FailureRule> m_failures;
    std::vector<CannedReply> m_canned;
    struct AuthRule
    {
        std::string prefix;
        std::string user;
        std::string password;
    };
    std::vector<AuthRule> m_auth;
    std::vector<std::string> m_dropAfterStall;
    std::set<unsigned short> m_clientPorts; // of the connections that carried a request
    unsigned long m_releaseGeneration = 0;
    bool m_stopping = false;
    bool m_shutdownRequested = false;
};

// Route families.
void addTileRoutes(TestServer& server);
void addHttpRoutes(TestServer& server);
// what3words reverse and forward look-ups
void addW3wRoutes(TestServer& server);

// The query items of a request as sent: values are percent-decoded only, so a "+" stays a
// "+" (the parsed parameters of the HTTP library turn it into a space).
class QueryItems
{
public:
    explicit QueryItems(const httplib::Request& req);
    bool has(const std::string& key) const;
    // The first value of key, or fallback when it is missing.
    std::string value(const std::string& key, const std::string& fallback = std::string()) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return m_items; }

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};
std::string percentDecode(const std::string& s);

// A PNG tile of the given size: the demonstration town as a street map or as imagery.
enum class TileStyle { Streets, Aerial };
std::string drawTilePng(int z, int x, int y, int size = 256, TileStyle style = TileStyle::Streets);
// A JPEG photo with the code written on it.
std::string drawCodeJpeg(const std::string& code);

} // namespace kvtest
