#include "testserver.h"
#include "routehelpers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kvtest {

namespace {

const char* const kControlPrefix = "/_ctl/";
const char* const kRealm = "kv-testserver";
// A stalled request gives up after this long so that a forgotten release cannot hang a run.
constexpr auto kMaxStall = std::chrono::seconds(120);

std::string jsonText(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

void writeJsonDocument(httplib::Response& res, const QJsonDocument& doc)
{
    res.set_content(doc.toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

template <typename Rule>
bool matches(const Rule& rule, const httplib::Request& req)
{
    if ((rule.path != "*" && rule.path != req.path) || (!rule.method.empty() && rule.method != req.method))
        return false;
    if (rule.query.empty())
        return true;
    httplib::Request wanted;
    wanted.target = "?" + rule.query;
    const QueryItems given(req);
    const QueryItems asked(wanted);
    for (const auto& item : asked.items()) {
        if (std::find(given.items().begin(), given.items().end(), item) == given.items().end())
            return false;
    }
    return true;
}

// Basic credentials are accepted as the UTF-8 or, where it can hold them, the Latin-1 bytes
// of the account: clients differ, and both carry the same account.
bool credentialsMatch(const std::string& header, const std::string& user,
                      const std::string& password)
{
    const std::string scheme = "Basic ";
    if (!startsWith(header, scheme))
        return false;
    const QByteArray given = QByteArray::fromBase64(QByteArray::fromStdString(header.substr(scheme.size())),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    const QString account = QString::fromStdString(user + ":" + password);
    if (given == account.toUtf8())
        return true;
    for (const QChar c : account) {
        if (c.unicode() > 0xff)
            return false;
    }
    return given == account.toLatin1();
}

// Takes the first rule matching the request, using up one of its times.
template <typename Rule>
bool takeRule(std::vector<Rule>& rules, const httplib::Request& req, Rule& taken)
{
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!matches(*it, req))
            continue;
        taken = *it;
        if (it->times > 0 && --it->times == 0)
            rules.erase(it);
        return true;
    }
    return false;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives the body in pieces of `chunk` bytes, each written on its own after a short pause,
// so that the client really receives it split.
void sendInChunks(httplib::Response& res, const std::string& body, size_t chunk,
                  const std::string& contentType)
{
    auto data = std::make_shared<std::string>(body);
    res.set_content_provider(data->size(), contentType,
                             [data, chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset > 0)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                 const size_t n = std::min(std::min(chunk, length), data->size() - offset);
                                 sink.write(data->data() + offset, n);
                                 return true;
                             });
}

// Promises a body, sends a little of it and closes the connection.
void promiseAndClose(httplib::Response& res)
{
    res.status = 200;
    res.set_content_provider(4096, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0)
            return false;
        sink.write("partial", 7);
        return true;
    });
}

// The handler's reply, of which only the first half goes out before the connection closes.
void cutReply(httplib::Response& res)
{
    auto body = std::make_shared<std::string>(res.body);
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.body.clear();
    const size_t half = body->size() / 2;
    res.set_content_provider(std::max<size_t>(body->size(), 2), type.empty() ? "application/json" : type,
                             [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0 || half == 0)
                                     return false;
                                 sink.write(body->data(), half);
                                 return true;
                             });
}

int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The library does not hand out the sockets it accepts: they are found among the process's
// descriptors by the port on their own end, with the client's port on the other. No duplicate
// is taken to look at one: closing a duplicate of a database file's descriptor would drop the
// process's locks on it. What is left is the gap of a few system calls between the look and the
// act, in which another thread could close and reuse the descriptor; a file there only makes
// the act fail.
template <typename Act>
void forEachConnection(int port, Act act)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        struct stat st;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (fstat(int(fd), &st) == 0 && S_ISSOCK(st.st_mode)
            && getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && portOf(local) == port
            && getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
            act(int(fd), portOf(peer));
    }
    closedir(dir);
}

void markAcceptedCloseOnExec(int port)
{
    // The flag belongs to the descriptor, not to what it refers to: a reused one at worst
    // gets the flag too.
    forEachConnection(port, [](int fd, int) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    });
}

// The library's task queue, handed each connection right after it is accepted. A connection
// keeps its thread for as long as it stays open, idle keep-alive time included, so a pool of a
// fixed size lets new connections (control requests among them) wait behind idle ones until a
// keep-alive runs out: each connection starts at once, on an idle thread or a new one. The
// library accepts without close-on-exec, and in a test's own process every program the test
// starts would hold our connections open after we close them, so that their clients never see
// the end.
class ConnectionThreads : public httplib::TaskQueue
{
public:
    explicit ConnectionThreads(int port)
        : m_port(port)
    {
    }
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        markAcceptedCloseOnExec(m_port);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(fn));
        if (m_jobs.size() > m_idle)
            m_threads.emplace_back([this] { work(); });
        else
            m_cv.notify_one();
    }

    // Runs the connections still queued, then joins every thread.
    void shutdown() override
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
            threads.swap(m_threads);
        }
        m_cv.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_cv.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            if (m_jobs.empty())
                return;
            std::function<void()> fn = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const int m_port;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_shutdown = false;
};

} // namespace

TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
{
    if (certFile.empty())
        m_http = std::make_unique<httplib::Server>();
    else
        m_http = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    m_http->set_keep_alive_max_count(1000);
    // Clients keep idle connections open for the whole test; closing them after the
    // library's 5 s default races with a request sent on one, which Qt then resends.
    m_http->set_keep_alive_timeout(120);
    // Small answers written in pieces would otherwise wait for the client's delayed ACK.
    m_http->set_tcp_nodelay(true);
    // Whole work databases arrive as backups; the library as built here takes far less.
    m_http->set_payload_max_length(size_t(512) * 1024 * 1024);
    m_http->new_task_queue = [this] { return new ConnectionThreads(m_port); };
    addControlRoutes();
}

TestServer::~TestServer()
{
    stop();
}

std::string TestServer::selfBase(const httplib::Request& req)
{
    std::string host = req.get_header_value("Host");
    if (host.empty())
        host = req.local_addr + ":" + std::to_string(req.local_port);
    return (req.ssl ? "https://" : "http://") + host;
}

void TestServer::route(const std::string& method, const std::string& pattern, Handler handler)
{
    addRoute(method, pattern, std::move(handler), true);
}

void TestServer::addRoute(const std::string& method, const std::string& pattern, Handler handler, bool readsBody)
{
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
        handle(handler, req, res);
    };
    if (method == "GET")
        m_http->Get(pattern, wrapped);
    else if (method == "POST") {
        // A body is read here: read by the library, a form-typed body (libcurl's default
        // type for a POST, which the project server's clients send) over 8 KB would be
        // refused with 413 before any route saw it. A POST without a body takes the plain
        // handler. The library tries these readers before any plain route, so the catch-all
        // has none (it would take the control routes' bodies).
        if (readsBody) {
            m_http->Post(pattern, [this, handler](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& reader) {
                httplib::Request full = req;
                reader([&full](const char* data, size_t length) {
                    full.body.append(data, length);
                    return true;
                });
                handle(handler, full, res);
            });
        }
        m_http->Post(pattern, wrapped);
    } else if (method == "PUT")
        m_http->Put(pattern, wrapped);
    else if (method == "DELETE")
        m_http->Delete(pattern, wrapped);
    else if (method == "PATCH")
        m_http->Patch(pattern, wrapped);
    else if (method == "OPTIONS")
        m_http->Options(pattern, wrapped);
}

void TestServer::handle(const Handler& handler, const httplib::Request& req,
                        httplib::Response& res)
{
    {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            r.query = req.target.substr(q + 1);
        r.headers = req.headers;
        r.body = req.body;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(r));
        m_clientPorts.insert(static_cast<unsigned short>(req.remote_port));
    }

    FailureRule rule;
    bool cut = false;
    if (takeFailure(req, rule)) {
        cut = rule.mode == FailureRule::Cut;
        switch (rule.mode) {
        case FailureRule::Status:
            res.status = rule.status;
            res.set_content("failure on demand\n", "text/plain");
            return;
        case FailureRule::BadBody:
            res.status = 200;
            res.set_content("<html><body>{ not what you asked for</body></html>", "text/html");
            return;
        case FailureRule::Drop:
            promiseAndClose(res);
            return;
        case FailureRule::Stall:
            stall();
            if (dropsAfterStall(req.path)) {
                promiseAndClose(res);
                return;
            }
            break; // then answer normally
        case FailureRule::Hold:
            stall();
            break;
        case FailureRule::Cut:
            break; // after the handler
        }
    }

    if (!authorised(req)) {
        res.status = 401;
        res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
        // No body: Qt 5.15 leaks the inflate state of a compressed 401 body when it resends
        // with credentials.
        return;
    }

    CannedReply canned;
    if (takeCannedReply(req, canned)) {
        res.status = canned.status;
        for (const auto& h : canned.headers)
            res.set_header(h.first.c_str(), h.second);
        if (canned.chunk > 0 && !canned.body.empty())
            sendInChunks(res, canned.body, canned.chunk, canned.contentType);
        else
            res.set_content(canned.body, canned.contentType.c_str());
        return;
    }
    handler(req, res);
    if (cut)
        cutReply(res);
}

bool TestServer::dropsAfterStall(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& prefix : m_dropAfterStall) {
        if (startsWith(path, prefix))
            return true;
    }
    return false;
}

void TestServer::dropStalledBelow(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropAfterStall.push_back(prefix);
}

bool TestServer::takeCannedReply(const httplib::Request& req, CannedReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return takeRule(m_canned, req, reply);
}

bool TestServer::takeFailure(const httplib::Request& req, FailureRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return takeRule(m_failures, req, rule);
}

bool TestServer::authorised(const httplib::Request& req) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const AuthRule& rule : m_auth) {
        if (startsWith(req.path, rule.prefix))
            return credentialsMatch(req.get_header_value("Authorization"), rule.user, rule.password);
    }
    return true;
}

void TestServer::stall()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long generation = m_releaseGeneration;
    m_cv.wait_for(lock, kMaxStall,
                  [&] { return m_stopping || m_releaseGeneration != generation; });
}

void TestServer::addControlRoutes()
{
    const std::string p = kControlPrefix;
    // A test that reads the log after every step asks only for what came since (from), or for
    // one path: the whole log with its bodies, encoded again at each read, grew with the run.
    m_http->Get(p + "requests", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string fromText = req.get_param_value("from");
        char* end = nullptr;
        const unsigned long long from = std::strtoull(fromText.c_str(), &end, 10);
        if (!fromText.empty() && (end == fromText.c_str() || *end != '\0' || fromText[0] == '-')) {
            res.status = 400;
            res.set_content("from is not a count", "text/plain");
            return;
        }
        const bool onePath = req.has_param("path");
        const std::string path = req.get_param_value("path");
        QJsonArray list;
        for (const RecordedRequest& r : requests(size_t(from))) {
            if (onePath && r.path != path)
                continue;
            QJsonObject headers;
            for (const auto& h : r.headers)
                headers.insert(QString::fromStdString(h.first), QString::fromStdString(h.second));
            QJsonObject o;
            o.insert(QStringLiteral("method"), QString::fromStdString(r.method));
            o.insert(QStringLiteral("path"), QString::fromStdString(r.path));
            o.insert(QStringLiteral("query"), QString::fromStdString(r.query));
            o.insert(QStringLiteral("headers"), headers);
            o.insert(QStringLiteral("body"),
                     QString::fromLatin1(QByteArray::fromStdString(r.body).toBase64()));
            list.append(o);
        }
        writeJsonDocument(res, QJsonDocument(list));
    });
    m_http->Post(p + "clear", [this](const httplib::Request&, httplib::Response& res) {
        clearRequests();
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "fail", [this](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        FailureRule rule;
        rule.path = jsonText(o, "path");
        rule.method = jsonText(o, "method");
        rule.query = jsonText(o, "query");
        const std::string mode = jsonText(o, "mode");
        if (mode == "status" || mode.empty())
            rule.mode = FailureRule::Status;
        else if (mode == "badbody")
            rule.mode = FailureRule::BadBody;
        else if (mode == "stall")
            rule.mode = FailureRule::Stall;
        else if (mode == "drop")
            rule.mode = FailureRule::Drop;
        else if (mode == "cut")
            rule.mode = FailureRule::Cut;
        else if (mode == "hold")
            rule.mode = FailureRule::Hold;
        else {
            res.status = 400;
            res.set_content("unknown mode", "text/plain");
            return;
        }
        rule.status = o.value(QLatin1String("status")).toInt(500);
        rule.times = o.value(QLatin1String("times")).toInt(1);
        if (rule.path.empty() || rule.times == 0) {
            res.status = 400;
            res.set_content("path and times required", "text/plain");
            return;
        }
        addFailure(rule);
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "release", [this](const httplib::Request&, httplib::Response& res) {
        releaseStalled();
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "auth", [this](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        std::vector<std::string> prefixes;
        for (const QJsonValue& v : o.value(QLatin1String("prefixes")).toArray())
            prefixes.push_back(v.toString().toStdString());
        if (prefixes.empty())
            prefixes.push_back(o.contains(QLatin1String("prefix")) ? jsonText(o, "prefix")
                                                                    : std::string("/auth/"));
        for (const std::string& prefix : prefixes)
            setCredentials(jsonText(o, "user"), jsonText(o, "password"), prefix);
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "reply", [this](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        CannedReply reply;
        reply.path = jsonText(o, "path");
        reply.method = jsonText(o, "method");
        reply.query = jsonText(o, "query");
        reply.status = o.value(QLatin1String("status")).toInt(200);
        reply.body = jsonText(o, "body");
        if (o.contains(QLatin1String("content_type")))
            reply.contentType = jsonText(o, "content_type");
        const QJsonObject headers = o.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            reply.headers.emplace(it.key().toStdString(), it.value().toString().toStdString());
        reply.chunk = size_t(std::max(0, o.value(QLatin1String("chunk")).toInt(0)));
        reply.times = o.value(QLatin1String("times")).toInt(1);
        if (reply.path.empty() || reply.times == 0) {
            res.status = 400;
            res.set_content("path and times required", "text/plain");
            return;
        }
        addCannedReply(reply);
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "redirect", [this](const httplib::Request& req, httplib::Response& res) {
        const QJsonObject o = parseObject(req.body);
        CannedReply reply;
        reply.path = jsonText(o, "path");
        reply.method = jsonText(o, "method");
        reply.query = jsonText(o, "query");
        reply.status = o.value(QLatin1String("status")).toInt(302);
        reply.body = "moved\n";
        reply.contentType = "text/plain";
        reply.headers.emplace("Location", jsonText(o, "to"));
        reply.times = o.value(QLatin1String("times")).toInt(1);
        if (reply.path.empty() || jsonText(o, "to").empty() || reply.times == 0
            || reply.status < 300 || reply.status > 399) {
            res.status = 400;
            res.set_content("path, to, a 3xx status and times required", "text/plain");
            return;
        }
        addCannedReply(reply);
        res.set_content("ok", "text/plain");
    });
    m_http->Post(p + "shutdown", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("bye", "text/plain");
        requestShutdown();
    });
}

void TestServer::addFallbackRoutes()
{
    if (m_fallbackAdded)
        return;
    m_fallbackAdded = true;
    auto notFound = [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    };
    for (const char* m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        addRoute(m, ".*", notFound, false);
}

int TestServer::bind(const std::string& host, int port)
{
    addFallbackRoutes();
    if (port == 0)
        m_port = m_http->bind_to_any_port(host);
    else
        m_port = m_http->bind_to_port(host, port) ? port : -1;
    return m_port;
}

bool TestServer::listen()
{
    return m_http->listen_after_bind();
}

void TestServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    m_http->stop();
}

void TestServer::shutdownConnections(bool evenSilent)
{
    if (m_port <= 0)
        return;
    std::set<unsigned short> known;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        known = m_clientPorts;
    }
    // Only shut down, never closed: the library closes them itself once their reads fail.
    forEachConnection(m_port, [&](int fd, int peerPort) {
        if (evenSilent || (peerPort > 0 && known.count(static_cast<unsigned short>(peerPort))))
            ::shutdown(fd, SHUT_RDWR);
    });
}

void TestServer::waitForShutdownRequest()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_shutdownRequested; });
}

void TestServer::requestShutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdownRequested = true;
    }
    m_cv.notify_all();
}

void TestServer::controlRoute(const std::string& method, const std::string& path, Handler handler)
{
    const std::string full = kControlPrefix + path;
    if (method == "GET")
        m_http->Get(full, handler);
    else if (method == "POST")
        m_http->Post(full, handler);
}

void TestServer::setCredentials(const std::string& user, const std::string& password,
                                const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_auth.erase(std::remove_if(m_auth.begin(), m_auth.end(),
                                [&](const AuthRule& r) { return r.prefix == prefix; }),
                 m_auth.end());
    if (!user.empty())
        m_auth.push_back({prefix, user, password});
}

void TestServer::addCannedReply(const CannedReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_canned.push_back(reply);
}

void TestServer::addFailure(const FailureRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back(rule);
}

void TestServer::releaseStalled()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_releaseGeneration;
    }
    m_cv.notify_all();
}

std::vector<RecordedRequest> TestServer::requests(size_t from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (from >= m_requests.size())
        return {};
    return std::vector<RecordedRequest>(m_requests.begin() + std::ptrdiff_t(from), m_requests.end());
}

void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

std::string percentDecode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexDigit(s[i + 1]);
            const int lo = hexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

QueryItems::QueryItems(const httplib::Request& req)
{
    const auto q = req.target.find('?');
    if (q == std::string::npos)
        return;
    const std::string query = req.target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string::npos)
                m_items.emplace_back(percentDecode(item), std::string());
            else
                m_items.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
        }
        start = end + 1;
    }
}

bool QueryItems::has(const std::string& key) const
{
    return std::any_of(m_items.begin(), m_items.end(), [&](const auto& kv) { return kv.first == key; });
}

std::string QueryItems::value(const std::string& key, const std::string& fallback) const
{
    for (const auto& kv : m_items) {
        if (kv.first == key)
            return kv.second;
    }
    return fallback;
}

} // namespace kvtest
