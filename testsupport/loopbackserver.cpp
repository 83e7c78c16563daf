/*
 * Runs a test double of the HTTP server, inside the test's own process or as a child process, and
 * steers it over HTTP through paths under /_ctl/. start() leaves the chosen port in m_port, and
 * baseUrl() builds from it and m_tls the address that tests and control requests share. Control
 * calls end in send(), a blocking request that counts any answer but a 200 as a failure. Without a
 * port send() refuses, so a control call made before start() or after stop() returns false or an
 * empty value.
 */
#include "loopbackserver.h"

#include "serverstart.h"

#include <QUrlQuery>

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvtest {

namespace {

// A generous bound: the double seeds its demonstration projects before it listens, which
// takes seconds under the sanitizers on a loaded machine.
constexpr int kStartTimeoutMs = 120000;
// A control request is answered once the double has done what it asks (a network generated, a
// state copied), however long that takes on a loaded machine: it is not given up after a fixed
// time. The limit only catches a double that hangs.
constexpr int kControlLimitSeconds = 600;

// The mode's number is the index into the table: the names must stay in the order of the FailMode
// values, and a new mode needs its name here or the read runs past the end.
const char* failModeName(LoopbackServer::FailMode mode)
{
    static const char* const modes[] = {"status", "badbody", "stall", "drop", "cut", "hold"};
    return modes[mode];
}

} // namespace

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer()
{
    // Ends a child by request first; left to itself, the QProcess destructor would kill it.
    stop();
}

// Can be called again on a running server, which is then replaced. In either mode the port is
// known once this returns true.
bool LoopbackServer::start(const QStringList& extraArgs, Mode mode)
{
    // Must come before m_tls changes: the shutdown request to a child still running goes to the
    // old scheme and port.
    stop();
    m_error.clear();
    m_mode = mode;
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide; the real number is read back after the start.
    QStringList args{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QStringLiteral("0")};
    args += extraArgs;
    // Matches a whole argument only: "--tls-cert" followed by its value as a separate argument is
    // seen, "--tls-cert=file" would leave the base URL at http.
    m_tls = extraArgs.contains(QStringLiteral("--tls-cert"));
    if (mode == Mode::ChildProcess)
        return startChild(args);

    std::vector<std::string> arguments;
    for (const QString& a : qAsConst(args))
        arguments.push_back(a.toStdString());
    TestServerOptions options;
    options.reuseGeneratedState = true;
    std::string error;
    // Held locally until it has started, so that a failed start leaves m_instance null and
    // isRunning() false.
    auto instance = std::make_unique<TestServerInstance>();
    // The start is not tried when the arguments do not parse; either step reports through the same
    // error string.
    if (!parseTestServerArgs(arguments, options, error) || !instance->start(options, error)) {
        m_error = QStringLiteral("the test server did not start: ") + QString::fromStdString(error);
        return false;
    }
    m_instance = std::move(instance);
    m_port = m_instance->port();
    return true;
}

// The child announces itself with one line on standard output, "LISTENING " and the port; until
// that line is there, the port is unknown and no control request can be sent.
bool LoopbackServer::startChild(const QStringList& args)
{
    // The child's error output goes straight to the test's own, which keeps it out of the standard
    // output parsed below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(KV_TESTSERVER_PATH), args);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // The line may arrive in pieces, so output is gathered up to a newline. All waits share one
    // deadline: after 5000 ms the next may last 115000 ms at most. A child that exits early makes
    // the wait fail and ends the loop at once.
    while (!out.contains('\n') && timer.elapsed() < kStartTimeoutMs) {
        if (!m_process.waitForReadyRead(kStartTimeoutMs - int(timer.elapsed())))
            break;
        out += m_process.readAllStandardOutput();
    }
    // Without a newline indexOf() gives -1 and left(-1) is empty, so an announcement cut off
    // midway is refused, not read as a shorter port number.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("LISTENING ")) {
        m_error = QStringLiteral("kv-testserver did not start: ") + QString::fromLocal8Bit(line);
        // The port is still 0 here, so no shutdown request goes out: a child still running gets
        // the 30 seconds to end by itself and is then killed. The error text set above survives.
        stop();
        return false;
    }
    // "LISTENING " is 10 characters long: "LISTENING 40123" gives 40123. Text that is no number
    // gives 0, which counts as a failed start.
    m_port = line.mid(10).toInt();
    return m_port > 0;
}

// Does nothing harmful when no server runs, which start() and the destructor rely on.
void LoopbackServer::stop()
{
    if (m_instance) {
        m_instance->stop();
        m_instance.reset();
    }
    if (m_process.state() != QProcess::NotRunning) {
        // The result is not looked at: whether the child ends within the wait below decides if it
        // is killed.
        control("/_ctl/shutdown", QByteArray());
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Cleared last, because the shutdown request above needs the port.
    m_port = 0;
}

bool LoopbackServer::isRunning() const
{
    // Without an instance the process answers, and it is not running either when nothing was
    // started.
    return m_instance ? m_instance->isServing() : m_process.state() == QProcess::Running;
}

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port);
}

QUrl LoopbackServer::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

// The reply pointer picks the method: with one this is a GET and json is not sent, without one
// json is posted. To post and also read the answer, use controlObject().
bool LoopbackServer::control(const char* path, const QByteArray& json, QByteArray* reply) const
{
    return send(path, reply ? nullptr : &json, reply);
}

// A null postBody means GET; an empty body that is not null is still a POST. On failure the reply
// is left untouched.
bool LoopbackServer::send(const char* path, const QByteArray* postBody, QByteArray* reply) const
{
    if (m_port <= 0)
        return false;
    // A plain blocking client: the test's own event loop must not run while we ask.
    httplib::Client client(baseUrl().toStdString());
    // Our own server with a test certificate: the control channel need not verify it.
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(kControlLimitSeconds);
    client.set_read_timeout(kControlLimitSeconds);
    client.set_write_timeout(kControlLimitSeconds);
    httplib::Result res = postBody ? client.Post(path, postBody->toStdString(), "application/json")
                                   : client.Get(path);
    // No answer came at all, as when the connection failed or timed out; an answer with another
    // status is handled next.
    if (!res) {
        qWarning("LoopbackServer: control request %s failed: %s", path, httplib::to_string(res.error()).c_str());
        return false;
    }
    if (res->status != 200) {
        qWarning("LoopbackServer: control request %s answered %d: %s", path, res->status, res->body.c_str());
        return false;
    }
    if (reply)
        *reply = QByteArray::fromStdString(res->body);
    return true;
}

namespace {

// A body that is not a JSON array gives an empty list, and a field absent from an entry stays
// empty.
QList<ServerRequest> parseRequests(const QByteArray& body)
{
    QList<ServerRequest> list;
    const QJsonArray array = QJsonDocument::fromJson(body).array();
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        ServerRequest r;
        r.method = o.value(QLatin1String("method")).toString();
        r.path = o.value(QLatin1String("path")).toString();
        r.query = o.value(QLatin1String("query")).toString();
        const QJsonObject headers = o.value(QLatin1String("headers")).toObject();
        // Names are stored in lower case, since HTTP header names ignore case; look them up in
        // lower case.
        for (auto it = headers.begin(); it != headers.end(); ++it)
            r.headers.insert(it.key().toLower(), it.value().toString());
        // Request bodies come as base64 because a JSON string cannot carry arbitrary bytes.
        r.body = QByteArray::fromBase64(o.value(QLatin1String("body")).toString().toLatin1());
        list.append(r);
    }
    return list;
}

} // namespace

// A negative start counts as 0. An empty list can mean a failed request as well as no requests.
QList<ServerRequest> LoopbackServer::requests(int from) const
{
    QByteArray body;
    const QByteArray path = "/_ctl/requests?from=" + QByteArray::number(qMax(from, 0));
    return control(path.constData(), QByteArray(), &body) ? parseRequests(body) : QList<ServerRequest>();
}

QList<ServerRequest> LoopbackServer::requestsTo(const QString& path) const
{
    QByteArray body;
    // Encoded so that the path stays one query value: "/tivel/API" goes as "%2Ftivel%2FAPI", and a
    // "&" or "?" in it cannot split the query.
    const QByteArray target = "/_ctl/requests?path=" + QUrl::toPercentEncoding(path);
    return control(target.constData(), QByteArray(), &body) ? parseRequests(body) : QList<ServerRequest>();
}

bool LoopbackServer::clearRequests()
{
    return control("/_ctl/clear", QByteArray());
}

bool LoopbackServer::fail(const QString& path, FailMode mode, int status, int times,
                          const QString& method)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("mode"), QLatin1String(failModeName(mode)));
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("times"), times);
    // An empty method is left out of the request, not sent as an empty string.
    if (!method.isEmpty())
        o.insert(QStringLiteral("method"), method);
    return control("/_ctl/fail", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool LoopbackServer::releaseStalled()
{
    return control("/_ctl/release", QByteArray());
}

bool LoopbackServer::requireCredentials(const QString& user, const QString& password,
                                        const QString& prefix)
{
    QJsonObject o;
    o.insert(QStringLiteral("user"), user);
    o.insert(QStringLiteral("password"), password);
    o.insert(QStringLiteral("prefix"), prefix);
    return control("/_ctl/auth", QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Always posts, even when the answer is wanted. An answer that is not a JSON object still returns
// true, with an empty object in reply.
bool LoopbackServer::controlObject(const char* path, const QJsonObject& request,
                                   QJsonObject* reply) const
{
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    QByteArray answer;
    if (!send(path, &body, &answer))
        return false;
    if (reply)
        *reply = QJsonDocument::fromJson(answer).object();
    return true;
}

QString LoopbackServer::serviceBase(bool testPath) const
{
    return baseUrl() + (testPath ? QStringLiteral("/tiveldev") : QStringLiteral("/tivel"))
        + QStringLiteral("/services/kvcoll");
}

QString LoopbackServer::apiBase(bool testPath) const
{
    return baseUrl() + (testPath ? QStringLiteral("/tiveldev") : QStringLiteral("/tivel"))
        + QStringLiteral("/API");
}

// Uses the same control path as requireCredentials(), with a list of prefixes. Both roots are
// listed because "/tivel/" is not a prefix of "/tiveldev/", and the addresses of serviceBase() and
// apiBase() lie under one or the other.
bool LoopbackServer::requireApiAccount(const QString& user, const QString& password)
{
    QJsonObject o;
    o.insert(QStringLiteral("user"), user);
    o.insert(QStringLiteral("password"), password);
    o.insert(QStringLiteral("prefixes"),
             QJsonArray{QStringLiteral("/tivel/"), QStringLiteral("/tiveldev/")});
    return controlObject("/_ctl/auth", o);
}

bool LoopbackServer::cannedReply(const QString& path, int status, const QByteArray& body, int chunk,
                                 const QString& contentType, int times, const QString& method,
                                 const QString& query)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("status"), status);
    // Sent as a JSON string, so the body has to be valid UTF-8; other bytes would not arrive
    // unchanged.
    o.insert(QStringLiteral("body"), QString::fromUtf8(body));
    o.insert(QStringLiteral("chunk"), chunk);
    o.insert(QStringLiteral("content_type"), contentType);
    o.insert(QStringLiteral("times"), times);
    if (!method.isEmpty())
        o.insert(QStringLiteral("method"), method);
    if (!query.isEmpty())
        o.insert(QStringLiteral("query"), query);
    return controlObject("/_ctl/reply", o);
}

// Goes to the same control path as fail(), narrowed by a query and with no method.
bool LoopbackServer::failQuery(const QString& path, const QString& query, FailMode mode, int status,
                               int times)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("query"), query);
    o.insert(QStringLiteral("mode"), QLatin1String(failModeName(mode)));
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("times"), times);
    return controlObject("/_ctl/fail", o);
}

bool LoopbackServer::redirectNext(const QString& path, const QString& to, int status, int times)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("to"), to);
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("times"), times);
    return controlObject("/_ctl/redirect", o);
}

// The key says what kind of thing the name is, a table or a lot. Returns the dt_update from the
// answer, or an empty string on failure; an empty time is left out of the request.
QString LoopbackServer::bump(const char* key, const QString& name, const QString& at)
{
    QJsonObject o{{QLatin1String(key), name}};
    if (!at.isEmpty())
        o.insert(QStringLiteral("dt_update"), at);
    QJsonObject reply;
    return controlObject("/_ctl/bump", o, &reply) ? reply.value(QLatin1String("dt_update")).toString()
                                                  : QString();
}

QString LoopbackServer::bumpTable(const QString& table, const QString& at)
{
    return bump("table", table, at);
}

QString LoopbackServer::bumpLot(const QString& code, const QString& at)
{
    return bump("lotto", code, at);
}

// Works on a copy of the change. With reset on, the flag replaces a "reset" key already there;
// with it off, no flag is added.
bool LoopbackServer::setVersionReply(const QJsonObject& change, bool reset)
{
    QJsonObject o = change;
    if (reset)
        o.insert(QStringLiteral("reset"), true);
    return controlObject("/_ctl/version", o);
}

bool LoopbackServer::setClock(const QString& utc, bool run)
{
    return controlObject("/_ctl/clock", QJsonObject{{QStringLiteral("utc"), utc}, {QStringLiteral("run"), run}});
}

bool LoopbackServer::advanceClock(qint64 seconds)
{
    // JSON numbers are doubles in Qt's constructor used here, exact for whole numbers up to 2^53,
    // far beyond any useful step.
    return controlObject("/_ctl/clock", QJsonObject{{QStringLiteral("advance"), double(seconds)}});
}

// Reads with a GET the path that setClock() and advanceClock() post to.
QString LoopbackServer::clock() const
{
    QByteArray body;
    if (!control("/_ctl/clock", QByteArray(), &body))
        return QString();
    return QJsonDocument::fromJson(body).object().value(QLatin1String("utc")).toString();
}

QList<LoopbackServer::Account> LoopbackServer::seededAccounts() const
{
    QByteArray body;
    QList<Account> list;
    if (!control("/_ctl/accounts", QByteArray(), &body))
        return list;
    for (const QJsonValue& v : QJsonDocument::fromJson(body).array()) {
        const QJsonObject o = v.toObject();
        list.append({o.value(QLatin1String("user")).toString(), o.value(QLatin1String("password")).toString(),
                     o.value(QLatin1String("role")).toString(), o.value(QLatin1String("active")).toBool()});
    }
    return list;
}

// Asks the double afresh on each call and takes the first account that fits both role and state.
// With no match, or a failed request, the result is a default Account, so check that its user is
// not empty.
LoopbackServer::Account LoopbackServer::account(const QString& role, bool active) const
{
    const QList<Account> all = seededAccounts();
    for (const Account& a : all) {
        if (a.role == role && a.active == active)
            return a;
    }
    return Account();
}

bool LoopbackServer::setProjectUpdate(qint64 pkid, const QString& utc)
{
    return controlObject("/_ctl/project",
                         QJsonObject{{QStringLiteral("pkid"), double(pkid)}, {QStringLiteral("dt_update"), utc}});
}

// Shares its control path with setProjectUpdate(); each sends only the key it changes, next to the
// pkid.
bool LoopbackServer::setProjectStatus(qint64 pkid, int status)
{
    return controlObject("/_ctl/project",
                         QJsonObject{{QStringLiteral("pkid"), double(pkid)}, {QStringLiteral("status"), status}});
}

bool LoopbackServer::addVariants(qint64 pkid, int count)
{
    return controlObject("/_ctl/variants",
                         QJsonObject{{QStringLiteral("pkid"), double(pkid)}, {QStringLiteral("count"), count}});
}

// An empty array can also mean that the request failed or the answer was no JSON array.
QJsonArray LoopbackServer::projects() const
{
    QByteArray body;
    return control("/_ctl/projects", QByteArray(), &body) ? QJsonDocument::fromJson(body).array() : QJsonArray();
}

// Returns the pkid from the answer; 0 stands for a failed request or an answer without one.
qint64 LoopbackServer::loadProject(int formato, int nodes, const QString& code)
{
    QJsonObject o{{QStringLiteral("formato"), formato}, {QStringLiteral("nodes"), nodes}};
    if (!code.isEmpty())
        o.insert(QStringLiteral("code"), code);
    QJsonObject reply;
    return controlObject("/_ctl/load", o, &reply) ? qint64(reply.value(QLatin1String("pkid")).toDouble()) : 0;
}

// Returns the id from the answer, with 0 for failure as in loadProject().
qint64 LoopbackServer::putRow(qint64 pkid, const QString& service, const QJsonArray& row)
{
    const QJsonObject o{{QStringLiteral("pkid"), double(pkid)}, {QStringLiteral("service"), service},
                        {QStringLiteral("row"), row}};
    QJsonObject reply;
    return controlObject("/_ctl/rows", o, &reply) ? qint64(reply.value(QLatin1String("id")).toDouble()) : 0;
}


QJsonArray LoopbackServer::history() const
{
    QByteArray body;
    return control("/_ctl/history", QByteArray(), &body) ? QJsonDocument::fromJson(body).array() : QJsonArray();
}

QJsonArray LoopbackServer::row(qint64 pkid, const QString& service, const QString& code) const
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("pkid"), QString::number(pkid));
    q.addQueryItem(QStringLiteral("service"), service);
    q.addQueryItem(QStringLiteral("code"), code);
    // Fully encoded, so that a code with spaces or accents fits in a request line: "caffè 1" goes
    // as "caff%C3%A8%201".
    const QByteArray path = "/_ctl/row?" + q.toString(QUrl::FullyEncoded).toUtf8();
    QByteArray body;
    return control(path.constData(), QByteArray(), &body) ? QJsonDocument::fromJson(body).array() : QJsonArray();
}

QJsonArray LoopbackServer::backups() const
{
    QByteArray body;
    return control("/_ctl/backups", QByteArray(), &body) ? QJsonDocument::fromJson(body).array() : QJsonArray();
}

bool LoopbackServer::omitServerTime(bool omit)
{
    return controlObject("/_ctl/servertime", QJsonObject{{QStringLiteral("omit"), omit}});
}

bool LoopbackServer::snapshot()
{
    // With no reply pointer this is a POST, here with an empty JSON object as its body.
    return control("/_ctl/snapshot", "{}");
}

bool LoopbackServer::restore()
{
    return control("/_ctl/restore", "{}");
}

} // namespace kvtest
