// Project administration through the server client against the project-server double: the
// request shapes, the reply rules and the double's refusals.
#include <QtTest>

#include "kvtestmain.h"
#include "serverfixture.h"

namespace {

// Prefix for canned replies: a service name is appended, as in kS + "editProject", to give the
// whole path that cannedReply takes. The delete and report calls live under /tivel/API/ instead
// and are spelled out where used.
const QString kS = QStringLiteral("/tivel/services/kvcoll/");

// Project 101 of the double (status 0, members progettista 0, revisore 1, osservatore 2;
// variants V1 in design and V2 in control) loaded for the user.
bool loadProject(ServerFixture& f, const QString& user, const QString& variant = QString())
{
    // The steps stop at the first failure, so fetchAPIServer runs only once the device seed, the
    // user and the local project are in place. The seed and the user come back in the service
    // queries as cli=Dev1 and the upper-cased usr.
    return f.model().setSeed("Dev1") && f.model().setMetadata("last_user", user)
        && f.model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 0, 0, 1, "", 0, variant)
        && f.services->fetchAPIServer();
}

// Status-only edit: with no description and no member list, the double also takes it from a
// designer or a supervisor.
QString statusBody(int pkid, int status)
{
    return QString::fromUtf8(json({{"project", QJsonObject{{"pkid", pkid}, {"status", status}, {"lock_edit", 1}}}}));
}

// Whole-project edit, which the double refuses to a designer. Each entry of users is a pair of
// name and role, such as ["esterno", 2].
QString fullBody(int pkid, int status, const QString& descr, const QJsonArray& users)
{
    QJsonObject p{{"pkid", pkid}, {"descr", descr}, {"id_prov", 3},  {"status", status},
                  {"groupid", "MRV"}, {"id_history", 0}, {"ic", "003001"}, {"users", users}};
    return QString::fromUtf8(json({{"project", p}}));
}

// Names the variant inside the body; the client also puts it in the query as vari.
QString membersBody(int pkid, const QString& vari, const QJsonArray& users)
{
    return QString::fromUtf8(json({{"project", QJsonObject{{"pkid", pkid}, {"vari", vari}, {"users", users}}}}));
}

} // namespace

// Each test builds its own ServerFixture, calls a service and checks the returned value, the
// requests the double logged, or the state read back from the server or the local model. Qt Test
// runs a slot once for each row of the matching _data slot.
class TestProjectAdmin : public ServerTestCase
{
    Q_OBJECT

private slots:
    void administratorEditsTheProject()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "amministratore"));
        const QJsonArray users{QJsonArray{"progettista", 0}, QJsonArray{"esterno", 2}};
        // The argument's status is not sent: the body's is.
        QVERIFY(f.services->editProject(101, 1, fullBody(101, 3, "Nuovo nome", users), 0));
        const auto call = f.calls("editProject").at(0);
        // The whole query is compared, so the order of the parameters counts too. The status
        // argument, 1, appears nowhere in it.
        QCOMPARE(call.query, QStringLiteral("id_log=0&project=101&usr=AMMINISTRATORE&cli=Dev1&work_app=KVCOLL&swv=518"));
        QCOMPARE(call.method, QStringLiteral("POST"));
        const QVariantMap d = f.services->describeProject(101);
        QCOMPARE(d.value("descr").toString(), QStringLiteral("Nuovo nome"));
        QCOMPARE(d.value("status").toInt(), 3);
        // The code sent as ic is read back under the name istatc.
        QCOMPARE(d.value("istatc").toString(), QStringLiteral("003001"));
        QCOMPARE(d.value("users").toList().size(), 2);
        // Nothing local changes: the page does that through the model.
        QCOMPARE(f.model().describeCurrentProject().value("descr").toString(), QStringLiteral("Progetto"));
    }

    // The three designer rows change one thing at a time: a status edit passes, while the whole
    // project or an open session makes it fail.
    void editRights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("ok");
        QTest::newRow("designer, status") << "progettista" << false << false << true;
        QTest::newRow("supervisor, status") << "revisore" << false << false << true;
        QTest::newRow("administrator, status") << "amministratore" << false << false << true;
        QTest::newRow("designer, whole project") << "progettista" << true << false << false;
        QTest::newRow("contractor, status") << "osservatore" << false << false << false;
        QTest::newRow("not a member, status") << "esterno" << false << false << false;
        QTest::newRow("designer, status, session open") << "progettista" << false << true << false;
    }

    void editRights()
    {
        QFETCH(QString, user);
        QFETCH(bool, full);
        QFETCH(bool, session);
        QFETCH(bool, ok);
        ServerFixture f;
        QVERIFY(f.ready());
        // Starting from 1 makes the outcome readable at the end: 4 if the edit was applied, still
        // 1 if it was refused.
        QVERIFY(f.server.setProjectStatus(101, 1));
        QVERIFY(loadProject(f, user));
        // Checked on its own, so that the refusal expected below can't come from a session that
        // never opened.
        if (session)
            QCOMPARE(f.services->startEdit(), QStringLiteral("OK"));
        // Both bodies carry status 4, so a refused whole-project edit must leave the status alone
        // as well.
        const QString body =
            full ? fullBody(101, 4, "Altro", QJsonArray{QJsonArray{user, 0}}) : statusBody(101, 4);
        QCOMPARE(f.services->editProject(101, 4, body, 0), ok);
        QCOMPARE(f.services->describeProject(101).value("status").toInt(), ok ? 4 : 1);
    }

    // Success needs both HTTP 200 and a status of exactly "ok" in lower case: a 500 with an ok
    // body fails, and so does "OK" with a 200.
    void editReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << 200 << QByteArray(R"({"status":"ok"})") << true;
        QTest::newRow("upper case OK") << 200 << QByteArray(R"({"status":"OK"})") << false;
        QTest::newRow("no status") << 200 << QByteArray("{}") << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << false;
        QTest::newRow("server error") << 500 << QByteArray(R"({"status":"ok"})") << false;
    }

    void editReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "amministratore"));
        QVERIFY(f.server.cannedReply(kS + "editProject", httpStatus, body));
        QCOMPARE(f.services->editProject(101, 0, statusBody(101, 1), 0), ok);
        // Canned replies belong to one path, so the second service needs its own; both must judge
        // the same reply alike.
        QVERIFY(f.server.cannedReply(kS + "editProjectVariante", httpStatus, body));
        QCOMPARE(f.services->editProjectVariante(101, "V1", membersBody(101, "V1", {}), 0), ok);
    }

    void variantMembers()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "osservatore"));
        const QJsonArray users{QJsonArray{"esterno", 2}, QJsonArray{"progettista", 0}};
        QVERIFY(!f.services->editProjectVariante(101, "V1", membersBody(101, "V1", users), 0)); // contractor
        // Changing last_user is enough to act as another member; the project needn't be loaded
        // again.
        QVERIFY(f.model().setMetadata("last_user", "revisore"));
        QVERIFY(f.services->editProjectVariante(101, "V1", membersBody(101, "V1", users), 0));
        // Index 1, because the contractor's refused call was sent too and is logged at 0.
        QVERIFY(f.calls("editProjectVariante").at(1).query.endsWith(QLatin1String("&swv=518&vari=V1")));
        QVERIFY(f.model().askVariantiMembers(101, "V1"));
        // The member list arrives asynchronously and may be read only after this signal.
        QVERIFY(!awaitSignal(f.model(), &EdiModel::variantiMembersReady).isEmpty());
        const QVariantList members = f.model().getServerVarList();
        QCOMPARE(members.size(), 2);
        QCOMPARE(members.at(0).toMap().value("user").toString(), QStringLiteral("esterno"));
    }

    void variantMoves()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "revisore"));
        // The supervisor moves between design and control, but neither accepts nor refuses.
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 0, 1, 0), QStringLiteral("ok"));
        // The call takes the old status before the new one, while the query has them the other way
        // round: 0, 1 becomes status=1 and prev_status=0.
        QCOMPARE(f.calls("changeVariante").at(0).query,
                 QStringLiteral("project=101&usr=REVISORE&cli=Dev1&work_app=KVCOLL&swv=518&vari=V1&status=1"
                                "&prev_status=0&flag_avanza=0"));
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 1, 2, 1), QStringLiteral("KO"));
        // The first call already moved V1 to 1, so a previous status of 0 is out of date and the
        // answer is CHANGED.
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 0, 1, 0), QStringLiteral("CHANGED"));
        QVERIFY(f.model().setMetadata("last_user", "progettista"));
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 1, 2, 0), QStringLiteral("KO")); // no mode
        // The same move from 1 to 2 was refused with flag 0 and passes with flag 2, leaving V1 at
        // 2 for the next check.
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 1, 2, 2), QStringLiteral("ok"));
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 2, 3, 0), QStringLiteral("KO")); // closed
        QVERIFY(f.model().setMetadata("last_user", "osservatore"));
        // V2 starts in control, so 1 is its true status and the refusal comes from the role; a
        // supervisor may make this same move.
        QCOMPARE(f.services->updateVarianteStatus(101, "V2", 1, 0, 0), QStringLiteral("KO"));
    }

    void variantWithOpenSession()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "revisore", "V2"));
        QCOMPARE(f.services->startEdit(), QStringLiteral("OK"));
        // Only the open session blocks this move: the identical call passes after stopEdit.
        QCOMPARE(f.services->updateVarianteStatus(101, "V2", 1, 0, 0), QStringLiteral("EDITS"));
        QVERIFY(f.services->stopEdit());
        QCOMPARE(f.services->updateVarianteStatus(101, "V2", 1, 0, 0), QStringLiteral("ok"));
    }

    // The status text is handed back as it came. A readable reply without one gives "KO", while an
    // unreadable reply or an HTTP error gives an empty string, so callers can tell a refusal from
    // no usable answer.
    void variantReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result");
        QTest::newRow("text passes") << 200 << QByteArray(R"({"status":"EDITS"})") << "EDITS";
        QTest::newRow("no status") << 200 << QByteArray("{}") << "KO";
        QTest::newRow("not json") << 200 << QByteArray("nope") << "";
        QTest::newRow("server error") << 503 << QByteArray(R"({"status":"ok"})") << "";
    }

    void variantReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "progettista"));
        QVERIFY(f.server.cannedReply(kS + "changeVariante", httpStatus, body));
        QCOMPARE(f.services->updateVarianteStatus(101, "V1", 0, 1, 0), result);
    }

    void deletingTheLoadedProjectKeepsTheLocalCopy()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "amministratore"));
        QVERIFY(f.services->deleteProject(101));
        // The delete request carries only the project's id, with no user or device.
        QCOMPARE(f.server.requestsTo("/tivel/API/deleteProject").at(0).query, QStringLiteral("pkid=101"));
        QVERIFY(!f.services->describeProject(101).value("allok").toBool());
        QCOMPARE(f.model().getCurrentNetProject(), 101);
        QCOMPARE(f.model().describeCurrentProject().value("descr").toString(), QStringLiteral("Progetto"));
        QVERIFY(!f.services->deleteProject(101)); // gone
    }

    void deleteNeedsTheApiAccount()
    {
        // The argument is the API password. The fixture still gets ready with a wrong one, and the
        // user is the administrator, so the refusal comes from the account and not from the role.
        ServerFixture f(QStringLiteral("wrong"));
        QVERIFY(f.ready());
        QVERIFY(f.model().setMetadata("last_user", "amministratore"));
        QVERIFY(!f.services->deleteProject(101));
        // The project is still there for the right account.
        ServerFixture g;
        QVERIFY(g.ready());
        QVERIFY(g.services->describeProject(101).value("allok").toBool());
    }

    void report()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(loadProject(f, "progettista"));
        QVERIFY(f.services->downloadReport(7));
        QCOMPARE(f.server.requestsTo("/tivel/API/report").at(0).query,
                 QStringLiteral("what=7&user=PROGETTISTA&work_app=KVCOLL"));
        QCOMPARE(f.services->lastReport(), QStringLiteral("Report 7 per PROGETTISTA\n"));
        QVERIFY(f.server.cannedReply("/tivel/API/report", 404, "missing"));
        QVERIFY(!f.services->downloadReport(7));
        // A failed download keeps the previous report, so lastReport alone doesn't tell whether
        // the latest call worked; the returned value does.
        QCOMPARE(f.services->lastReport(), QStringLiteral("Report 7 per PROGETTISTA\n"));
    }
};

KV_TEST_GUILESS_MAIN(TestProjectAdmin)
#include "tst_projectadmin.moc"
