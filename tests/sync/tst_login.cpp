#include <QtTest>

#include <QLoggingCategory>
#include <QNetworkReply>

#include "kvtestmain.h"
#include "logcapture.h"
#include "serverconfig.h"
#include "serverfixture.h"

namespace {

const QString kInit = QStringLiteral("/tivel/services/kvcoll/initLogin");
const QString kDo = QStringLiteral("/tivel/services/kvcoll/doLogin");

} // namespace

class TestLogin : public ServerTestCase
{
    Q_OBJECT

private slots:
    void proofVectors_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("seed");
        QTest::addColumn<QString>("proof");
        // MD5(MD5hex(Latin-1 password) + seed in decimal), worked out independently.
        QTest::newRow("seed 0") << "secret" << 0 << "0a771b9423dd589e676f1f1503bc50df";
        QTest::newRow("negative seed") << "secret" << -123456789 << "5c034999ba1ffbc8273fa67eecbf8402";
        QTest::newRow("outside Latin-1 reads as ?") << QStringLiteral("p€ss") << 42 << "aaec4b01115afe4f1afa07f1d1749928";
    }

    void proofVectors()
    {
        QFETCH(QString, password);
        QFETCH(int, seed);
        QFETCH(QString, proof);
        QCOMPARE(DBase::loginProof(password, seed), proof);
    }

    void seededAccountsLogIn_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::newRow("admin") << "ADMIN" << true << "" << true << "";
        QTest::newRow("admin asked for ADMIN") << "ADMIN" << true << "ADMIN" << true << "";
        QTest::newRow("viewer asked for ADMIN") << "VIEW" << true << "ADMIN" << false
                                                << "L'utente non ha il ruolo richiesto";
        QTest::newRow("inactive") << "EDIT" << false << "" << false << QStringLiteral("L'utente non è più attivo");
    }

    void seededAccountsLogIn()
    {
        QFETCH(QString, role);
        QFETCH(bool, active);
        QFETCH(QString, requested);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        ServerFixture f;
        QVERIFY(f.ready());
        const auto account = f.server.account(role, active);
        QVERIFY(!account.user.isEmpty());
        QVERIFY(f.model().doLoginProject(account.user, account.password, requested, 0));
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::loginCompleted);
        QCOMPARE(answer.value(0).toBool(), ok);
        QCOMPARE(answer.value(1).toString(), message);
        QCOMPARE(f.model().getLastUserRole(), ok ? role : QString());
        QCOMPARE(f.model().getMetadata("last_role"), ok ? role : QString());
        const auto sent = f.calls("doLogin");
        QVERIFY(!sent.isEmpty());
        const QUrlQuery q(sent.last().query);
        QCOMPARE(q.hasQueryItem("role"), !requested.isEmpty());
        QCOMPARE(q.queryItemValue("pkid"), QStringLiteral("0"));
        for (const auto& r : sent)
            QVERIFY(!r.query.contains(account.password));
    }

    void wrongPasswordAndUnknownUser()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        const auto admin = f.server.account("ADMIN");
        for (const auto& who : {qMakePair(admin.user, QStringLiteral("nope")), qMakePair(QStringLiteral("NOBODY"), admin.password)}) {
            f.model().doLogin(who.first, who.second, QString());
            const QList<QVariant> answer = awaitSignal(f.model(), &DBase::loginCompleted);
            QCOMPARE(answer.value(0).toBool(), false);
            QCOMPARE(answer.value(1).toString(), QStringLiteral("Nome utente o password errati"));
        }
    }

    void loginReplies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        // Every failure of the first request reads "Unknown error", of the second an empty
        // text; none reads as a wrong password. What went wrong goes to the log.
        const QString unknown = QStringLiteral("Unknown error");
        const QString badInit = "La risposta del server a initLogin non è valida (campo \"%1\")";
        const QString badDo = "La risposta del server a doLogin non è valida (campo \"%1\")";
        QTest::newRow("first: no seed") << kInit << 200 << QByteArray(R"({"salt":1})") << unknown << badInit.arg("seed");
        QTest::newRow("first: seed a text") << kInit << 200 << QByteArray(R"({"seed":"12345"})") << unknown
                                            << badInit.arg("seed");
        QTest::newRow("first: seed a fraction") << kInit << 200 << QByteArray(R"({"seed":1.5})") << unknown
                                                << badInit.arg("seed");
        QTest::newRow("first: seed twice") << kInit << 200 << QByteArray(R"({"seed":1,"seed":2})") << unknown
                                           << "La risposta del server a initLogin non è leggibile";
        QTest::newRow("first: error status") << kInit << 500 << QByteArray(R"({"seed":1})") << unknown
                                             << "Il server ha risposto con l'errore HTTP 500 a initLogin";
        QTest::newRow("first: no json") << kInit << 200 << QByteArray("<html>") << unknown
                                        << "La risposta del server a initLogin non è leggibile";
        QTest::newRow("second: OK in capitals") << kDo << 200 << QByteArray(R"({"status":"OK"})") << ""
                                                << "Il server ha rifiutato l'accesso (OK)";
        QTest::newRow("second: no status") << kDo << 200 << QByteArray(R"({"role":"ADMIN"})") << ""
                                           << badDo.arg("status");
        QTest::newRow("second: status a number") << kDo << 200 << QByteArray(R"({"status":1})") << ""
                                                 << badDo.arg("status");
        QTest::newRow("second: role a number") << kDo << 200 << QByteArray(R"({"status":"ok","role":1})") << ""
                                               << badDo.arg("role");
        QTest::newRow("second: fun a text") << kDo << 200 << QByteArray(R"({"status":"ok","fun":"A"})") << ""
                                            << badDo.arg("fun");
        QTest::newRow("second: fun of numbers") << kDo << 200 << QByteArray(R"({"status":"ok","fun":[1]})") << ""
                                                << badDo.arg("fun");
        QTest::newRow("second: priv a text") << kDo << 200 << QByteArray(R"({"status":"ok","priv":"130"})") << ""
                                             << badDo.arg("priv");
        QTest::newRow("second: error status") << kDo << 503 << QByteArray(R"({"status":"ok"})") << ""
                                              << "Il server ha risposto con l'errore HTTP 503 a doLogin";
        QTest::newRow("second: other status") << kDo << 200 << QByteArray(R"({"status":"LOCKED"})") << ""
                                              << "Il server ha rifiutato l'accesso (LOCKED)";
    }

    void loginReplies()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setMetadata("last_role", "EDIT"));
        QVERIFY(f.model().setMetadata_i("priv", 5));
        QVERIFY(f.model().setMetadata("last_fun", "#OLD#"));
        QVERIFY(f.server.cannedReply(path, status, body));
        LogCapture log;
        f.model().doLogin("someone", "pw", QString());
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::loginCompleted);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(answer.value(1).toString(), message);
        QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.lines().join('\n')));
        // A failure grants nothing.
        QCOMPARE(f.model().getMetadata("last_role"), QStringLiteral("EDIT"));
        QCOMPARE(f.model().getMetadata_i("priv"), 5);
        QCOMPARE(f.model().getMetadata("last_fun"), QStringLiteral("#OLD#"));
    }

    void successfulReplyStoresTheGrant_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("lastFun");
        QTest::addColumn<int>("priv");
        QTest::newRow("bare ok") << QByteArray(R"({"status":"ok"})") << "VIEW" << "" << 5;
        QTest::newRow("one function and priv") << QByteArray(R"({"status":"ok","role":"REV","fun":["A"],"priv":130})")
                                               << "REV" << "#A#" << 130;
        QTest::newRow("two functions") << QByteArray(R"({"status":"ok","role":"EDIT","fun":["A","B"]})") << "EDIT"
                                       << "#A#,#B#" << 5;
    }

    void successfulReplyStoresTheGrant()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, role);
        QFETCH(QString, lastFun);
        QFETCH(int, priv);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.model().setMetadata_i("priv", 5));
        QVERIFY(f.model().setMetadata("last_fun", "#OLD#"));
        QVERIFY(f.server.cannedReply(kDo, 200, body));
        f.model().doLogin("someone", "pw", QString());
        QCOMPARE(awaitSignal(f.model(), &DBase::loginCompleted).value(0).toBool(), true);
        QCOMPARE(f.model().getLastUserRole(), role);
        QCOMPARE(f.model().getMetadata("last_role"), role);
        QCOMPARE(f.model().getMetadata("last_fun"), lastFun);
        QCOMPARE(f.db->dump("select last_fun is null from sync_metadata"), lastFun.isEmpty() ? "1" : "0");
        QCOMPARE(f.model().getMetadata_i("priv"), priv);
        QCOMPARE(f.model().hasFunction("A"), lastFun.contains("#A#"));
        QVERIFY(!f.model().hasFunction("#A"));
        QVERIFY(!f.model().hasFunction("a"));
        QVERIFY(!f.model().hasFunction("OLD"));
    }

    void tagsAreMatchedExactly()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QSignalSpy users(&f.model(), &DBase::usersReady);
        QSignalSpy idle(f.model().downloadManager(), &vyk::DownloadManager::downloadQueueIsEmpty);
        f.model().downloadManager()->sendRequest(f.model().serviceUrl("/users", {}), vyk::VerbGet, vyk::KindPlain,
                                                 "GetUsers", 0);
        QVERIFY(idle.wait(30000));
        QCOMPARE(users.size(), 0);
        QVERIFY(!f.calls("users").isEmpty()); // the request went out and was answered
    }

    // A failure below HTTP reads "Unknown error", whole, with the reason on its own line.
    void refusedAccountIsUnknownErrorWithItsReason()
    {
        ServerFixture f(QStringLiteral("not the password"));
        QVERIFY(f.ready());
        f.model().askUsers(QString());
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::usersReady);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(answer.value(1).toString(),
                 QStringLiteral("Unknown error\nIl server %1 non accetta le credenziali del programma")
                     .arg(f.server.baseUrl()));
        QVERIFY(f.model().getServerVarList().isEmpty());
    }

    void otherHostsGetNoCredentials()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        kvtest::LoopbackServer tiles;
        QVERIFY(tiles.start({"--user", "x", "--password", "y"}));
        QSignalSpy idle(f.model().downloadManager(), &vyk::DownloadManager::downloadQueueIsEmpty);
        f.model().downloadManager()->sendRequest(tiles.url("/auth/tile.png"), vyk::VerbGet, vyk::KindPlain, "tile", 0);
        QVERIFY(idle.wait(30000));
        const auto seen = tiles.requests();
        QVERIFY(!seen.isEmpty());
        // Qt may answer the challenge with empty credentials; never with the API account.
        for (const auto& r : seen) {
            const QByteArray given = QByteArray::fromBase64(r.header("authorization").mid(6).toLatin1());
            QVERIFY2(!given.contains(kApiUser), given.constData());
        }
    }

    void backToBackListsSeeOnlyTheirRows()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVariantList variants;
        QVariantList members;
        int answers = 0;
        connect(&f.model(), &DBase::variantiReady, this, [&](bool ok) {
            QVERIFY(ok);
            variants = f.model().getServerVarList();
            ++answers;
        });
        connect(&f.model(), &DBase::variantiMembersReady, this, [&](bool ok) {
            QVERIFY(ok);
            members = f.model().getServerVarList();
            ++answers;
        });
        QVERIFY(f.server.addVariants(101, 3));
        f.model().askVarianti(101);
        f.model().askVariantiMembers(101, QString());
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 30000);
        QVERIFY(!variants.isEmpty());
        QVERIFY(!members.isEmpty());
        for (const QVariant& v : variants)
            QVERIFY(v.toMap().contains("fl_status") && !v.toMap().contains("role"));
        for (const QVariant& v : members)
            QVERIFY(v.toMap().contains("role") && !v.toMap().contains("fl_status"));
        disconnect(&f.model(), nullptr, this, nullptr);
    }

    // A server certified by an authority of its own, configured for the server client: the
    // login (Qt's network stack) trusts the same file, and neither trusts it without.
    void loginTrustsWhatTheServerClientTrusts()
    {
        const QString data = QStringLiteral(KV_TLS_DATA_DIR);
        const QStringList tls{"--tls-cert", data + "/selfsigned-cert.pem", "--tls-key", data + "/selfsigned-key.pem"};
        const QString bundle = ServerConfig::caBundlePath();
        QVERIFY(!QFile::exists(bundle));
        for (const bool configured : {false, true}) {
            if (configured) {
                QVERIFY(QDir().mkpath(QFileInfo(bundle).absolutePath()));
                QVERIFY(QFile::copy(data + "/selfsigned-cert.pem", bundle));
            }
            ServerFixture f(QString::fromUtf8(kApiPassword), tls);
            QVERIFY(f.ready());
            QVERIFY(f.server.baseUrl().startsWith("https://"));
            QCOMPARE(f.services->fetchAPIServer(), configured);
            const auto admin = f.server.account("ADMIN");
            f.model().doLogin(admin.user, admin.password, QString());
            const QList<QVariant> answer = awaitSignal(f.model(), &DBase::loginCompleted);
            QCOMPARE(answer.value(0).toBool(), configured);
            QCOMPARE(answer.value(1).toString(),
                     configured ? QString()
                                : QStringLiteral("Unknown error\nIl certificato del server %1 non è valido")
                                      .arg(f.server.baseUrl()));
        }
        QVERIFY(QFile::remove(bundle));
    }

    void logHoldsNoPasswordProofOrQuery()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        const auto admin = f.server.account("ADMIN");
        // With the request lines on, which are the ones that could hold a secret.
        QLoggingCategory::setFilterRules(QStringLiteral("kv.*.debug=true"));
        LogCapture log;
        f.model().doLogin(admin.user, admin.password, QString());
        const bool loggedIn = awaitSignal(f.model(), &DBase::loginCompleted).value(0).toBool();
        f.model().saveUser("NEWUSER", "Pa+ss word", "EDIT", "CLEAR", 1, "CLEAR");
        const bool saved = awaitSignal(f.model(), &DBase::userSaved).value(0).toBool();
        QVERIFY(loggedIn);
        QVERIFY(saved);
        const QString proof = QUrlQuery(f.calls("doLogin").last().query).queryItemValue("pass");
        QCOMPARE(proof.size(), 32);
        const QString all = log.lines().join('\n');
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!all.isEmpty());
        for (const QString& secret : {admin.password, proof, QStringLiteral("Pa+ss"), QStringLiteral("userid="),
                                      QStringLiteral("pass=")})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
    }
};

KV_TEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
