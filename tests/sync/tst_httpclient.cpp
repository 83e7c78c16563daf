#include <QtTest>

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "httpclient.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "loopbackserver.h"

using kvtest::LoopbackServer;

Q_DECLARE_METATYPE(vyk::NetworkFailure)

namespace {

pid_t currentThreadId()
{
    return pid_t(::syscall(SYS_gettid));
}

// True while the thread sleeps in a futex wait on an address inside the object: it is
// blocked on one of the object's locks. Read from the kernel's view of the thread.
bool waitsOnLockOf(pid_t thread, const void* object, size_t size)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readAll().split(' ');
    if (fields.size() < 2 || fields.at(0) != QByteArray::number(SYS_futex))
        return false;
    bool ok = false;
    const quintptr address = fields.at(1).mid(2).toULongLong(&ok, 16);
    const auto begin = reinterpret_cast<quintptr>(object);
    return ok && address >= begin && address < begin + size;
}

// A port on which nothing listens.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Passes one connection on to the port only after holding it for a while: the handshake of a
// device too loaded to load its certificates at once.
class SlowConnection
{
public:
    SlowConnection(int targetPort, int holdMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, targetPort, holdMs] { pass(targetPort, holdMs); });
    }
    ~SlowConnection()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    void pass(int targetPort, int holdMs)
    {
        pollfd waiting{m_listener, POLLIN, 0};
        while (!m_stop && ::poll(&waiting, 1, 100) == 0) {
        }
        const int client = m_stop ? -1 : ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(targetPort));
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[16384];
            for (bool open = true; open && !m_stop;) {
                if (::poll(ends, 2, 100) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
                    open = n > 0 && ::write(ends[1 - i].fd, buffer, size_t(n)) == n;
                }
            }
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QByteArray basic(const QByteArray& userColonPassword)
{
    return "Basic " + userColonPassword.toBase64();
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        HttpClient::globalInit();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void cleanupTestCase()
    {
        m_server.releaseStalled();
        m_server.stop();
        HttpClient::globalCleanup();
    }

    void init()
    {
        QVERIFY(m_server.clearRequests());
    }

    void statusOfRequest_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<vyk::NetworkFailure>("failure");
        using F = vyk::NetworkFailure;
        QTest::newRow("plain") << m_server.url("/hello").toString() << 200 << QStringList{"/hello"} << F::None;
        QTest::newRow("error status as it is") << m_server.url("/status/404").toString() << 404
                                               << QStringList{"/status/404"} << F::None;
        QTest::newRow("redirect chain gives the last status")
            << m_server.url("/redirect/302?to=/redirect/307%3Fto%3D/status/201").toString() << 201
            << QStringList{"/redirect/302", "/redirect/307", "/status/201"} << F::None;
        QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:%1/hello").arg(closedPort()) << 0
                                     << QStringList{} << F::Unreachable;
        QTest::newRow("no base yet") << QStringLiteral("/ver?sw=KVCOLL") << 0 << QStringList{} << F::Unreachable;
    }

    void statusOfRequest()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QStringList, paths);
        QFETCH(vyk::NetworkFailure, failure);
        HttpClient client;
        QString reply;
        vyk::NetworkFailure why = vyk::NetworkFailure::Other;
        QCOMPARE(client.get(url, nullptr, reply, QString(), QString(), &why), status);
        QCOMPARE(why, failure);
        QStringList seen;
        for (const auto& r : m_server.requests())
            seen << r.path;
        QCOMPARE(seen, paths);
    }

    void credentialsTravelAsLatin1AndAreForgottenWhenUserIsEmpty()
    {
        HttpClient client;
        QString reply;
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, "tivelAPI", QStringLiteral("più:x")), 200);
        QCOMPARE(client.get(m_server.url("/echo").toString(), nullptr, reply, QString(), QString()), 200);
        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).header("Authorization").toLatin1(), basic("tivelAPI:pi\xF9:x"));
        QVERIFY(!requests.at(1).headers.contains("authorization"));
    }

    void accentedLetterSplitAcrossChunks()
    {
        const QByteArray body = QStringLiteral("più più").toUtf8();
        QVERIFY(m_server.cannedReply("/hello", 200, body, 3)); // "pi\xC3" | "\xB9 p" | ...
        HttpClient client;
        QString reply;
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString()), 200);
        QCOMPARE(reply, QStringLiteral("più più"));
    }

    void latin1PasswordIsAcceptedByTheProjectServer()
    {
        LoopbackServer projectServer;
        QVERIFY2(projectServer.start({"--project-server", "--user", "tivelAPI", "--password", "però"}),
                 qPrintable(projectServer.errorString()));
        const QString url = projectServer.serviceBase() + "/ver?sw=KVCOLL";
        HttpClient client;
        QString reply;
        QCOMPARE(client.get(url, nullptr, reply, "tivelAPI", QStringLiteral("però")), 200);
        QVERIFY(reply.contains("ver_win"));
        QCOMPARE(client.get(url, nullptr, reply, "tivelAPI", QStringLiteral("pero")), 401);
    }

    void credentialsOutsideLatin1AreNotSent()
    {
        LogCapture log;
        HttpClient client;
        QString reply;
        const int status = client.get(m_server.url("/hello").toString(), nullptr, reply, "tivelAPI", QStringLiteral("5€"));
        const int userStatus = client.get(m_server.url("/hello").toString(), nullptr, reply, QStringLiteral("Łukasz"), "pw");
        QCOMPARE(status, 0);
        QCOMPARE(userStatus, 0);
        QVERIFY(m_server.requests().isEmpty());
        QCOMPARE(log.matching("outside Latin-1").size(), 2);
    }

    void postThenGetSendsNoBody()
    {
        HttpClient client;
        QString reply;
        QString type = "application/json";
        QCOMPARE(client.post(m_server.url("/echo").toString(), &type, "{\"a\":1}", reply, QString(), QString()), 200);
        QCOMPARE(reply, QStringLiteral("{\"a\":1}"));
        QCOMPARE(client.get(m_server.url("/echo").toString(), nullptr, reply, QString(), QString()), 200);
        QCOMPARE(reply, QString());
        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QStringLiteral("POST"));
        QCOMPARE(requests.at(1).method, QStringLiteral("GET"));
        QVERIFY(requests.at(1).body.isEmpty());
        QVERIFY(!requests.at(1).headers.contains("content-length") || requests.at(1).header("content-length") == "0");
    }

    void contentTypeReportsTheReplyType()
    {
        HttpClient client;
        QString reply;
        QString type = "application/json";
        QCOMPARE(client.get(m_server.url("/hello").toString(), &type, reply, QString(), QString()), 200);
        QCOMPARE(type, QStringLiteral("text/plain"));
        type = "application/json";
        QCOMPARE(client.get(m_server.url("/notmodified").toString(), &type, reply, QString(), QString()), 304);
        QCOMPARE(type, QStringLiteral("application/json"));
        QByteArray bytes = "old";
        QCOMPARE(client.getBinary(m_server.url("/big?size=300000").toString(), nullptr, bytes, QString(), QString()), 200);
        QCOMPARE(bytes.size(), 300000);
        QCOMPARE(bytes.left(3), QByteArray("abc"));
    }

    // A buffer with reserved room (a reply's, reused) keeps it and holds the next reply alone.
    void reusedBufferHoldsTheNextReplyAlone()
    {
        HttpClient client;
        QByteArray bytes;
        QCOMPARE(client.getBinary(m_server.url("/big?size=300000").toString(), nullptr, bytes, QString(), QString()), 200);
        QString hello;
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, hello, QString(), QString()), 200);
        bytes.reserve(bytes.capacity());
        const char* const room = bytes.constData();
        QCOMPARE(client.getBinary(m_server.url("/hello").toString(), nullptr, bytes, QString(), QString()), 200);
        QCOMPARE(bytes, hello.toUtf8());
        QCOMPARE(bytes.constData(), room);
    }

    void stalledTransferGivesZero()
    {
        QVERIFY(m_server.fail("/hello", LoopbackServer::FailStall));
        HttpClient client;
        client.setStallSeconds(2);
        QString reply;
        vyk::NetworkFailure failure = vyk::NetworkFailure::None;
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString(), &failure), 0);
        QCOMPARE(failure, vyk::NetworkFailure::TimedOut);
        QVERIFY(m_server.releaseStalled());
    }

    // A reply beyond the bound fails instead of growing memory: refused from its announced
    // length, or cut when it arrives without one.
    void replyLargerThanTheBoundFails_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("with a length") << "/big?size=%1";
        QTest::newRow("without a length") << "/big?chunked=1&size=%1";
    }
    void replyLargerThanTheBoundFails()
    {
        QFETCH(QString, path);
        HttpClient client;
        QCOMPARE(client.maxReplyBytes(), HttpClient::kDefaultMaxReplyBytes);
        client.setMaxReplyBytes(1024 * 1024);
        QByteArray bytes;
        QCOMPARE(client.getBinary(m_server.url(path.arg(1024 * 1024)).toString(), nullptr, bytes, QString(), QString()),
                 200);
        QCOMPARE(bytes.size(), 1024 * 1024);
        vyk::NetworkFailure failure = vyk::NetworkFailure::None;
        QCOMPARE(client.getBinary(m_server.url(path.arg(1024 * 1024 + 1)).toString(), nullptr, bytes, QString(), QString(),
                                  &failure),
                 0);
        QCOMPARE(failure, vyk::NetworkFailure::TooLarge);
        // Nothing of the cut reply is kept (nor converted to text) beside the bound it reached.
        QVERIFY(bytes.isEmpty());
        QVERIFY(bytes.capacity() == 0);
        QString reply = QStringLiteral("earlier");
        QCOMPARE(client.get(m_server.url(path.arg(3 * 1024 * 1024)).toString(), nullptr, reply, QString(), QString(),
                            &failure),
                 0);
        QCOMPARE(failure, vyk::NetworkFailure::TooLarge);
        QVERIFY(reply.isEmpty());
        // The handle serves the next request as before.
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString()), 200);
        QCOMPARE(reply, QStringLiteral("hello\n"));
    }

    // A server that drips just fast enough for the idle limit still ends at the deadline,
    // which grows with the bytes received: a reply that keeps coming at a fair pace finishes.
    void drippingReplyEndsAtTheDeadline()
    {
        const QByteArray body(100, 'x'); // one byte every 30 ms: about three seconds
        HttpClient client;
        QString reply;
        client.setDeadline(1, 1000000);
        QVERIFY(m_server.cannedReply("/hello", 200, body, 1, "text/plain"));
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString()), 0);
        client.setDeadline(1, 10);
        QVERIFY(m_server.cannedReply("/hello", 200, body, 1, "text/plain"));
        QCOMPARE(client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString()), 200);
        QCOMPARE(reply, QString::fromLatin1(body));
    }

    void selfSignedCertificateNeedsTheLocalBundle()
    {
        LoopbackServer tls;
        const QString data = QStringLiteral(KV_TLS_DATA_DIR);
        QVERIFY2(tls.start({"--tls-cert", data + "/selfsigned-cert.pem", "--tls-key", data + "/selfsigned-key.pem"}),
                 qPrintable(tls.errorString()));
        const QString bundle = HttpClient::caBundlePath();
        QVERIFY(!QFile::exists(bundle));
        QString reply;
        {
            HttpClient client;
            vyk::NetworkFailure failure = vyk::NetworkFailure::None;
            QCOMPARE(client.get(tls.url("/hello").toString(), nullptr, reply, QString(), QString(), &failure), 0);
            QCOMPARE(failure, vyk::NetworkFailure::Certificate);
        }
        QVERIFY(QDir().mkpath(QFileInfo(bundle).absolutePath()));
        QVERIFY(QFile::copy(data + "/selfsigned-cert.pem", bundle));
        {
            HttpClient client;
            QCOMPARE(client.get(tls.url("/hello").toString(), nullptr, reply, QString(), QString()), 200);
            QCOMPARE(reply, QStringLiteral("hello\n"));
        }
        QVERIFY(QFile::remove(bundle));
    }

    // A handshake slowed past a couple of seconds (a loaded device loading its certificate
    // bundle) still ends, and the certificate that is not trusted is named as the cause,
    // not a server that did not answer in time.
    void slowHandshakeStillNamesTheCertificate()
    {
        LoopbackServer tls;
        const QString data = QStringLiteral(KV_TLS_DATA_DIR);
        QVERIFY2(tls.start({"--tls-cert", data + "/selfsigned-cert.pem", "--tls-key", data + "/selfsigned-key.pem"}),
                 qPrintable(tls.errorString()));
        QVERIFY(!QFile::exists(HttpClient::caBundlePath()));
        SlowConnection slow(tls.url("/").port(), 3000);
        QVERIFY(slow.port() > 0);
        QUrl url = tls.url("/hello");
        url.setPort(slow.port());
        HttpClient client;
        QString reply;
        vyk::NetworkFailure failure = vyk::NetworkFailure::None;
        QCOMPARE(client.get(url.toString(), nullptr, reply, QString(), QString(), &failure), 0);
        QCOMPARE(failure, vyk::NetworkFailure::Certificate);
        QCOMPARE(vyk::networkFailureText(failure, vyk::hostForMessage(url.toString())),
                 QStringLiteral("Il certificato del server %1 non è valido").arg(vyk::hostForMessage(url.toString())));
    }

    void emptyProxyIgnoresEnvironment()
    {
        const QByteArray deadProxy = QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toLatin1();
        qputenv("http_proxy", deadProxy);
        qunsetenv("no_proxy");
        HttpClient client;
        QString reply;
        const int direct = client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString());
        client.setProxy(QString::fromLatin1(deadProxy));
        const int viaProxy = client.get(m_server.url("/hello").toString(), nullptr, reply, QString(), QString());
        qunsetenv("http_proxy");
        qputenv("no_proxy", "*");
        QCOMPARE(direct, 200);
        QCOMPARE(viaProxy, 0);
    }

    // While the worker's transfer is held, a request of the GUI thread must not go out. The
    // transfer is released only once the GUI thread is seen blocked on the client's lock (or
    // its request has reached the server), however late either side comes.
    void guiRequestWaitsForRunningWorkerRequest()
    {
        const pid_t guiThread = currentThreadId();
        QVERIFY2(QFile::exists(QStringLiteral("/proc/self/task/%1/syscall").arg(guiThread)),
                 "the kernel does not show what a thread waits on");
        QVERIFY(m_server.fail("/hello", LoopbackServer::FailStall));
        HttpClient client;
        std::atomic<int> workerStatus{-1};
        QScopedPointer<QThread> worker(QThread::create([&] {
            QString reply;
            workerStatus = client.get(m_server.url("/hello").toString(), nullptr, reply, "u", "p");
        }));
        worker->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/hello").size(), 1, 30000);

        std::atomic<bool> guiReturned{false};
        std::atomic<bool> guiSeenWaiting{false};
        std::atomic<int> echoesWhileHeld{-1};
        QScopedPointer<QThread> releaser(QThread::create([&] {
            for (QDeadlineTimer patience(60000); !patience.hasExpired(); QThread::msleep(2)) {
                if (waitsOnLockOf(guiThread, &client, sizeof client)) {
                    guiSeenWaiting = true;
                    break;
                }
                if (guiReturned || !m_server.requestsTo("/echo").isEmpty())
                    break;
            }
            echoesWhileHeld = m_server.requestsTo("/echo").size();
            m_server.releaseStalled();
        }));
        releaser->start();
        QString reply;
        const int guiStatus = client.get(m_server.url("/echo").toString(), nullptr, reply, QString(), QString());
        guiReturned = true;
        QVERIFY(worker->wait(60000));
        QVERIFY(releaser->wait(60000));
        QCOMPARE(echoesWhileHeld.load(), 0);
        QVERIFY2(guiSeenWaiting, "the GUI thread's request did not wait for the held transfer");
        QCOMPARE(guiStatus, 200);
        QCOMPARE(workerStatus.load(), 200);
        QCOMPARE(m_server.requestsTo("/echo").size(), 1);
    }

    void loggedUrlsCarryNoQueryOrPassword()
    {
        LogCapture log;
        HttpClient client;
        QString reply;
        client.get(QStringLiteral("http://127.0.0.1:%1/ver?key=SECRETKEY").arg(closedPort()), nullptr, reply, QString(),
                   QString());
        client.setProxy("http://user:SECRETPW@127.0.0.1:3128");
        QVERIFY(!log.matching("/ver").isEmpty());
        QVERIFY(log.matching("SECRET").isEmpty());
    }

private:
    LoopbackServer m_server;
};

KV_TEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
