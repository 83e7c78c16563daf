#include "testserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace kvtest {

namespace {

const char* const kControlPrefix = "/_ctl/";
const char* const kRealm = "kv-testserver";
// A stalled request gives up after this long so that a forgotten release cannot hang a run.
constexpr auto kMaxStall = std::chrono::seconds(120);

QJsonObject parseObject(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::string jsonText(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

void writeJson(httplib::Response& res, const QJsonDocument& doc)
{
    res.set_content(doc.toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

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
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
        handle(handler, req, res);
    };
    if (method == "GET")
        m_http->Get(pattern, wrapped);
    else if (method == "POST")
        m_http->Post(pattern, wrapped);
    else if (method == "PUT")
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
    }

    FailureRule rule;
    if (takeFailure(req, rule)) {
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
            // Promise a body, send a little of it and close the connection.
            res.status = 200;
            res.set_content_provider(
                4096, "application/octet-stream",
                [](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0)
                        return false;
                    sink.write("partial", 7);
                    return true;
                });
            return;
        case FailureRule::Stall:
            stall();
            break; // then answer normally
        }
    }

    if (!authorised(req)) {
        res.status = 401;
        res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
        // No body: Qt 5.15 leaks the inflate state of a compressed 401 body when it resends
        // with credentials.
        return;
    }
    handler(req, res);
}

bool TestServer::takeFailure(const httplib::Request& req, FailureRule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->path != "*" && it->path != req.path)
            continue;
        if (!it->method.empty() && it->method != req.method)
            continue;
        rule = *it;
        if (it->times > 0 && --it->times == 0)
            m_failures.erase(it);
        return true;
    }
    return false;
}

bool TestServer::authorised(const httplib::Request& req) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_user.empty() || !startsWith(req.path, m_authPrefix))
        return true;
    const std::string expected =
        "Basic "
        + QByteArray::fromStdString(m_user + ":" + m_password).toBase64().toStdString();
    return req.get_header_value("Authorization") == expected;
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
    m_http->Get(p + "requests", [this](const httplib::Request&, httplib::Response& res) {
        QJsonArray list;
        for (const RecordedRequest& r : requests()) {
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
        writeJson(res, QJsonDocument(list));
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
        const std::string mode = jsonText(o, "mode");
        if (mode == "status" || mode.empty())
            rule.mode = FailureRule::Status;
        else if (mode == "badbody")
            rule.mode = FailureRule::BadBody;
        else if (mode == "stall")
            rule.mode = FailureRule::Stall;
        else if (mode == "drop")
            rule.mode = FailureRule::Drop;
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
        const std::string prefix = o.contains(QLatin1String("prefix")) ? jsonText(o, "prefix")
                                                                        : std::string("/auth/");
        setCredentials(jsonText(o, "user"), jsonText(o, "password"), prefix);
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
        route(m, ".*", notFound);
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

void TestServer::setCredentials(const std::string& user, const std::string& password,
                                const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = user;
    m_password = password;
    m_authPrefix = prefix;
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

std::vector<RecordedRequest> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

} // namespace kvtest
