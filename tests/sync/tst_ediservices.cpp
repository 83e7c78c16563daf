/*
 * Runs EdiServices against a loopback HTTP server and checks its stepwise operations, along with
 * its dialog folders, URL encoding, reply parsing and test document. For the steps, StepServices
 * supplies a five-step job, and runLikeAPage moves it forward from signal to signal. The emitted
 * texts show what a user would see, while the requests recorded by the server show which steps
 * really ran. The tests share one server and one model, so the recorded requests are cleared
 * before each test. A StepServices must not outlive the server or the model it was given.
 */
#include <QtTest>

#include <QSettings>

#include <atomic>

#include "edimodel.h"
#include "ediservices.h"
#include "kvtestmain.h"
#include "loopbackserver.h"
#include "serverconfig.h"

using kvtest::LoopbackServer;

namespace {

// testDo passes this id to startStep, and runJob ignores a job with another id.
constexpr int kTestJob = 100;
constexpr int kTestSteps = 5;

// A stepwise operation of five steps over the loopback server: each step fetches one
// document and succeeds on HTTP 200. The failing step fetches an error status.
class StepServices : public EdiServices
{
public:
    StepServices(EdiModel* model, LoopbackServer* server)
        : EdiServices(model)
        , m_server(server)
    {
    }
    // The wait has to happen in this destructor. Once it ends, the counters and the server pointer
    // are gone and a virtual call no longer reaches this runJob, while a worker might still need
    // both.
    ~StepServices() override { waitForRunningStep(); }

    bool testDo(int step)
    {
        // Steps count from 0 but the text counts from 1, so step 0 shows "Operazione 1/5". The
        // result is false when the step is refused because another one is running.
        return startStep({kTestJob, &EdiServices::syncEvent,
                          QStringLiteral("Operazione %1/%2").arg(step + 1).arg(kTestSteps), "Errore",
                          &EdiServices::syncThreadFinished},
                         step);
    }
    void testCount(bool check) { primeLastStepFlag(check); }
    bool running() const { return isStepRunning(); }

    // No step has the number -1, so nothing fails unless a test sets this.
    int failingStep = -1;
    QString stepPath = QStringLiteral("/hello");
    // Atomic because the worker thread increments it while the test's thread reads it.
    std::atomic<int> ownEnded{0};
    // A pointer, so that a test can count in a variable that is still there after the object is
    // destroyed.
    std::atomic<int>* stepsEnded = &ownEnded;

protected:
    void runJob(int jobType, int step) override
    {
        // A step past the last returns before any request and leaves both the result flag and the
        // counter as they were.
        if (jobType != kTestJob || step >= kTestSteps)
            return;
        const QString path = step == failingStep ? QStringLiteral("/status/500") : stepPath;
        QString reply;
        // The step number travels in the query, so the server's record tells the steps apart. The
        // result of the request becomes the flag that decides whether the next step may work: with
        // failingStep 2, step 2 fetches /status/500?step=2 and sets it to false.
        setLastStepOk(serverGet(m_server->url(path + "?step=" + QString::number(step)).toString(), reply));
        // Incremented after the request has returned, so the counter speaks of finished steps and
        // not of started ones.
        ++*stepsEnded;
    }

private:
    LoopbackServer* m_server;
};

// Drives an operation the way its page does: Do(0), then Do(s + 1) on every Next.
QStringList runLikeAPage(StepServices& services, int count)
{
    QStringList events;
    int step = 0;
    auto c1 = QObject::connect(&services, &EdiServices::syncEvent, [&](const QString& t) { events << t; });
    // With a count of 5 the first four Next signals start steps 1 to 4. The fifth raises step to 5
    // and starts nothing.
    auto c2 = QObject::connect(&services, &EdiServices::syncNext, [&] {
        if (++step < count)
            services.testDo(step);
    });
    // Created before the first step starts, so that no Next can be missed.
    QSignalSpy nexts(&services, &EdiServices::syncNext);
    services.testDo(0);
    // The extra text makes the caller's comparison fail and shows the reason in its output.
    if (!kvtest::awaitSignals(nexts, count))
        events << QStringLiteral("timed out");
    // The lambdas refer to local variables, and the same services object is used again after this
    // function returns. A connection left in place would write to variables that no longer exist.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return events;
}

QStringList stepQueries(const LoopbackServer& server)
{
    QStringList out;
    for (const auto& r : server.requests())
        out << r.path + "?" + r.query;
    return out;
}

} // namespace

class TestEdiServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode comes first, so that the model and the settings use the test locations of
        // QStandardPaths and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::setFileOpener([](const QUrl&) { QFAIL("nothing may be opened by a test"); });
        EdiServices::initHttpLibrary();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_model.reset(new EdiModel(QStringLiteral("KVCOLL")));
    }

    void cleanupTestCase()
    {
        // A test that stops halfway may leave a request held by the server, so those are released
        // first. The rest is undone in the reverse order of initTestCase.
        m_server.releaseStalled();
        m_model.reset();
        m_server.stop();
        EdiServices::cleanupHttpLibrary();
    }

    // Several tests compare the full list of requests, so one left from an earlier test or data
    // row would make them fail.
    void init() { QVERIFY(m_server.clearRequests()); }

    // File and folder dialogs never open on a folder that is missing: the dialog would list
    // the program's working folder, where a user could export into the program's own files.
    void dialogsStartInAFolderThatExists_data()
    {
        QTest::addColumn<QString>("stored");    // below the home when it starts with "/"
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QStringList>("made");  // folders made below the home first
        QTest::addColumn<QString>("expected");  // below the home
        QTest::newRow("desktop") << "" << "desktop" << QStringList{"Desktop"} << "/Desktop";
        QTest::newRow("no desktop: home") << "" << "desktop" << QStringList{} << "";
        QTest::newRow("no pictures: home") << "" << "pictures" << QStringList{} << "";
        QTest::newRow("documents") << "" << "documents" << QStringList{"Documents"} << "/Documents";
        // Both folders exist, which shows that the stored one is preferred to the standard one.
        QTest::newRow("stored folder") << "/foto" << "pictures" << QStringList{"foto", "Pictures"} << "/foto";
        QTest::newRow("stored folder gone") << "/foto" << "desktop" << QStringList{"Desktop"} << "/Desktop";
        // The folder foto exists below the home, yet a relative path is not used. As no Desktop
        // was made either, the answer is the home itself.
        QTest::newRow("relative stored path") << "foto" << "desktop" << QStringList{"foto"} << "";
        // Music exists too, but the name is not one the function knows, so it falls back to the
        // home.
        QTest::newRow("unknown standard folder") << "" << "music" << QStringList{"Music"} << "";
    }
    void dialogsStartInAFolderThatExists()
    {
        QFETCH(QString, stored);
        QFETCH(QString, standard);
        QFETCH(QStringList, made);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray before = qgetenv("HOME");
        // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
        // is needed to restore the right state.
        const bool configSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config")); // no user-dirs file
        for (const QString& folder : made)
            QVERIFY(QDir(home.path()).mkpath(folder));
        // Stored as the dialogs give it back: a file URL.
        const QString given = stored.startsWith('/') ? QUrl::fromLocalFile(home.path() + stored).toString() : stored;
        const QString answer = EdiServices(m_model.get()).dialogStartFolder(given, standard);
        // The environment is restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave the temporary home to the later tests.
        qputenv("HOME", before);
        if (configSet)
            qputenv("XDG_CONFIG_HOME", configBefore);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(answer, QUrl::fromLocalFile(home.path() + expected).toString());
    }

    void failedStepStopsTheRestOfTheOperation()
    {
        StepServices services(m_model.get(), &m_server);
        services.failingStep = 2;
        const QStringList events = runLikeAPage(services, kTestSteps);
        // Steps 0 to 2 show their own text, and step 2 then gets the 500. Steps 3 and 4 show the
        // error text and make no request, but still emit Next, so the page reaches its count: five
        // texts, three requests.
        QCOMPARE(events, QStringList({"Operazione 1/5", "Operazione 2/5", "Operazione 3/5", "Errore", "Errore"}));
        QCOMPARE(stepQueries(m_server), QStringList({"/hello?step=0", "/hello?step=1", "/status/500?step=2"}));
        QVERIFY(!services.getSyncCanGo());

        // Step 0 of the next run goes ahead although the last run failed.
        QVERIFY(m_server.clearRequests());
        services.failingStep = -1;
        QCOMPARE(runLikeAPage(services, 1), QStringList({"Operazione 1/5"}));
        QCOMPARE(stepQueries(m_server), QStringList({"/hello?step=0"}));
        QVERIFY(services.getSyncCanGo());

        // A step past the last shows its text and Next, and does nothing else.
        QVERIFY(m_server.clearRequests());
        QSignalSpy next(&services, &EdiServices::syncNext);
        QSignalSpy event(&services, &EdiServices::syncEvent);
        QVERIFY(services.testDo(kTestSteps));
        QVERIFY(next.wait(30000));
        QCOMPARE(event.size(), 1);
        // Step 5 is the sixth counting from 1, hence 6/5.
        QCOMPARE(event.at(0).at(0).toString(), QStringLiteral("Operazione 6/5"));
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(!services.running());
    }

    void secondDoWhileAStepRunsIsRefused()
    {
        StepServices services(m_model.get(), &m_server);
        services.testCount(true);
        // The held reply keeps step 0 running while the calls below are refused.
        QVERIFY(m_server.fail("/hello", LoopbackServer::FailStall));
        QSignalSpy event(&services, &EdiServices::syncEvent);
        QSignalSpy next(&services, &EdiServices::syncNext);
        QVERIFY(services.testDo(0));
        // Once the request has arrived, the worker is certainly inside the step.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/hello").size(), 1, 30000);

        // The message is also required: QtTest fails the test if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused while another step is running"));
        QVERIFY(!services.testDo(1));
        services.testCount(false); // a Count priming the flag must not touch the running step's flag
        QCOMPARE(event.size(), 1);

        QVERIFY(m_server.releaseStalled());
        QVERIFY(next.wait(30000));
        QCOMPARE(next.size(), 1);
        QCOMPARE(services.ownEnded.load(), 1);
        QCOMPARE(m_server.requestsTo("/hello").size(), 1);
        // The flag is true from the step's own result, although testCount(false) was called while
        // the step was running.
        QVERIFY(services.getSyncCanGo());
        QVERIFY(!services.running());
    }

    void destructionWaitsForTheRunningStep()
    {
        std::atomic<int> ended{0};
        auto services = std::make_unique<StepServices>(m_model.get(), &m_server);
        services->stepsEnded = &ended;
        // The server keeps holding the reply until after the destruction, so only this limit on
        // the client's side ends the request. Without a short limit the destructor would wait much
        // longer.
        services->http().setStallSeconds(2);
        QVERIFY(m_server.fail("/hello", LoopbackServer::FailStall));
        QVERIFY(services->testDo(0));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsTo("/hello").size(), 1, 30000);
        services.reset();
        // The worker ended its step (the stalled request gave up) before the object went.
        QCOMPARE(ended.load(), 1);
        QVERIFY(m_server.releaseStalled());
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        // The letter ù is two bytes in UTF-8, C3 and B9, and each byte is encoded on its own.
        QTest::newRow("accented") << QStringLiteral("più") << "pi%C3%B9";
        QTest::newRow("space") << "a b" << "a%20b";
        QTest::newRow("ampersand") << "a&b=c" << "a%26b%3Dc";
        // Many servers read a bare plus sign in a query as a space, so it has to be encoded.
        QTest::newRow("plus") << "a+b" << "a%2Bb";
        QTest::newRow("tilde and unreserved") << "Az09-._~" << "Az09-._~";
        QTest::newRow("slash and percent") << "/x%" << "%2Fx%25";
        QTest::newRow("date and code") << "20240131235959 AB_12" << "20240131235959%20AB_12";
    }

    void percentEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(EdiServices::percentEncode(value), encoded);
    }

    void statusReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("idLog");
        QTest::newRow("ok with id") << R"({"status":"ok","id_log":42})" << true << 42;
        QTest::newRow("ok without id") << R"({"status":"ok"})" << true << 0;
        // Only a lower-case "ok" counts as success, but the id is stored whatever the status says.
        QTest::newRow("upper case") << R"({"status":"OK","id_log":3})" << false << 3;
        QTest::newRow("ko") << R"({"status":"KO"})" << false << 0;
        QTest::newRow("no status leaves id") << R"({"id_log":5})" << false << -7;
        QTest::newRow("not json") << "<html>oops" << false << -7;
        QTest::newRow("array") << R"([{"status":"ok"}])" << false << -7;
    }

    void statusReplies()
    {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QFETCH(int, idLog);
        // The value -7 cannot be mistaken for a result: it remains when the reply has no status or
        // is not an object, while a reply with a status but no id sets 0.
        int id = -7;
        QCOMPARE(EdiServices::parseStatusReply(reply, "Test::status", &id), ok);
        QCOMPARE(id, idLog);
        QCOMPARE(EdiServices::parseStatusReply(reply, "Test::status"), ok);
    }

    void chosenFileUrlBecomesAPath_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("path");
        QTest::newRow("file url") << "file:///home/u/foto/a.jpg" << "/home/u/foto/a.jpg";
        QTest::newRow("encoded space") << "file:///home/u/my%20foto.jpg" << "/home/u/my foto.jpg";
        QTest::newRow("plain path") << "/home/u/a.jpg" << "/home/u/a.jpg";
        // The prefix is matched with its case, so this text passes through unchanged.
        QTest::newRow("upper-case prefix") << "FILE:///home/u/a.jpg" << "FILE:///home/u/a.jpg";
    }

    void chosenFileUrlBecomesAPath()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, path);
        EdiServices services(m_model.get());
        QSignalSpy spy(&services, &EdiServices::newPhotoChoosen);
        services.fireNewPhotoChoosen(chosen);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), path);
    }

    void testDocumentIsFetchedWithoutCredentialsOnlyWhenConfigured()
    {
        {
            // The block destroys this object before the model it points to is replaced below.
            EdiServices services(m_model.get());
            QVERIFY(!services.testHttp());
            QVERIFY(m_server.requests().isEmpty());
        }
        {
            QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
            ini.setValue("server/test_document", m_server.url("/hello").toString());
        }
        m_model.reset(); // one model per process owns the work-database connection
        // A single reset with the new model would construct it before deleting the old one, and
        // for a moment two would exist.
        m_model.reset(new EdiModel(QStringLiteral("KVCOLL")));
        EdiServices services(m_model.get());
        // The result is false here as well, so it cannot tell this case from the unconfigured one.
        // The recorded request does.
        QVERIFY(!services.testHttp());
        const auto requests = m_server.requestsTo("/hello");
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.at(0).headers.contains("authorization"));
        // The temporary object saves the removal at the end of the statement. A key left behind
        // would break the first part of this test on the next run.
        QSettings(ServerConfig::configFilePath(), QSettings::IniFormat).remove("server/test_document");
    }

private:
    LoopbackServer m_server;
    std::unique_ptr<EdiModel> m_model;
};

KV_TEST_GUILESS_MAIN(TestEdiServices)
#include "tst_ediservices.moc"
