// Projects of the project-server double: the lists a user may see, descriptions, the update
// check, edit sessions with the rights they check, history, variants and the update package.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <QJsonArray>
#include <QtTest>

using kvtest::Client;
using kvtest::LoopbackServer;
using kvtest::Reply;

// The sample projects (six): pkid 101..106; odd positions (102, 104, 106) are format 1 in
// group "VM", the others format 0 in "MRV"; 103 is in status 2; 101, 103 and 105 have the
// variants V1 (designer "progettista" and supervisor "revisore") and V2 ("revisore" only).
// "progettista" designs every project, "revisore" supervises 101, 103 and 105,
// "osservatore" is contractor of 101 and 104, "esterno" is a member of none.
class TestDoubleProjects : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    // The tests share one server and this client, and Qt Test runs the slots in declaration order,
    // so what a test changes stays for later ones: open sessions, the status of 106, the variants
    // added to 102. A new test must allow for that or use a project the others leave alone.
    Client m_client;

    // Nothing is percent-encoded here; callers pass the query as it must go on the wire.
    QString s(const QString& pathAndQuery) const { return m_server.serviceBase() + pathAndQuery; }

    // Gives the pkids in the order of the reply, so comparisons also check the server's sorting. A
    // reply without a projects array gives an empty list, the same as a user who sees none.
    QList<qint64> listed(const QString& user, const QString& filters = "id_regi=0&id_prov=0&status=-1&group=")
    {
        QList<qint64> out;
        const Reply r = m_client.get(s("/listProjects?" + filters + "&userid=" + user + "&work_app=KVCOLL"));
        // JSON numbers arrive as doubles, which hold whole ids exactly up to 2^53.
        for (const QJsonValue& v : r.json().value("projects").toArray())
            out.append(qint64(v.toObject().value("pkid").toDouble()));
        return out;
    }

    // Returns just the JSON body, so a test that needs the HTTP status sends the request itself. A
    // granted session stays open on the server until a stopEdit ends it. The three strings are
    // filled in by one arg call, so a percent sign in one of them is not taken for a placeholder.
    QJsonObject startEdit(const QString& user, qint64 project, const QString& vari, const QString& cli = "DEV1")
    {
        return m_client.get(s(QStringLiteral("/startEdit?project=%1&usr=%2&cli=%3&work_app=KVCOLL&swv=518&vari=%4")
                                  .arg(project).arg(user, cli, vari)))
            .json();
    }

    // The 1970 date lies before any session of this run, so the date filter leaves none out.
    QJsonArray openSessions(qint64 project)
    {
        return m_client.get(s(QStringLiteral("/listEditSessions?pkid=%1&dt_update=19700101000000").arg(project)))
            .json().value("data").toArray();
    }

private slots:
    // When this check fails, Qt Test skips the test slots instead of failing each one for want of
    // a server.
    void initTestCase()
    {
        QVERIFY2(m_server.start({"--project-server", "--projects", "6"}), qPrintable(m_server.errorString()));
    }

    void listsShowTheUsersProjects_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QList<qint64>>("projects");
        // Zero region and province, status -1 and an empty group filter nothing: with them the
        // administrator gets the six projects. User names are upper case here and lower case in
        // the member lists, so the match ignores case.
        const QString any = "id_regi=0&id_prov=0&status=-1&group=";
        QTest::newRow("administrator: all") << "AMMINISTRATORE" << any << QList<qint64>{101, 102, 103, 104, 105, 106};
        QTest::newRow("designer of all") << "PROGETTISTA" << any << QList<qint64>{101, 102, 103, 104, 105, 106};
        QTest::newRow("supervisor") << "REVISORE" << any << QList<qint64>{101, 103, 105};
        QTest::newRow("contractor") << "OSSERVATORE" << any << QList<qint64>{101, 104};
        QTest::newRow("member of none") << "ESTERNO" << any << QList<qint64>{};
        // This account is a designer of 101 in the member list (see describeProject), yet sees
        // nothing: being inactive outweighs membership.
        QTest::newRow("inactive") << "CESSATO" << any << QList<qint64>{};
        QTest::newRow("unknown") << "NESSUNO" << any << QList<qint64>{};
        QTest::newRow("group VM") << "AMMINISTRATORE" << "id_regi=0&id_prov=0&status=-1&group=VM"
                                  << QList<qint64>{102, 104, 106};
        QTest::newRow("status 2") << "AMMINISTRATORE" << "id_regi=0&id_prov=0&status=2&group="
                                  << QList<qint64>{103};
        // Region, status and group are absent from this query, and a missing filter must act like
        // one that filters nothing instead of giving a 400.
        QTest::newRow("province only, as the import asks") << "AMMINISTRATORE" << "id_prov=7"
                                                           << QList<qint64>{102};
        // Filters combine: 101, 103 and 105 are in MRV, and the region leaves 103 alone.
        QTest::newRow("region and group") << "AMMINISTRATORE" << "id_regi=3&id_prov=0&status=-1&group=MRV"
                                          << QList<qint64>{103};
    }

    void listsShowTheUsersProjects()
    {
        QFETCH(QString, user);
        QFETCH(QString, filters);
        QFETCH(QList<qint64>, projects);
        QCOMPARE(listed(user, filters), projects);
    }

    void projectEntriesHaveTheListShape()
    {
        const QJsonArray list = m_client.get(s("/listProjects?id_regi=0&id_prov=0&status=-1&userid=AMMINISTRATORE"
                                               "&work_app=KVCOLL&group=")).json().value("projects").toArray();
        const QJsonObject first = list.at(0).toObject();
        const QJsonObject second = list.at(1).toObject();
        // A missing key would read as undefined, for which isNull() is false, so this also proves
        // that ext_id is sent.
        QVERIFY(first.value("ext_id").isNull());
        QVERIFY(second.value("ext_id").isDouble());
        // The count of variants, not their list: V1 and V2 for 101, none for 102.
        QCOMPARE(first.value("vari").toInt(), 2);
        QCOMPARE(second.value("vari").toInt(), 0);
        QCOMPARE(second.value("formato").toInt(), 1);
        QVERIFY(QDateTime::fromString(first.value("dt_load").toString(), "yyyyMMddHHmmss").isValid());
        // The dash is outside ASCII, so it shows that the text keeps its encoding on the way.
        QVERIFY(first.value("descr").toString().contains(QStringLiteral("–")));
        // A filter that is not a number is refused, as is a request without work_app in the next
        // line.
        QCOMPARE(m_client.get(s("/listProjects?id_prov=x&userid=A&work_app=KVCOLL")).status, 400);
        QCOMPARE(m_client.get(s("/listProjects?id_prov=0&userid=AMMINISTRATORE")).status, 400);
    }

    void describeProject()
    {
        const QJsonObject p = m_client.get(s("/descrProject?pkid=101")).json().value("project").toObject();
        // Eight characters here, while the list gives the same field as fourteen digits with the
        // time.
        QCOMPARE(p.value("dt_load").toString().size(), 8);
        QCOMPARE(p.value("groupid").toString(), QStringLiteral("MRV"));
        // Pairs of name and role, ordered by name: 0 designer, 1 supervisor, 2 contractor. The
        // inactive account is still listed.
        QCOMPARE(p.value("users").toArray(),
                 (QJsonArray{QJsonArray{"cessato", 0}, QJsonArray{"osservatore", 2}, QJsonArray{"progettista", 0},
                             QJsonArray{"revisore", 1}}));
        QCOMPARE(m_client.get(s("/descrProject?pkid=999")).status, 404);
        QCOMPARE(m_client.get(s("/descrProject?pkid=abc")).status, 400);
    }

    void updateCheckGivesTheLastServerChange()
    {
        const QString loaded = m_client.get(s("/getProjectUpdate?project=102&cli=DEV1")).json().value("dt_utc").toString();
        QVERIFY(QDateTime::fromString(loaded, "yyyyMMddHHmmss").isValid());
        QVERIFY(m_server.setProjectUpdate(102, "20300102030405"));
        QCOMPARE(m_client.get(s("/getProjectUpdate?project=102&cli=DEV1")).json().value("dt_utc").toString(),
                 QStringLiteral("20300102030405"));
        QVERIFY(m_server.setProjectUpdate(102, ""));
        // An emptied date must still be sent as a key. Reading a missing key would also give an
        // empty string, so contains() is what tells the two apart.
        const QJsonObject none = m_client.get(s("/getProjectUpdate?project=102&cli=DEV1")).json();
        QVERIFY(none.contains("dt_utc"));
        QCOMPARE(none.value("dt_utc").toString(), QString());
        QVERIFY(!m_server.setProjectUpdate(999, "20300102030405"));
        QCOMPARE(m_client.get(s("/getProjectUpdate?project=999&cli=DEV1")).status, 404);
    }

    // The outcomes are "open" (a positive id_log), "cannot" (cannot is 2) and "refused" (neither
    // of them).
    void editSessionRights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<qint64>("project");
        QTest::addColumn<QString>("vari");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("designer on the main project") << "PROGETTISTA" << qint64(101) << "MAIN" << "open";
        QTest::newRow("administrator, no membership") << "AMMINISTRATORE" << qint64(102) << "MAIN" << "open";
        // This user is contractor of 101, so the refusal comes from the kind of account and not
        // from a lack of membership.
        QTest::newRow("VIEW account, member") << "OSSERVATORE" << qint64(101) << "MAIN" << "refused";
        QTest::newRow("member of no project") << "ESTERNO" << qint64(101) << "MAIN" << "refused";
        QTest::newRow("inactive member") << "CESSATO" << qint64(101) << "MAIN" << "refused";
        QTest::newRow("status 2 without variant") << "PROGETTISTA" << qint64(103) << "MAIN" << "refused";
        QTest::newRow("status 2, variant with the user") << "PROGETTISTA" << qint64(103) << "V1" << "open";
        // V2 exists but has "revisore" alone, which gives "cannot"; the unknown V9 in the next row
        // is a plain refusal.
        QTest::newRow("variant without the user") << "PROGETTISTA" << qint64(103) << "V2" << "cannot";
        QTest::newRow("unknown variant") << "PROGETTISTA" << qint64(103) << "V9" << "refused";
        QTest::newRow("supervisor on a variant") << "REVISORE" << qint64(105) << "V2" << "open";
    }

    void editSessionRights()
    {
        QFETCH(QString, user);
        QFETCH(qint64, project);
        QFETCH(QString, vari);
        QFETCH(QString, outcome);
        // Rows leave their sessions open, so the count is compared with the one before the
        // request. After the first row 101 already has one session, and the refused rows on 101
        // must leave it at one.
        const int before = openSessions(project).size();
        const QJsonObject reply = startEdit(user, project, vari);
        // Refusals carry the status too, so a missing id_log below means a refusal and not a
        // failed request.
        QVERIFY(reply.contains("pj_status"));
        QCOMPARE(reply.value("id_log").toInt() > 0, outcome == "open");
        QCOMPARE(reply.value("cannot").toInt() == 2, outcome == "cannot");
        QCOMPARE(openSessions(project).size(), before + (outcome == "open" ? 1 : 0));
        // The status is reported whatever the outcome; the rows on 103 cover all three.
        if (project == 103)
            QCOMPARE(reply.value("pj_status").toInt(), 2);
    }

    void editSessionRequestsAreChecked()
    {
        QCOMPARE(m_client.get(s("/startEdit?project=999&usr=PROGETTISTA&cli=D&work_app=KVCOLL&swv=518&vari=MAIN")).status, 404);
        // The same request with swv=518 is accepted elsewhere in these tests; 517 gets a 400
        // before any right matters.
        QCOMPARE(m_client.get(s("/startEdit?project=101&usr=PROGETTISTA&cli=D&work_app=KVCOLL&swv=517&vari=MAIN")).status, 400);
        // Here id_log_start is missing, without which the server cannot tell which session to end.
        QCOMPARE(m_client.get(s("/stopEdit?project=101&usr=PROGETTISTA&cli=D&work_app=KVCOLL&swv=518&vari=MAIN")).status, 400);
    }

    void sessionsAreListedUntilTheirDeviceStopsThem()
    {
        // No earlier test opens a session on 106, which the check for an empty list below relies
        // on.
        const qint64 project = 106;
        QVERIFY(openSessions(project).isEmpty());
        const int id = startEdit("PROGETTISTA", project, "MAIN", "DEVA").value("id_log").toInt();
        QVERIFY(id > 0);
        QJsonArray rows = openSessions(project);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("MAIN"));
        QCOMPARE(rows.at(0).toArray().at(1).toString(), QStringLiteral("PROGETTISTA"));
        QCOMPARE(rows.at(0).toArray().at(2).toString(), QStringLiteral("DEVA"));

        // Session ids come from the same log as the synchronisations'.
        const int logId = m_client.get(s("/decoUpdates?version=8&work_app=KVCOLL&dt_deco=19700101000000&project=106"
                                         "&dt_data=&format=1&usr=PROGETTISTA&cli=DEVA&ev=&vari=MAIN&swv=518"))
                              .json().value("id_log").toInt();
        // Holds only while nothing else writes to the log between the two requests: if the session
        // got 7, the synchronisation must get 8.
        QCOMPARE(logId, id + 1);

        const QString stop = QStringLiteral("/stopEdit?project=106&usr=PROGETTISTA&cli=%1&work_app=KVCOLL&swv=518"
                                            "&vari=MAIN&id_log_start=%2");
        // Ending a session takes both its device and its id. The wrong device here, and id 0 from
        // the right device below, get a normal answer with the status but leave the session open.
        QCOMPARE(m_client.get(s(stop.arg("DEVB").arg(id))).json().value("pj_status").toInt(), 1);
        QCOMPARE(openSessions(project).size(), 1);
        QVERIFY(m_client.get(s(stop.arg("DEVA").arg(0))).json().contains("pj_status"));
        QCOMPARE(openSessions(project).size(), 1);
        m_client.get(s(stop.arg("DEVA").arg(id)));
        QVERIFY(openSessions(project).isEmpty());
        QVERIFY(m_server.setProjectStatus(project, 4));
        // Stopping a session that has already ended is no error, and the answer carries the
        // project's current status, 4 since the line above.
        QCOMPARE(m_client.get(s(stop.arg("DEVA").arg(id))).json().value("pj_status").toInt(), 4);
    }

    void historyVariantsAndMembers()
    {
        QList<int> types;
        for (const QJsonValue& v : m_client.get(s("/projectHistory?pkid=103")).json().value("history").toArray()) {
            types.append(v.toObject().value("type").toInt());
            QVERIFY(QDateTime::fromString(v.toObject().value("dt").toString(), "yyyyMMddHHmmss").isValid());
        }
        QCOMPARE(types, (QList<int>{10, 20, 30}));

        const QJsonArray variants = m_client.get(s("/listVarianti?pkid=101&newdwn=1&dt_update=19700101000000"))
                                        .json().value("data").toArray();
        QCOMPARE(variants.size(), 2);
        QJsonArray v1 = variants.at(0).toArray();
        // The row's id is checked for its type and taken off this copy, so the rest can be
        // compared exactly. What was column 4 is then column 3: the number of members, 2 for V1.
        QVERIFY(v1.takeAt(0).isDouble());
        QCOMPARE(v1, (QJsonArray{"V1", "Variante di tracciato", 0, 2}));
        QCOMPARE(variants.at(1).toArray().at(4).toInt(), 1);
        // The date filters by change: a date far in the future leaves no variant to send.
        QVERIFY(m_client.get(s("/listVarianti?pkid=101&newdwn=1&dt_update=29991231000000")).json().value("data").toArray().isEmpty());
        QVERIFY(m_client.get(s("/listVarianti?pkid=102&newdwn=1&dt_update=19700101000000")).json().value("data").toArray().isEmpty());

        QCOMPARE(m_client.get(s("/listVariMembers?pkid=101&vari=V1")).json().value("data").toArray(),
                 (QJsonArray{QJsonArray{"progettista", 0}, QJsonArray{"revisore", 1}}));
        // An empty variant name asks for the project's own members, the four that describeProject
        // lists. An unknown variant gives an empty list, an unknown project a 404.
        QCOMPARE(m_client.get(s("/listVariMembers?pkid=101&vari=")).json().value("data").toArray().size(), 4);
        QVERIFY(m_client.get(s("/listVariMembers?pkid=101&vari=V9")).json().value("data").toArray().isEmpty());
        QCOMPARE(m_client.get(s("/listVarianti?pkid=999&newdwn=1&dt_update=19700101000000")).status, 404);

        // Must come after the check above that 102 has no variants; the 200 stay for the rest of
        // the run.
        QVERIFY(m_server.addVariants(102, 200));
        const QJsonArray many = m_client.get(s("/listVarianti?pkid=102&newdwn=1&dt_update=19700101000000"))
                                    .json().value("data").toArray();
        QCOMPARE(many.size(), 200);
        QCOMPARE(many.last().toArray().at(4).toInt(), 1);
        QVERIFY(!m_server.addVariants(999, 1));
    }

    void updatePackageIsAtTheReleaseAddress()
    {
        // The address is taken from the version answer and fetched as it stands, without s(), so
        // it has to be a complete URL.
        const QString uri = m_client.get(s("/ver?sw=KVCOLL")).json().value("uri_win").toString();
        const Reply package = m_client.get(uri);
        QCOMPARE(package.status, 200);
        QVERIFY(package.body.startsWith("PK\x03\x04"));
        QVERIFY(package.body.size() > 64 * 1024);
        // The end record names one entry and a central directory inside the archive.
        const int end = package.body.lastIndexOf("PK\x05\x06");
        QVERIFY(end > 0);
        // A ZIP end record without a comment is 22 bytes long, so it must close the file exactly:
        // found at offset 70000, it means a size of 70022.
        QCOMPARE(package.body.size(), end + 22);
        // Offset 10 of the end record holds the total number of entries, low byte first.
        QCOMPARE(int(uchar(package.body.at(end + 10))), 1);
        // An entry's name follows the 46 fixed bytes of its central directory header; this one has
        // 11 characters.
        QCOMPARE(package.body.mid(package.body.indexOf("PK\x01\x02") + 46, 11), QByteArray("LEGGIMI.txt"));
    }

    // A double may start without any sample project (the benchmarks and the two-client suite
    // load their own): it lists none, and a project loaded afterwards is listed and served.
    void startsWithoutSampleProjects()
    {
        // A server of its own, since the shared one already has the six sample projects.
        LoopbackServer empty;
        QVERIFY2(empty.start({"--project-server", "--projects", "0"}), qPrintable(empty.errorString()));
        QVERIFY(empty.projects().isEmpty());
        const QString list = empty.serviceBase() + "/listProjects?id_regi=0&id_prov=0&status=-1&userid=AMMINISTRATORE"
                                                   "&work_app=KVCOLL&group=";
        QVERIFY(m_client.get(list).json().value("projects").toArray().isEmpty());
        const qint64 pkid = empty.loadProject(0, 5, "VUOTO");
        QVERIFY(pkid > 0);
        QCOMPARE(m_client.get(list).json().value("projects").toArray().size(), 1);
        // The second argument of loadProject, 5, comes back as the number of getNodiPt rows.
        QCOMPARE(empty.projects().at(0).toObject().value("rows").toObject().value("getNodiPt").toInt(), 5);
    }
};

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// below it.
KV_TEST_GUILESS_MAIN(TestDoubleProjects)
#include "tst_doubleprojects.moc"
