/*
 * Checks how the model asks the server for users and groups, saves them and judges the replies. A
 * test calls a method of the model, waits for the signal that ends the operation and then looks at
 * the request the server double recorded or at the list the model holds. That list is shared:
 * getServerVarList gives users after askUsers and groups with functions after askGroups, so it
 * must be read before the next question. Canned replies stand in for the double's own answers
 * where a malformed or refused one is needed.
 */
#include <QtTest>

#include "kvtestmain.h"
#include "logcapture.h"
#include "serverfixture.h"

namespace {


// Compares ids without regard to case and returns the first match. With no match the map is empty,
// and its values then read as an empty string, 0 or an empty list.
QVariantMap rowWithId(const QVariantList& rows, const QString& id)
{
    for (const QVariant& r : rows)
        if (r.toMap().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
            return r.toMap();
    return {};
}

} // namespace

class TestUserMgm : public ServerTestCase
{
    Q_OBJECT

private slots:
    void requestQueries_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("query");
        QTest::newRow("all users, defaults") << 0 << "users" << "GET" << "";
        QTest::newRow("project members") << 1 << "users" << "GET" << "enabled=1&groups=0&fun=0&gexclude=VM,MRV";
        QTest::newRow("one user") << 2 << "users" << "GET" << "user=REVISORE";
        QTest::newRow("all groups") << 3 << "groups" << "GET" << "work_app=KVCOLL";
        // The empty password given to saveUser leaves the parameter out altogether, whereas groups
        // and functions are sent as the word CLEAR.
        QTest::newRow("user without groups, functions or password")
            << 4 << "users" << "POST" << "user=NUOVO&role=EDIT&groups=CLEAR&is_enabled=1&fun=CLEAR&work_app=KVCOLL";
        // The blank in "Squadra 1" must arrive percent-encoded as %20, since the query is compared
        // in its raw form.
        QTest::newRow("group") << 5 << "groups" << "POST" << "group=SQ1&desc=Squadra%201&is_enabled=0&work_app=KVCOLL";
    }

    void requestQueries()
    {
        QFETCH(int, which);
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, query);
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // The spy has to exist before the request is made, or a queue that empties early would go
        // unnoticed and the wait below would run to its limit.
        QSignalSpy idle(m.downloadManager(), &vyk::DownloadManager::downloadQueueIsEmpty);
        switch (which) {
        case 0: m.askUsers(QString()); break;
        case 1: m.askUsers(QString(), true, false, false, "VM,MRV"); break;
        case 2: m.askUsers("REVISORE"); break;
        case 3: m.askGroups(QString()); break;
        case 4: m.saveUser("NUOVO", QString(), "EDIT", "CLEAR", 1, "CLEAR"); break;
        case 5: m.saveGroup("SQ1", "Squadra 1", 0); break;
        }
        QVERIFY(idle.wait(30000));
        // The first try goes without credentials and is challenged; the answered one carries them.
        const auto calls = f.calls(path);
        QVERIFY(!calls.isEmpty());
        const auto& sent = calls.last();
        QVERIFY(sent.headers.contains("authorization"));
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.query, query);
        // The values of a save travel in the query string, even for a POST.
        if (method == "POST")
            QVERIFY(sent.body.isEmpty());
    }

    void usersAndGroupsFromTheServer()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        m.askUsers(QString());
        QCOMPARE(awaitSignal(m, &DBase::usersReady).value(0).toBool(), true);
        // Copied now because askGroups further down refills the same list in the model.
        const QVariantList users = m.getServerVarList();
        const QVariantMap admin = rowWithId(users, "amministratore");
        QCOMPARE(admin.value("role").toString(), QStringLiteral("ADMIN"));
        QCOMPARE(admin.value("is_enabled").toInt(), 1);
        QCOMPARE(admin.value("groups").toList().size(), 2);
        QVERIFY(admin.value("groups").toList().first().toMap().contains("group"));
        QVERIFY(admin.value("functions").toList().first().toMap().contains("fun"));
        const QVariantMap viewer = rowWithId(users, "osservatore");
        QVERIFY(viewer.value("groups").toList().isEmpty());
        QCOMPARE(rowWithId(users, "cessato").value("is_enabled").toInt(), 0);

        m.askGroups(QString());
        QCOMPARE(awaitSignal(m, &DBase::groupsReady).value(0).toBool(), true);
        QStringList types;
        for (const QVariant& r : m.getServerVarList())
            types << r.toMap().value("type").toString();
        // Groups and functions share one list, groups first, and the type field is what tells them
        // apart.
        QCOMPARE(types, QStringList({"GR", "GR", "GR", "FN", "FN", "FN"}));
        QCOMPARE(rowWithId(m.getServerVarList(), "OPS").value("is_enabled").toInt(), 0);
    }

    void groupReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("logged");
        QTest::newRow("groups only") << QByteArray(R"({"groups":[["G1","Uno",1]]})") << true << 1 << "";
        // The groups field is required: without it the reply is refused whole, and the valid
        // function in it is not kept either. The next row shows that an empty groups array is a
        // good answer with 0 rows.
        QTest::newRow("functions only") << QByteArray(R"({"functions":[["F1","Uno"]]})") << false << 0
                                        << "La risposta del server a groups non è valida (campo \"groups\")";
        QTest::newRow("empty groups") << QByteArray(R"({"groups":[],"functions":[]})") << true << 0 << "";
    }

    void groupReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, rows);
        QFETCH(QString, logged);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/groups", 200, body));
        // Starts before the request so that the message about a refused reply is caught.
        LogCapture log;
        f.model().askGroups(QString());
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::groupsReady);
        QCOMPARE(answer.value(0).toBool(), ok);
        // An answered refusal has no text; what was wrong goes to the log.
        QCOMPARE(answer.value(1).toString(), QString());
        if (!logged.isEmpty())
            QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.lines().join('\n')));
        QCOMPARE(f.model().getServerVarList().size(), rows);
    }

    void savedUserWithPlusInPasswordLogsIn()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // In a query string a bare plus can be read as a blank, and a bare ampersand ends the
        // value. The login below works only if the password was escaped when it was saved and
        // reached the server unchanged.
        m.saveUser("NUOVO.1", "a+b c&d", "EDIT", "VM;", 1, "CLEAR");
        QCOMPARE(awaitSignal(m, &DBase::userSaved).value(0).toBool(), true);
        // The name was saved in capitals and is given here in small letters, so this login also
        // depends on names matching without regard to case.
        m.doLogin("nuovo.1", "a+b c&d", "EDIT");
        const QList<QVariant> answer = awaitSignal(m, &DBase::loginCompleted);
        QVERIFY2(answer.value(0).toBool(), qPrintable(answer.value(1).toString()));
        QCOMPARE(m.getLastUserRole(), QStringLiteral("EDIT"));
    }

    void saveStatusMustBeOk()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // HTTP 200 is not enough: the status text is compared exactly, and "OK" in capitals counts
        // as a refusal. The log line checked below quotes the received text in brackets.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/users", 200, R"({"status":"OK"})"));
        LogCapture log;
        f.model().saveUser("X", "pw", "VIEW", "CLEAR", 1, "CLEAR");
        const QList<QVariant> answer = awaitSignal(f.model(), &DBase::userSaved);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(answer.value(1).toString(), QString());
        QVERIFY(!log.matching(QStringLiteral("Il server non ha eseguito la richiesta users (OK)")).isEmpty());
    }
};

KV_TEST_GUILESS_MAIN(TestUserMgm)
#include "tst_usermgm.moc"
