/*
 * Checks how EdiServices opens and closes an edit session with the project-server double.
 * startEdit answers with OK, KO, USR or an empty text, and the session number is kept in the
 * model's metadata as edit_ses until stopEdit sends it back. Each test builds its own fixture, and
 * most call loadProject first, because neither call fetches the server addresses itself. Some
 * tests let the double decide, while others give it a fixed reply to reach answers that are hard
 * to provoke.
 */
#include <QtTest>

#include "kvtestmain.h"
#include "serverfixture.h"

namespace {

const QString kStart = QStringLiteral("/tivel/services/kvcoll/startEdit");

// Loads project 101 of the double as the current project, for the given user.
bool loadProject(ServerFixture& f, const QString& user, int status = 1, const QString& variant = QString())
{
    // The chain ends at the first call that fails, and the caller's QVERIFY reports it. The
    // addresses are fetched last; without them startEdit returns an empty text, as
    // noProjectOrNoServer shows.
    return f.model().setSeed("Dev1") && f.model().setMetadata("last_user", user)
        && f.model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, status, 0, 1, "", 0,
                                variant)
        && f.services->fetchAPIServer();
}

} // namespace

class TestEditSessions : public ServerTestCase
{
    Q_OBJECT

private slots:
    void memberOpensAndClosesASession()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.server.setProjectStatus(101, 1));
        QVERIFY(loadProject(f, "progettista"));
        QCOMPARE(f.services->startEdit(), QStringLiteral("OK"));
        // The user name goes out in upper case, the seed "Dev1" is sent as cli, and an empty
        // variant becomes MAIN.
        QCOMPARE(f.calls("startEdit").at(0).query,
                 QStringLiteral("project=101&usr=PROGETTISTA&cli=Dev1&work_app=KVCOLL&swv=518&vari=MAIN"));
        const int session = f.model().getMetadata_i("edit_ses");
        QVERIFY(session > 0);
        QVERIFY(QDateTime::fromString(f.model().getMetadata("edit_dt"), "yyyy-MM-dd HH:mm:ss").isValid());

        QVERIFY(f.services->stopEdit());
        // stopEdit sends the stored number and then sets it to 0, which stands for no open
        // session.
        QCOMPARE(QUrlQuery(f.calls("stopEdit").at(0).query).queryItemValue("id_log_start"), QString::number(session));
        QCOMPARE(f.model().getMetadata_i("edit_ses"), 0);
        // Without a session the request still goes out, with 0.
        QVERIFY(f.services->stopEdit());
        QCOMPARE(QUrlQuery(f.calls("stopEdit").at(1).query).queryItemValue("id_log_start"), QStringLiteral("0"));
    }

    void refusalsOfTheServer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("status");
        QTest::newRow("viewer") << "osservatore" << 1;
        QTest::newRow("not a member") << "esterno" << 1;
        QTest::newRow("execution without variant") << "progettista" << 2;
    }

    void refusalsOfTheServer()
    {
        QFETCH(QString, user);
        QFETCH(int, status);
        ServerFixture f;
        QVERIFY(f.ready());
        // The status is set both on the double and in the model, so that the two sides agree about
        // the project.
        QVERIFY(f.server.setProjectStatus(101, status));
        QVERIFY(loadProject(f, user, status));
        QCOMPARE(f.services->startEdit(), QStringLiteral("KO"));
        QCOMPARE(f.model().getMetadata_i("edit_ses"), 0);
    }

    void startReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("session");
        // A session number in the reply wins over the "cannot" code: the answer is OK and 5 is
        // stored. The next row has the same code without a number and gives USR.
        QTest::newRow("cannot 2 with id_log") << QByteArray(R"({"cannot":2,"id_log":5})") << 200 << "OK" << 5;
        QTest::newRow("cannot 2") << QByteArray(R"({"cannot":2})") << 200 << "USR" << 77;
        QTest::newRow("cannot 1") << QByteArray(R"({"cannot":1,"id_log":0})") << 200 << "KO" << 77;
        QTest::newRow("empty object") << QByteArray("{}") << 200 << "KO" << 77;
        QTest::newRow("not json") << QByteArray("<html>") << 200 << "" << 77;
        // The body alone would open session 5, but with status 500 it is not used. The answer is
        // empty, as for a body that is not JSON, and so differs from a refusal, which is KO.
        QTest::newRow("error status") << QByteArray(R"({"id_log":5})") << 500 << "" << 77;
    }

    void startReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(QString, result);
        QFETCH(int, session);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "progettista"));
        // The planted 77 shows whether the stored number was touched. A start at 0 could not tell
        // an untouched value from one that was reset.
        QVERIFY(f.model().setMetadata_i("edit_ses", 77));
        QVERIFY(f.server.cannedReply(kStart, httpStatus, body));
        QCOMPARE(f.services->startEdit(), result);
        QCOMPARE(f.model().getMetadata_i("edit_ses"), session);
    }

    void serverStatusIsStoredEitherWay()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "progettista"));
        // The mark is set directly in the database so that its clearing can be seen: the reply
        // turns it into 0 while the status becomes 3, even though the session is refused.
        QVERIFY(f.db->exec({"update net_reference set has_updates=1"}));
        QVERIFY(f.server.cannedReply(kStart, 200, R"({"cannot":1,"pj_status":3})"));
        QCOMPARE(f.services->startEdit(), QStringLiteral("KO"));
        QCOMPARE(f.db->dump("select status, has_updates from net_reference"), QStringLiteral("3|0"));
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/stopEdit", 200, R"({"pj_status":4})"));
        QVERIFY(f.services->stopEdit());
        QCOMPARE(f.db->dump("select status from net_reference"), QStringLiteral("4"));
    }

    void noProjectOrNoServer()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->stopEdit()); // no project: nothing to close
        QVERIFY(f.server.requests().isEmpty());

        // Neither runs the version check: with unknown addresses they fail as if the server were away.
        QVERIFY(f.model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 1, 0, 1, "", 0, "V1"));
        // With a project but no addresses, startEdit gives an empty text and not KO, and stopEdit
        // gives false. Without a project, stopEdit above gave true.
        QCOMPARE(f.services->startEdit(), QString());
        QVERIFY(!f.services->stopEdit());
        QVERIFY(f.server.requests().isEmpty());
    }

    void variantIsSent()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // Status 2 is the one refused without a variant in refusalsOfTheServer. Only the query is
        // checked here, not the answer.
        QVERIFY(loadProject(f, "progettista", 2, "V1"));
        f.services->startEdit();
        QCOMPARE(QUrlQuery(f.calls("startEdit").at(0).query).queryItemValue("vari"), QStringLiteral("V1"));
    }
};

KV_TEST_GUILESS_MAIN(TestEditSessions)
#include "tst_editsessions.moc"
