/*
 * Drives DownloadManager against an HTTP server on the loopback interface and checks what reaches
 * the server, the receiver and the log. A test sends requests, lets the event loop run until
 * nothing is in flight, and then compares the recorded calls with the requests the server saw. A
 * reply goes to the map handler first and to the general handler only if the first declines, so
 * with the default receiver one reply leaves two records. Server and log capture live for the
 * whole run, while manager and receiver are new for each test, which is why server state and log
 * are reset around every test. Proxy parsing is tested directly, without a request.
 */
#include "downloadmanager.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "loopbackserver.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QLoggingCategory>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace vyk;
using kvtest::LoopbackServer;

namespace {

// What one handler call was given, copied while the handler runs, so that the checks made after
// the event loop has run need not touch the reply. Data replies have no tile position and leave
// rasterId, x, y and z at 0.
struct Call
{
    QString handler;
    QString attrName;
    int attrId = 0;
    int rasterId = 0;
    int x = 0, y = 0, z = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QUrl url;
    NetworkFailure failure = NetworkFailure::None;
};

// Records what the manager hands over and answers as configured.
class Receiver : public NetworkNotifications
{
public:
    bool mapHandles = false;
    QString user;
    QString password;
    QUrl credentialOrigin; // offer credentials only to this scheme/host/port
    QList<Call> calls;
    QList<QUrl> challengedUrls;
    QList<QPair<qint64, qint64>> progress;

    void authenticationRequired(QNetworkReply* reply, QString, int,
                                QAuthenticator* authenticator) override
    {
        // Recorded before the origin is compared, so challenges that get no credentials are listed
        // as well.
        challengedUrls.append(reply->url());
        const QUrl u = reply->url();
        // The port has to be part of the comparison: two loopback servers share scheme and host
        // and differ only there. Returning without setting anything leaves the authenticator
        // unanswered, and Qt then gives up on the authentication.
        if (u.scheme() != credentialOrigin.scheme() || u.host() != credentialOrigin.host()
            || u.port() != credentialOrigin.port())
            return;
        authenticator->setUser(user);
        authenticator->setPassword(password);
    }
    bool tiledImageReply(QNetworkReply* reply, QString attrName, int attrId, int rasterId,
                         int x, int y, int z) override
    {
        record(QStringLiteral("tiledImageReply"), reply, attrName, attrId, rasterId, x, y, z);
        return true;
    }
    bool dataReply(QNetworkReply* reply, QString attrName, int attrId) override
    {
        record(QStringLiteral("dataReply"), reply, attrName, attrId, 0, 0, 0, 0);
        return true;
    }
    // The returned value steers the manager: false passes the same reply on to tiledImageReply,
    // true ends the routing here.
    bool mapTiledImageReply(QNetworkReply* reply, QString attrName, int attrId, int rasterId,
                            int x, int y, int z) override
    {
        record(QStringLiteral("mapTiledImageReply"), reply, attrName, attrId, rasterId, x, y, z);
        return mapHandles;
    }
    bool mapDataReply(QNetworkReply* reply, QString attrName, int attrId) override
    {
        record(QStringLiteral("mapDataReply"), reply, attrName, attrId, 0, 0, 0, 0);
        return mapHandles;
    }
    void downloadProgress(qint64 received, qint64 total) override
    {
        progress.append({received, total});
    }

    QStringList handlers() const
    {
        QStringList l;
        for (const Call& c : calls)
            l << c.handler;
        return l;
    }

private:
    // Shared by all four handlers. It must be called from within the handler, while the reply is
    // valid.
    void record(const QString& handler, QNetworkReply* reply, const QString& attrName, int attrId,
                int rasterId, int x, int y, int z)
    {
        Call c;
        c.handler = handler;
        c.attrName = attrName;
        c.attrId = attrId;
        c.rasterId = rasterId;
        c.x = x;
        c.y = y;
        c.z = z;
        c.error = reply->error();
        // A reply that never got an HTTP status has no such attribute, and the conversion then
        // gives 0.
        c.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        c.url = reply->url();
        c.failure = networkFailureOf(reply);
        // When the map handler declines, this runs twice for one reply and the tests read the
        // second record, so replyBody must give the same bytes on a second call and not use them
        // up.
        c.body = replyBody(reply);
        calls.append(c);
    }
};

} // namespace

class TestDownloadManager : public QObject
{
    Q_OBJECT

private:
    // Every log line of the test run, to check what the manager writes.
    std::unique_ptr<LogCapture> m_log;
    LoopbackServer m_server;
    // The manager is given this pointer and calls it for every reply, so the receiver has to
    // outlive the manager.
    Receiver* m_receiver = nullptr;
    DownloadManager* m_manager = nullptr;

    // Waits until nothing is in flight in the given manager, or in m_manager when none is given,
    // and returns false on timeout.
    bool waitIdle(DownloadManager* manager = nullptr, int timeoutMs = 15000)
    {
        DownloadManager* m = manager ? manager : m_manager;
        // Needed before the spy is made: if the last reply has already ended, its signal is in the
        // past, and the spy would wait the full time and report a failure.
        if (m->inFlightCount() == 0)
            return true;
        QSignalSpy spy(m, &DownloadManager::downloadQueueIsEmpty);
        return spy.wait(timeoutMs);
    }

private slots:
    void initTestCase()
    {
        m_log = std::make_unique<LogCapture>();
        // The lines of every request are debug lines of their own category, asked for here.
        QLoggingCategory::setFilterRules(QStringLiteral("kv.net.requests.debug=true"));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }
    void cleanupTestCase()
    {
        // Filter rules apply to the whole process, so the one set in initTestCase is taken back
        // here.
        QLoggingCategory::setFilterRules(QString());
        m_server.stop();
        m_log.reset();
    }

    // One line a tile would drown the log: unless asked for, a request that succeeds writes
    // nothing, and only a failure is told.
    void requestLinesOnlyWhenAskedFor()
    {
        // Drops the rule of initTestCase for the two requests below. The first succeeds and must
        // stay silent, the second gets a 503 and must leave the one line found.
        QLoggingCategory::setFilterRules(QString());
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "t", 1);
        QVERIFY(waitIdle());
        QVERIFY(m_server.fail("/missing", LoopbackServer::FailStatus, 503));
        m_manager->sendRequest(m_server.url("/missing"), VerbGet, KindPlain, "t", 2);
        QVERIFY(waitIdle());
        // Put back before the log is examined, because a failing check returns from the function
        // at once and the later tests count on these lines.
        QLoggingCategory::setFilterRules(QStringLiteral("kv.net.requests.debug=true"));
        const QStringList lines = m_log->lines().filter(QStringLiteral("Download of"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("/missing failed: ")), qPrintable(lines.first()));
    }
    // Runs before every test. The log and the server's request list outlive a test, so they are
    // emptied here and the counts in a test cover its own requests only.
    void init()
    {
        m_log->clear();
        QVERIFY(m_server.clearRequests());
        m_receiver = new Receiver;
        m_manager = new DownloadManager(nullptr, m_receiver);
    }
    void cleanup()
    {
        // The manager goes first, since it still holds the receiver's pointer and may have replies
        // pending. Both pointers are set to null so that a test which has deleted the manager
        // itself can share this code.
        delete m_manager;
        m_manager = nullptr;
        delete m_receiver;
        m_receiver = nullptr;
        // Stalled answers and required credentials belong to the server, which is kept, so without
        // these two calls one test's settings would reach the next.
        m_server.releaseStalled();
        m_server.requireCredentials(QString(), QString());
    }

    // The handlers column gives the expected calls in order. A map handler that returns true cuts
    // the list to one entry, and a reply with an HTTP error takes the same route as a good one.
    void repliesAreRoutedByKindWithTheirAttributes_data()
    {
        QTest::addColumn<bool>("mapHandles");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("handlers");

        const QStringList plainBoth{"mapDataReply", "dataReply"};
        const QStringList tileBoth{"mapTiledImageReply", "tiledImageReply"};
        QTest::newRow("plain, map declines") << false << int(KindPlain) << "/hello" << plainBoth;
        QTest::newRow("plain, map takes it") << true << int(KindPlain) << "/hello"
                                             << QStringList{"mapDataReply"};
        QTest::newRow("tile, map declines") << false << int(KindTiledImage) << "/3/2/1.png"
                                            << tileBoth;
        QTest::newRow("tile, map takes it") << true << int(KindTiledImage) << "/3/2/1.png"
                                            << QStringList{"mapTiledImageReply"};
        QTest::newRow("failed tile still routed") << false << int(KindTiledImage) << "/3/9/1.png"
                                                  << tileBoth;
        QTest::newRow("failed plain still routed") << false << int(KindPlain) << "/missing"
                                                   << plainBoth;
    }
    void repliesAreRoutedByKindWithTheirAttributes()
    {
        QFETCH(bool, mapHandles);
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QStringList, handlers);

        m_receiver->mapHandles = mapHandles;
        // The numbers after the name are id 42, raster 7, x 2, y 1 and z 3. The tile path puts
        // them in another order, zoom first: /3/2/1.png. All five differ, so a swapped pair would
        // be noticed.
        m_manager->sendRequest(m_server.url(path), VerbGet, RequestKind(kind),
                               QStringLiteral("osm"), 42, 7, 2, 1, 3);
        QVERIFY(waitIdle());

        QCOMPARE(m_receiver->handlers(), handlers);
        // The expected outcome is read off the path: of the rows above, only /3/9/1.png contains a
        // 9, and it and /missing are the two that must end with a 404.
        const bool ok = !path.contains(QLatin1String("9")) && path != QLatin1String("/missing");
        for (const Call& c : qAsConst(m_receiver->calls)) {
            QCOMPARE(c.attrName, QStringLiteral("osm"));
            QCOMPARE(c.attrId, 42);
            // The data handlers record zeros for these fields, so they can be compared for tiles
            // only.
            if (kind == KindTiledImage) {
                QCOMPARE(c.rasterId, 7);
                QCOMPARE(QList<int>({c.x, c.y, c.z}), QList<int>({2, 1, 3}));
            }
            QCOMPARE(c.error == QNetworkReply::NoError, ok);
            QCOMPARE(c.status, ok ? 200 : 404);
        }

        const auto seen = m_server.requestsTo(path);
        QCOMPARE(seen.size(), 1);
        // Tile requests carry a fixed User-Agent that plain requests must not get. A change to the
        // header has to keep the two kinds apart.
        if (kind == KindTiledImage)
            QCOMPARE(seen.first().header("User-Agent"), QStringLiteral("curl/7.58.0"));
        else
            QVERIFY(seen.first().header("User-Agent") != QLatin1String("curl/7.58.0"));
    }

    void replyWithoutAttributesIsRoutedAsPlainWithEmptyTag()
    {
        // The reply comes from another network manager, so it has none of the attributes that
        // sendRequest sets. Handing it over must fall back to the plain route, an empty name and
        // id 0.
        QNetworkAccessManager other;
        QNetworkReply* reply = other.get(QNetworkRequest(m_server.url("/hello")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));

        // Created before the call, because the signal is emitted while downloadFinished runs. No
        // event loop follows that could deliver it later.
        QSignalSpy empty(m_manager, &DownloadManager::downloadQueueIsEmpty);
        m_manager->downloadFinished(reply);
        QCOMPARE(m_receiver->handlers(), QStringList({"mapDataReply", "dataReply"}));
        QCOMPARE(m_receiver->calls.at(1).attrName, QString());
        QCOMPARE(m_receiver->calls.at(1).attrId, 0);
        // The signal fires although this reply was never in the in-flight list: what counts is
        // that the list is empty once the reply has been dealt with.
        QCOMPARE(empty.count(), 1);
    }

    void verbsAndBodiesReachTheServer_data()
    {
        QTest::addColumn<bool>("withBody");
        QTest::addColumn<int>("verb");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("serverBody");
        QTest::addColumn<QString>("serverType");

        // Columns from serverBody on tell what the server must see. GET and DELETE drop the body
        // they are given, but the content type still goes out, and an empty content type becomes
        // application/octet-stream.
        const QByteArray body = "{\"code\":\"N1\"}";
        QTest::newRow("get") << false << int(VerbGet) << "" << "GET" << QByteArray() << "";
        QTest::newRow("post empty") << false << int(VerbPost) << "" << "POST" << QByteArray() << "";
        QTest::newRow("put empty") << false << int(VerbPut) << "" << "PUT" << QByteArray() << "";
        QTest::newRow("head") << false << int(VerbHead) << "" << "HEAD" << QByteArray() << "";
        QTest::newRow("delete") << false << int(VerbDelete) << "" << "DELETE" << QByteArray() << "";
        QTest::newRow("post json") << true << int(VerbPost) << "application/json" << "POST" << body
                                   << "application/json";
        QTest::newRow("put default type") << true << int(VerbPut) << "" << "PUT" << body
                                          << "application/octet-stream";
        QTest::newRow("get ignores body") << true << int(VerbGet) << "text/plain" << "GET"
                                          << QByteArray() << "text/plain";
        QTest::newRow("delete ignores body") << true << int(VerbDelete) << "" << "DELETE"
                                             << QByteArray() << "application/octet-stream";
    }
    void verbsAndBodiesReachTheServer()
    {
        QFETCH(bool, withBody);
        QFETCH(int, verb);
        QFETCH(QString, contentType);
        QFETCH(QString, method);
        QFETCH(QByteArray, serverBody);
        QFETCH(QString, serverType);

        if (withBody)
            m_manager->sendRequestWithBody(m_server.url("/echo"), eDownloadVerb(verb), KindPlain,
                                           QStringLiteral("setUser"), 1, "{\"code\":\"N1\"}",
                                           contentType);
        else
            m_manager->sendRequest(m_server.url("/echo"), eDownloadVerb(verb), KindPlain,
                                   QStringLiteral("getUsers"), 1);
        // The request counts as in flight as soon as it is sent, before the event loop has run.
        QCOMPARE(m_manager->inFlightCount(), 1);
        QVERIFY(waitIdle());

        const auto seen = m_server.requestsTo("/echo");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().method, method);
        QCOMPARE(seen.first().body, serverBody);
        // Compared only for the rows with a body, as the manager is given no content type for the
        // others.
        if (withBody)
            QCOMPARE(seen.first().header("Content-Type"), serverType);
        // One reply, two records: the map handler declines by default and dataReply follows.
        QCOMPARE(m_receiver->calls.size(), 2);
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::NoError);
    }

    void unknownVerbIssuesNothing()
    {
        QSignalSpy empty(m_manager, &DownloadManager::downloadQueueIsEmpty);
        // Values outside the verbs must be turned down by both send methods. Nothing may enter the
        // in-flight list, or the list would never become empty again.
        m_manager->sendRequest(m_server.url("/echo"), eDownloadVerb(9), KindPlain, "x", 1);
        m_manager->sendRequestWithBody(m_server.url("/echo"), eDownloadVerb(-1), KindPlain, "x", 1,
                                       "b", QString());
        QCOMPARE(m_manager->inFlightCount(), 0);
        // A real request afterwards is the only one the server sees.
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "x", 1);
        QVERIFY(waitIdle());
        QCOMPARE(m_server.requests().size(), 1);
        // The only signal belongs to the real request, so a rejected verb does not report an empty
        // queue either.
        QCOMPARE(empty.count(), 1);
    }

    void logLineTellsOutcomeWithoutQuery_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("loggedPath");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<int>("serverHits");

        // Every row has a key in its query, which must not reach the log. A 304 counts as a
        // success, although its status is not 200.
        QTest::newRow("200") << "/hello?key=SECRETKEY" << "/hello" << "succeded" << 200 << 1;
        QTest::newRow("304") << "/notmodified?key=SECRETKEY" << "/notmodified" << "succeded" << 304
                             << 1;
        // Qt follows these by itself, so the log names the final address and status. The server
        // sees two paths, for code 302 first /redirect/302 and then /hello, hence 2 in the last
        // column.
        for (int code : {301, 302, 303, 307, 308})
            QTest::addRow("%d followed", code)
                << QStringLiteral("/redirect/%1?to=/hello&key=SECRETKEY").arg(code) << "/hello"
                << "succeded" << 200 << 2;
        QTest::newRow("500") << "/status/500?key=SECRETKEY" << "/status/500" << "failed: " << 500
                             << 1;
    }
    void logLineTellsOutcomeWithoutQuery()
    {
        QFETCH(QString, path);
        QFETCH(QString, loggedPath);
        QFETCH(QString, outcome);
        QFETCH(int, finalStatus);
        QFETCH(int, serverHits);

        m_manager->sendRequest(m_server.url(path), VerbGet, KindPlain, "t", 1);
        QVERIFY(waitIdle());

        // For the 500 row this gives the base address, then "/status/500 failed: ". The error text
        // after it is left open, which is why the line is compared by its start.
        const QString expected =
            QStringLiteral("Download of %1%2 %3").arg(m_server.baseUrl(), loggedPath, outcome);
        const QStringList lines = m_log->lines().filter(QStringLiteral("Download of"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
        // Searches every captured line, not just the one filtered above, so a key written by any
        // other message fails the test too.
        QVERIFY(!m_log->lines().join('\n').contains(QLatin1String("SECRETKEY")));
        QCOMPARE(m_receiver->calls.last().status, finalStatus);
        // Distinct paths: Qt may resend a request once when a kept-alive connection closes
        // under it, which a loaded machine occasionally shows.
        QSet<QString> paths;
        for (const auto& r : m_server.requests())
            paths.insert(r.path);
        QCOMPARE(paths.size(), serverHits);
    }

    void unfollowedRedirectIsLoggedAsRedirected_data()
    {
        QTest::addColumn<int>("code");
        for (int code : {301, 302, 303, 305, 307, 308})
            QTest::addRow("%d", code) << code;
    }
    void unfollowedRedirectIsLoggedAsRedirected()
    {
        // Qt follows every redirect kind it is given (and fails a 305 without a Location), so
        // a final redirect status only arrives from a reply that did not follow it.
        QFETCH(int, code);
        QNetworkAccessManager other;
        QNetworkRequest request(m_server.url(QStringLiteral("/redirect/%1?key=SECRETKEY").arg(code)));
        // With the manual policy Qt ends the reply at the redirect itself, so the 3xx status is
        // still there when the reply is handed to the manager.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = other.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        m_manager->downloadFinished(reply);
        const QStringList lines = m_log->lines().filter(QStringLiteral("Download of"));
        QCOMPARE(lines.size(), 1);
        // Compared as a whole, unlike the other outcomes: no error text may follow, and the query
        // must be gone here as well.
        QCOMPARE(lines.first(), QStringLiteral("Download of %1/redirect/%2 was redirected")
                                    .arg(m_server.baseUrl())
                                    .arg(code));
        QCOMPARE(m_receiver->calls.last().status, code);
    }

    void redirectKeepsAttributesAndSeeOtherTurnsPostIntoGet()
    {
        m_manager->sendRequestWithBody(m_server.url("/redirect/303?to=/echo"), VerbPost,
                                       KindPlain, "dologin", 9, "payload", "text/plain");
        QVERIFY(waitIdle());
        // By path: under load the network stack may send a request again on a fresh
        // connection, which the server then logs twice.
        const auto posted = m_server.requestsTo(QStringLiteral("/redirect/303"));
        const auto followed = m_server.requestsTo(QStringLiteral("/echo"));
        QVERIFY(!posted.isEmpty());
        QVERIFY(!followed.isEmpty());
        for (const auto& r : posted)
            QCOMPARE(r.method, QStringLiteral("POST"));
        for (const auto& r : followed)
            QCOMPARE(r.method, QStringLiteral("GET"));
        // Qt follows the redirect within one reply object, so the name and id set on the first
        // request are still there at the end, while url() has moved on to the target.
        QCOMPARE(m_receiver->calls.last().attrName, QStringLiteral("dologin"));
        QCOMPARE(m_receiver->calls.last().attrId, 9);
        QCOMPARE(m_receiver->calls.last().url, m_server.url("/echo"));
    }

    void credentialsAreOfferedThreeTimesThenTheReplyFails()
    {
        QVERIFY(m_server.requireCredentials("api", "right"));
        m_receiver->credentialOrigin = m_server.url("/");
        m_receiver->user = QStringLiteral("api");
        m_receiver->password = QStringLiteral("wrong");

        m_manager->sendRequest(m_server.url("/auth/users"), VerbGet, KindPlain, "getUsers", 1);
        QVERIFY(waitIdle());
        // The receiver answers each challenge with the same wrong password. The manager has to
        // stop asking after the third, or the exchange would go on without end.
        QCOMPARE(m_receiver->challengedUrls.size(), 3);
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::AuthenticationRequiredError);
        // The first try goes without credentials, then one try per offer.
        QCOMPARE(m_server.requestsTo("/auth/users").size(), 4);
    }

    void newRequestGetsFreshOffersAfterAFailedOne()
    {
        // A wrong password typed once must not lock the next login out.
        QVERIFY(m_server.requireCredentials("api", "right"));
        m_receiver->credentialOrigin = m_server.url("/");
        m_receiver->user = QStringLiteral("api");
        m_receiver->password = QStringLiteral("wrong");
        m_manager->sendRequest(m_server.url("/auth/login"), VerbGet, KindPlain, "dologin", 1);
        QVERIFY(waitIdle());
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::AuthenticationRequiredError);

        // Same address and same manager as the failed attempt, so a count of offers kept per
        // address or per manager would already be used up here.
        m_receiver->password = QStringLiteral("right");
        // Emptied so that the check below speaks of the second request alone.
        m_receiver->challengedUrls.clear();
        m_manager->sendRequest(m_server.url("/auth/login"), VerbGet, KindPlain, "dologin", 2);
        QVERIFY(waitIdle());
        QVERIFY(!m_receiver->challengedUrls.isEmpty());
        // Id 2 shows that the last record is the second request's, not a late one of the first.
        QCOMPARE(m_receiver->calls.last().attrId, 2);
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::NoError);
    }

    void rightCredentialsAreSentAndAccepted()
    {
        QVERIFY(m_server.requireCredentials("api", "right"));
        m_receiver->credentialOrigin = m_server.url("/");
        m_receiver->user = QStringLiteral("api");
        m_receiver->password = QStringLiteral("right");

        m_manager->sendRequest(m_server.url("/auth/login"), VerbGet, KindPlain, "dologin", 1);
        QVERIFY(waitIdle());
        // A single challenge is enough when the first offer is right.
        QCOMPARE(m_receiver->challengedUrls.size(), 1);
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::NoError);
        QCOMPARE(m_receiver->calls.last().body, QByteArray("authorised\n"));
        const auto seen = m_server.requestsTo("/auth/login");
        // The last request is the one to look at, because the first goes out bare and only its 401
        // brings the credentials. Basic authentication sends the user, a colon and the password in
        // Base64.
        QCOMPARE(seen.last().header("Authorization"),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("api:right").toBase64()));
    }

    void challengeAfterRedirectNamesTheHostThatAsks()
    {
        // The receiver trusts only the first server; a redirect to another origin must show
        // that origin in the challenge so that no credentials leave for it.
        LoopbackServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        QVERIFY(other.requireCredentials("api", "right"));
        m_receiver->credentialOrigin = m_server.url("/");
        m_receiver->user = QStringLiteral("api");
        m_receiver->password = QStringLiteral("right");

        // The address of the second server is percent-encoded below because it is a value inside
        // the first one's query, where its own reserved characters could be misread.
        const QString target = other.baseUrl() + QStringLiteral("/auth/steal");
        m_manager->sendRequest(
            m_server.url(QStringLiteral("/redirect/302?to=") + QUrl::toPercentEncoding(target)),
            VerbGet, KindPlain, "getUsers", 1);
        QVERIFY(waitIdle());

        QVERIFY(!m_receiver->challengedUrls.isEmpty());
        // Every challenge must carry the port of the second server. If the manager passed on the
        // address first asked for, the receiver would take the origin for its own and hand over
        // the account.
        for (const QUrl& u : qAsConst(m_receiver->challengedUrls))
            QCOMPARE(u.port(), other.port());
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::AuthenticationRequiredError);
        const auto seen = other.requestsTo("/auth/steal");
        QVERIFY(!seen.isEmpty());
        // Qt retries with an empty user and password ("Basic Og=="); the account never goes.
        for (const auto& r : seen) {
            // Drops the six characters of "Basic " and decodes the rest, since neither the user
            // nor the password could be recognised in its Base64 form. A request without the
            // header gives an empty array and passes.
            const QByteArray sent = QByteArray::fromBase64(
                r.header("Authorization").mid(6).toLatin1());
            QVERIFY2(!sent.contains("api") && !sent.contains("right"), sent.constData());
        }
    }

    void progressIsReportedForTheNextPlainRequestOnly()
    {
        // Arms the tracking for one request: the next one made by sendRequest uses it up.
        m_manager->setTrackNextProgress(true);
        // A request with a body in between neither reports nor uses up the flag.
        m_manager->sendRequestWithBody(m_server.url("/echo"), VerbPost, KindPlain, "setUser", 1,
                                       QByteArray(100000, 'x'), "text/plain");
        QVERIFY(waitIdle());
        QVERIFY(m_receiver->progress.isEmpty());

        const qint64 size = 300000;
        m_manager->sendRequest(m_server.url(QStringLiteral("/big?size=%1").arg(size)), VerbGet,
                               KindPlain, "getUpdate", 1);
        QVERIFY(waitIdle());
        QVERIFY(!m_receiver->progress.isEmpty());
        // The final report has everything received, here 300000 of 300000.
        QCOMPARE(m_receiver->progress.last(), qMakePair(size, size));
        // The server states the length up front, so the total must be right from the first report
        // on, not just at the end.
        for (const auto& p : qAsConst(m_receiver->progress))
            QCOMPARE(p.second, size);

        // The flag is spent by now, so the count must not grow during the next download.
        const int reports = m_receiver->progress.size();
        m_manager->sendRequest(m_server.url("/big?size=1000"), VerbGet, KindPlain, "getUpdate", 2);
        QVERIFY(waitIdle());
        QCOMPARE(m_receiver->progress.size(), reports);
    }

    void queueEmptySignalFiresEachTimeTheLastReplyEnds()
    {
        QSignalSpy empty(m_manager, &DownloadManager::downloadQueueIsEmpty);
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "a", 1);
        // Sent before the event loop runs again, so the first reply cannot end while it is alone
        // in the list. That makes two requests give exactly one signal.
        m_manager->sendRequest(m_server.url("/1/0/0.png"), VerbGet, KindTiledImage, "b", 2, 1, 0,
                               0, 1);
        QCOMPARE(m_manager->inFlightCount(), 2);
        QVERIFY(waitIdle());
        QCOMPARE(empty.count(), 1);
        // Two replies, each recorded by its map handler and then by its general handler.
        QCOMPARE(m_receiver->calls.size(), 4);

        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "c", 3);
        QVERIFY(waitIdle());
        QCOMPARE(empty.count(), 2);
    }

    void serverFailuresReachTheReceiverAsFailedReplies_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::newRow("status 503") << int(LoopbackServer::FailStatus)
                                    << int(QNetworkReply::ServiceUnavailableError) << 503;
        // The status line has already arrived when the connection breaks, so the status is 200
        // although the reply failed. A handler must therefore look at the error and not at the
        // status alone.
        QTest::newRow("dropped connection") << int(LoopbackServer::FailDrop)
                                            << int(QNetworkReply::RemoteHostClosedError) << 200;
    }
    void serverFailuresReachTheReceiverAsFailedReplies()
    {
        QFETCH(int, mode);
        QFETCH(int, error);
        QFETCH(int, status);
        QVERIFY(m_server.fail("/2/1/1.png", LoopbackServer::FailMode(mode), 503));
        // The tile position follows the path /2/1/1.png: after id 5 come raster 1, x 1, y 1 and z
        // 2.
        m_manager->sendRequest(m_server.url("/2/1/1.png"), VerbGet, KindTiledImage, "osm", 5, 1,
                               1, 1, 2);
        QVERIFY(waitIdle());
        QCOMPARE(m_receiver->handlers(), QStringList({"mapTiledImageReply", "tiledImageReply"}));
        const Call& c = m_receiver->calls.last();
        QCOMPARE(int(c.error), error);
        QCOMPARE(c.status, status);
        QCOMPARE(c.attrId, 5);
        QCOMPARE(QList<int>({c.rasterId, c.x, c.y, c.z}), QList<int>({1, 1, 1, 2}));
        QVERIFY(m_log->lines().filter(QStringLiteral("Download of")).first().contains(QLatin1String("failed: ")));
    }

    // A reply beyond the bound fails as too large instead of growing memory: refused from its
    // stated length, or aborted once what arrived would pass the bound; one at the bound passes.
    void replyLargerThanTheBoundFails_data()
    {
        QTest::addColumn<QString>("path");
        // The size is filled in by the test, which asks once for the bound itself and once for 64
        // times as much.
        QTest::newRow("with a length") << "/big?size=%1";
        QTest::newRow("without a length") << "/big?chunked=1&size=%1";
    }
    void replyLargerThanTheBoundFails()
    {
        QFETCH(QString, path);
        // 1 MiB, or 1048576 bytes, the number the log line below has to show. The oversized reply
        // is 67108864 bytes.
        constexpr qint64 bound = 1024 * 1024;
        // Checked before the bound is changed, so it shows the limit that a new manager starts
        // with.
        QCOMPARE(m_manager->maxReplyBytes(), DownloadManager::kDefaultMaxReplyBytes);
        m_manager->setMaxReplyBytes(bound);
        m_manager->sendRequest(m_server.url(path.arg(bound)), VerbGet, KindPlain, "fits", 1);
        QVERIFY(waitIdle());
        m_manager->sendRequest(m_server.url(path.arg(64 * bound)), VerbGet, KindPlain, "big", 2);
        QVERIFY(waitIdle());
        QCOMPARE(m_receiver->calls.size(), 4);
        // The records come in pairs, one from each handler, so 1 and 3 are what dataReply got for
        // the two requests.
        const Call& fits = m_receiver->calls.at(1);
        QCOMPARE(fits.error, QNetworkReply::NoError);
        QCOMPARE(fits.failure, NetworkFailure::None);
        QCOMPARE(fits.body.size(), bound);
        const Call& big = m_receiver->calls.at(3);
        QCOMPARE(big.attrName, QStringLiteral("big"));
        QVERIFY(big.error != QNetworkReply::NoError);
        QCOMPARE(big.failure, NetworkFailure::TooLarge);
        // The part that did arrive before the abort must not be handed on as if it were the whole
        // answer.
        QVERIFY(big.body.isEmpty());
        QVERIFY(!m_log->lines().filter(QStringLiteral("reply larger than 1048576 bytes")).isEmpty());
        QVERIFY(networkFailureText(big.failure, "http://127.0.0.1:8", bound).contains(QLatin1String("1 MiB")));
    }

    // A stalled request without a transfer limit stays in flight until released: the
    // other request's answer is known to arrive while it waits, whatever the machine's load.
    // A stalled request with a limit ends as cancelled.
    void stalledRequestTimesOutWithoutHoldingOthers()
    {
        // Looks only at the general handlers, which come second, so a match means the reply has
        // passed through the whole routing. Name and error must both fit, as a timed-out request
        // also leaves records.
        const auto answered = [this](const QString& attrName, QNetworkReply::NetworkError error) {
            for (const Call& c : qAsConst(m_receiver->calls)) {
                if (c.handler == QLatin1String("tiledImageReply") || c.handler == QLatin1String("dataReply")) {
                    if (c.attrName == attrName && c.error == error)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(m_server.fail("/0/0/0.png", LoopbackServer::FailStall));
        m_manager->sendRequest(m_server.url("/0/0/0.png"), VerbGet, KindTiledImage, "held", 1, 1, 0, 0, 0);
        // Makes sure the server is holding the first request before the second is sent. Otherwise
        // the second could be answered without ever having had a stalled one beside it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/0/0/0.png").size(), 1, 15000);
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "hello", 2);
        QTRY_VERIFY_WITH_TIMEOUT(answered("hello", QNetworkReply::NoError), 15000);
        QCOMPARE(m_manager->inFlightCount(), 1); // "held" still waits

        // Takes effect for requests sent from now on. The one named "held" is already under way
        // without a limit, so it is still the one in flight after "osm" has been cancelled.
        m_manager->setTransferTimeout(400);
        QVERIFY(m_server.fail("/1/1/1.png", LoopbackServer::FailStall));
        m_manager->sendRequest(m_server.url("/1/1/1.png"), VerbGet, KindTiledImage, "osm", 3, 1, 1, 1, 1);
        QTRY_VERIFY_WITH_TIMEOUT(answered("osm", QNetworkReply::OperationCanceledError), 15000);
        QCOMPARE(m_manager->inFlightCount(), 1);
        QVERIFY(!answered("held", QNetworkReply::NoError));

        QVERIFY(m_server.releaseStalled());
        // With the stall lifted, the held request ends normally, which shows that waiting so long
        // has not damaged it.
        QVERIFY(waitIdle());
        QVERIFY(answered("held", QNetworkReply::NoError));
    }

    // A handler that throws is logged; its reply leaves the in-flight list all the same.
    void throwingHandlerLeavesNothingInFlight_data()
    {
        QTest::addColumn<bool>("tile");
        QTest::newRow("data reply") << false;
        QTest::newRow("tile reply") << true;
    }
    void throwingHandlerLeavesNothingInFlight()
    {
        QFETCH(bool, tile);
        // Throws in the second handler for plain requests and in the first one for tiles, so both
        // places in the routing are covered. The base method is called first, so the call is on
        // record before the exception leaves.
        struct ThrowingReceiver : Receiver
        {
            bool dataReply(QNetworkReply* reply, QString attrName, int attrId) override
            {
                Receiver::dataReply(reply, attrName, attrId);
                throw std::runtime_error("data handler");
            }
            bool mapTiledImageReply(QNetworkReply* reply, QString attrName, int attrId, int rasterId, int x,
                                    int y, int z) override
            {
                Receiver::mapTiledImageReply(reply, attrName, attrId, rasterId, x, y, z);
                throw std::runtime_error("tile handler");
            }
        } receiver;
        // The shared manager is bound to the shared receiver, so this test needs its own. Declared
        // after the receiver, it is destroyed before it.
        DownloadManager manager(nullptr, &receiver);
        for (int i = 0; i < 2; ++i) {
            if (tile)
                manager.sendRequest(m_server.url("/2/1/1.png"), VerbGet, KindTiledImage, "osm", i, 1, 1, 1, 2);
            else
                manager.sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "hello", i);
        }
        QVERIFY(waitIdle(&manager));
        QCOMPARE(manager.inFlightCount(), 0);
        // Two tile requests stop at the map handler and leave 2 records. Two plain ones pass a
        // declining map handler before they throw, which makes 4.
        QCOMPARE(receiver.calls.size(), tile ? 2 : 4); // a throwing first handler skips the second
        QCOMPARE(m_log->lines().filter(QStringLiteral("Handler of")).size(), 2);
        // The text of the exception has to be in the log line, once for each request.
        QVERIFY(m_log->lines().filter(tile ? "tile handler" : "data handler").size() == 2);
    }

    void destroyingTheManagerDropsPendingRepliesSilently()
    {
        QVERIFY(m_server.fail("/hello", LoopbackServer::FailStall));
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "x", 1);
        // The request has to have reached the server before the manager is deleted. If it were
        // dropped earlier, there would be no answer on its way that could come through.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/hello").size(), 1, 15000);
        delete m_manager;
        // Set at once, so that cleanup does not delete the manager a second time if the next check
        // fails and returns.
        m_manager = nullptr;
        QVERIFY(m_server.releaseStalled());
        // A reply of the deleted manager that still got through would arrive before the
        // answer to a request sent after the release.
        m_manager = new DownloadManager(nullptr, m_receiver);
        m_manager->sendRequest(m_server.url("/hello"), VerbGet, KindPlain, "after", 2);
        QVERIFY(waitIdle());
        QVERIFY(!m_receiver->calls.isEmpty());
        for (const Call& c : qAsConst(m_receiver->calls))
            QCOMPARE(c.attrName, QStringLiteral("after"));
    }

    // Queued requests are counted apart from those in flight and send nothing until started. No
    // event loop runs before waitIdle, so no reply can end and the counts in between are exact: 0
    // in flight, then 2 with 1 queued, then 3.
    void deferredQueueIssuesTwoThenOneAtATime()
    {
        for (int i = 0; i < 3; ++i)
            m_manager->enqueueRequest(m_server.url(QStringLiteral("/2/%1/0.png").arg(i)), VerbGet,
                                      KindTiledImage, "osm", i + 1, 3, i, 0, 2);
        QCOMPARE(m_manager->inFlightCount(), 0);
        m_manager->startQueuedRequests();
        QCOMPARE(m_manager->inFlightCount(), 2);
        QCOMPARE(m_manager->queuedCount(), 1);
        m_manager->startNextRequest();
        QCOMPARE(m_manager->queuedCount(), 0);
        m_manager->startNextRequest(); // empty queue: nothing
        QCOMPARE(m_manager->inFlightCount(), 3);
        QVERIFY(waitIdle());
        // Collected as a set because replies may arrive in any order.
        QSet<int> ids;
        for (const Call& c : qAsConst(m_receiver->calls))
            if (c.handler == QLatin1String("tiledImageReply")) {
                ids.insert(c.attrId);
                // Request i was queued with id i + 1 and column i, so id 3 must come back with x
                // 2. This shows that the attributes stay with their own request while it waits in
                // the queue.
                QCOMPARE(c.x, c.attrId - 1);
                QCOMPARE(c.rasterId, 3);
            }
        QCOMPARE(ids, QSet<int>({1, 2, 3}));
    }

    void proxySettingsParse_data()
    {
        QTest::addColumn<QVariant>("enable");
        QTest::addColumn<QVariant>("server");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("host");
        QTest::addColumn<uint>("port");

        // The name of the entry is matched whatever its case.
        QTest::newRow("HTTP=H:3128") << QVariant(1) << QVariant("HTTP=H:3128") << true << "H"
                                     << 3128u;
        // Entries are separated by semicolons and the http one is picked wherever it stands: the
        // ftp host F and port 21 must not be returned.
        QTest::newRow("ftp then http") << QVariant(1) << QVariant("ftp=F:21;http=H:80") << true
                                       << "H" << 80u;
        // A host without a port counts as no proxy, while a port that is not a number, in the last
        // row, still counts as found and gives 0.
        QTest::newRow("no port") << QVariant(1) << QVariant("http=H") << false << "" << 0u;
        QTest::newRow("disabled") << QVariant(0) << QVariant("http=H:80") << false << "" << 0u;
        QTest::newRow("enable missing") << QVariant() << QVariant("http=H:80") << false << "" << 0u;
        QTest::newRow("server missing") << QVariant(1) << QVariant() << false << "" << 0u;
        QTest::newRow("one host for all") << QVariant(1) << QVariant("H:8080") << false << "" << 0u;
        QTest::newRow("no http entry") << QVariant(1) << QVariant("https=S:443;ftp=F:21") << false
                                       << "" << 0u;
        // Empty pieces between separators are skipped, at the entry level as well as inside the
        // entry, so "::H::81" still gives H and 81.
        QTest::newRow("empty parts") << QVariant(1) << QVariant(";;http=::H::81;") << true << "H"
                                     << 81u;
        QTest::newRow("port not a number") << QVariant(1) << QVariant("http=H:abc") << true << "H"
                                           << 0u;
    }
    void proxySettingsParse()
    {
        QFETCH(QVariant, enable);
        QFETCH(QVariant, server);
        QFETCH(bool, found);
        QFETCH(QString, host);
        QFETCH(uint, port);
        // These starting values appear in no row, so they show that the outputs are left alone
        // when no proxy is found.
        QString h = QStringLiteral("untouched");
        unsigned int p = 7;
        QCOMPARE(parseProxySettings(enable, server, h, p), found);
        QCOMPARE(h, found ? host : QStringLiteral("untouched"));
        QCOMPARE(p, found ? port : 7u);
    }

    void proxyComesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("httpsProxy");
        QTest::addColumn<QByteArray>("httpProxy");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("host");
        QTest::addColumn<uint>("port");

        // Both variables exist but are empty, which must mean the same as no proxy at all.
        QTest::newRow("none") << QByteArray() << QByteArray() << false << "" << 0u;
        QTest::newRow("http_proxy url") << QByteArray() << QByteArray("http://proxy.lan:3128/")
                                        << true << "proxy.lan" << 3128u;
        QTest::newRow("bare host:port") << QByteArray("proxy.lan:8080") << QByteArray() << true
                                        << "proxy.lan" << 8080u;
        // When both variables are set, https_proxy wins, so host and port come from a.lan and 1
        // and nothing is mixed in from the other.
        QTest::newRow("https_proxy first") << QByteArray("http://a.lan:1") << QByteArray("http://b.lan:2")
                                           << true << "a.lan" << 1u;
        QTest::newRow("user info ignored") << QByteArray("http://u:p@proxy.lan:3128")
                                           << QByteArray() << true << "proxy.lan" << 3128u;
        QTest::newRow("no port") << QByteArray("http://proxy.lan") << QByteArray() << false << ""
                                 << 0u;
        // A proxy of a kind other than HTTP is not taken, even though its host and port are
        // complete.
        QTest::newRow("socks") << QByteArray("socks5://proxy.lan:1080") << QByteArray() << false
                               << "" << 0u;
    }
    void proxyComesFromTheEnvironment()
    {
        QFETCH(QByteArray, httpsProxy);
        QFETCH(QByteArray, httpProxy);
        QFETCH(bool, found);
        QFETCH(QString, host);
        QFETCH(uint, port);

        // Both variables are written for every row, also when empty, so that a proxy set on the
        // machine running the test cannot change the result.
        qputenv("https_proxy", httpsProxy);
        qputenv("http_proxy", httpProxy);
        QString h;
        unsigned int p = 0;
        const bool result = readSystemProxy(h, p);
        // Cleared before the checks, because a failing one returns at once and the managers made
        // by later tests would then go through this proxy.
        qunsetenv("https_proxy");
        qunsetenv("http_proxy");
        QCOMPARE(result, found);
        if (found) {
            QCOMPARE(h, host);
            QCOMPARE(p, port);
        }
    }

    void untrustedCertificateFailsTheReply()
    {
        LoopbackServer tls;
        const QString data = QStringLiteral(KV_TRANSPORT_DATA_DIR);
        QVERIFY2(tls.start({"--tls-cert", data + "/selfsigned-cert.pem", "--tls-key",
                            data + "/selfsigned-key.pem"}),
                 qPrintable(tls.errorString()));
        // Guards the test itself: had the server come up without TLS, the certificate would never
        // be examined.
        QVERIFY(tls.baseUrl().startsWith(QLatin1String("https://")));
        m_manager->sendRequest(tls.url("/1/0/0.png?key=SECRETKEY"), VerbGet, KindTiledImage, "osm",
                               1, 1, 0, 0, 1);
        QVERIFY(waitIdle());

        QCOMPARE(m_receiver->handlers(), QStringList({"mapTiledImageReply", "tiledImageReply"}));
        // A failed handshake goes through the same two handlers as any other failed reply, and the
        // error is what tells it apart.
        QCOMPARE(m_receiver->calls.last().error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!m_log->lines().filter(QRegularExpression("^SSL error: .+")).isEmpty());
        QVERIFY(!m_log->lines().filter(QStringLiteral("Download of https://127.0.0.1")).first().contains("succeded"));
        QVERIFY(!m_log->lines().join('\n').contains(QLatin1String("SECRETKEY")));
        // The server must not have seen the request at all: the connection ends during the
        // handshake, before any HTTP data, and so before the query with the key, is sent.
        QVERIFY(tls.requestsTo("/1/0/0.png").isEmpty());
    }

    void managerSendsThroughTheConfiguredProxy()
    {
        // The loopback server plays the proxy: the request for a host that does not exist
        // arrives there in proxy form, so no name is ever looked up.
        qputenv("http_proxy", m_server.baseUrl().toLatin1());
        DownloadManager proxied(nullptr, m_receiver);
        // The variable is needed only while the manager is constructed. The request is sent after
        // it is gone and still has to go through the proxy, so the setting must have been read by
        // then.
        qunsetenv("http_proxy");
        proxied.sendRequest(QUrl("http://tiles.example.invalid/1/0/0.png?key=x"), VerbGet,
                            KindTiledImage, "osm", 1, 1, 0, 0, 1);
        QVERIFY(waitIdle(&proxied));
        const auto seen = m_server.requests();
        QCOMPARE(seen.size(), 1);
        // The connection goes to the loopback server, yet the Host header names the real target,
        // which is how a proxy learns where a request is meant to go.
        QCOMPARE(seen.first().header("Host"), QStringLiteral("tiles.example.invalid"));
    }
};

KV_TEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
