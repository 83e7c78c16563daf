/*
 * Drives the client side of the project lists against a test server and checks both the query that
 * goes out and the values made from the reply. getProjects, describeProject and getProjectUpdate
 * return their result directly; the ask methods answer through a signal whose first argument tells
 * success, and leave their rows in getServerVarList. Cases that talk to the server build their own
 * ServerFixture and, for replies its data would not give, put a fixed body on one endpoint with
 * cannedReply. A failed or misshapen reply has to end as an empty list or a false flag.
 */
#include <QtTest>

#include "kvtestmain.h"
#include "logcapture.h"
#include "serverfixture.h"

namespace {

// The endpoint behind getProjects, for the cases that replace its reply.
const QString kList = QStringLiteral("/tivel/services/kvcoll/listProjects");

} // namespace

class TestProjectLists : public ServerTestCase
{
    Q_OBJECT

private slots:
    void runsAwayFromUtc()
    {
        // The time-zone cases mean something only away from UTC.
        QVERIFY(QDateTime::currentDateTime().offsetFromUtc() != 0);
    }

    void projectsFollowTheUserAndFilters()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // The decode tables have to be filled before the list is read, because status_d is looked
        // up in IDPJ_STATUS.
        QVERIFY(f.services->syncDecodes());
        QVERIFY(f.model().setMetadata("last_user", "amministratore"));
        const QVariantList all = f.services->getProjects(0, 0, -1, QString());
        // The filters below need a list with something to leave out.
        QVERIFY(all.size() > 3);
        // The user name comes from the last_user metadata, stored here in lower case and sent in
        // upper case.
        QCOMPARE(QUrlQuery(f.calls("listProjects").at(0).query).queryItemValue("userid"), QStringLiteral("AMMINISTRATORE"));
        const QVariantMap first = all.first().toMap();
        // The keys are tested with contains because value() on a missing key gives an invalid
        // QVariant, which would quietly convert to 0 or an empty text.
        for (const char* key : {"pkid", "code", "descr", "dt_load", "status", "status_d", "ext_id", "id_prov", "istatc",
                                "formato", "vari"})
            QVERIFY2(first.contains(key), key);
        QVERIFY(first.value("dt_load").toDateTime().isValid());
        QCOMPARE(first.value("status_d").toString(),
                 f.model().decoValue("IDPJ_STATUS", first.value("status").toInt(), "N.D", true));

        const QVariantList vm = f.services->getProjects(0, 0, -1, "VM");
        // The filter must give a real subset: an empty list would let the loop below pass without
        // a check, and a full one would mean that nothing was filtered.
        QVERIFY(!vm.isEmpty() && vm.size() < all.size());
        for (const QVariant& p : vm)
            QCOMPARE(p.toMap().value("formato").toInt(), 1);
        // The province comes from a project in the list, so the filter asks for one that has a
        // match.
        const int prov = first.value("id_prov").toInt();
        for (const QVariant& p : f.services->getProjects(0, prov, -1, QString()))
            QCOMPARE(p.toMap().value("id_prov").toInt(), prov);
        QVERIFY(f.services->getProjects(0, 0, 999, QString()).isEmpty()); // nothing matches: empty, no error

        // Changing the metadata is enough to change whose projects are listed; the same fixture
        // goes on without another setup step.
        QVERIFY(f.model().setMetadata("last_user", "esterno")); // member of nothing
        QVERIFY(f.services->getProjects(0, 0, -1, QString()).isEmpty());
    }

    void listEntries_data()
    {
        QTest::addColumn<QByteArray>("project");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<int>("extId");
        QTest::addColumn<bool>("dateValid");
        // A missing status counts as 0 and a null ext_id as 0. The description is Zero because
        // listEntries() adds that row to IDPJ_STATUS.
        QTest::newRow("no status, null ext_id")
            << QByteArray(R"({"pkid":7,"descr":"a","dt_load":"20240102030405","ext_id":null})") << 0 << "Zero" << 0 << true;
        // Status 42 has no row in IDPJ_STATUS, so its text falls back to N.D. The date has dashes
        // instead of the 14 plain digits of the row above and comes out invalid, yet the entry
        // itself is kept.
        QTest::newRow("status without description")
            << QByteArray(R"({"pkid":7,"status":42,"dt_load":"2024-01-02","ext_id":9})") << 42 << "N.D" << 9 << false;
    }

    void listEntries()
    {
        QFETCH(QByteArray, project);
        QFETCH(int, status);
        QFETCH(QString, statusText);
        QFETCH(int, extId);
        QFETCH(bool, dateValid);
        ServerFixture f;
        QVERIFY(f.ready());
        // Gives status 0 a description of its own, so that a status defaulted to 0 can be told
        // from one that has no description.
        QVERIFY(f.db->exec({"insert into IDPJ_STATUS(pkid,descr) values(0,'Zero')"}));
        QVERIFY(f.server.cannedReply(kList, 200, "{\"projects\":[" + project + "]}"));
        const QVariantList list = f.services->getProjects(1, 0, -1, QString());
        QCOMPARE(list.size(), 1);
        const QVariantMap p = list.first().toMap();
        QCOMPARE(p.value("status").toInt(), status);
        QCOMPARE(p.value("status_d").toString(), statusText);
        QCOMPARE(p.value("ext_id").toInt(), extId);
        QCOMPARE(p.value("dt_load").toDateTime().isValid(), dateValid);
    }

    void failedListsAreEmpty()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.server.setVersionReply({{"ver_win", 0}}));
        QVERIFY(f.services->getProjects(0, 0, -1, QString()).isEmpty());
        // With this version reply the list request is not even sent, so the empty result comes
        // from a check made before it.
        QVERIFY(f.calls("listProjects").isEmpty());
        QVERIFY(f.server.setVersionReply({}, true));
        QVERIFY(f.server.cannedReply(kList, 200, "{not json"));
        QVERIFY(f.services->getProjects(0, 0, -1, QString()).isEmpty());
        // This body is valid JSON but has no "projects" member, which must end like the unreadable
        // one above: an empty list.
        QVERIFY(f.server.cannedReply(kList, 200, R"({"list":[]})"));
        QVERIFY(f.services->getProjects(0, 0, -1, QString()).isEmpty());
    }

    void projectDescription()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        const QVariantMap real = f.services->describeProject(101);
        QVERIFY(real.value("allok").toBool());
        QVERIFY(real.value("dt_load").toDate().isValid());
        QVERIFY(!real.value("users").toList().isEmpty());
        QVERIFY(real.value("users").toList().first().toMap().contains("role"));
        QCOMPARE(QUrlQuery(f.calls("descrProject").at(0).query).queryItemValue("pkid"), QStringLiteral("101"));

        // The reply names neither group nor users. The group falls back to OTHERS, while users is
        // left out of the map altogether, so a reader has to tell a missing key from an empty
        // list.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/descrProject", 200, R"({"project":{"descr":"x"}})"));
        const QVariantMap bare = f.services->describeProject(5);
        QVERIFY(bare.value("allok").toBool());
        QCOMPARE(bare.value("groupid").toString(), QStringLiteral("OTHERS"));
        QVERIFY(!bare.contains("users"));
        // The body has the expected member, but the 404 decides. The whole map is compared, so a
        // failure may carry nothing besides allok.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/descrProject", 404, R"({"project":{}})"));
        QCOMPARE(f.services->describeProject(5), QVariantMap({{"allok", false}}));
    }

    void updateCheck()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        // Without a loaded project there is no pkid to ask about: the call fails at once and no
        // request goes out.
        QVERIFY(!f.services->getProjectUpdate().value("allok").toBool()); // no project loaded
        QVERIFY(f.calls("getProjectUpdate").isEmpty());
        // The seed is what the query sends as cli, checked below as cli=Dev1.
        QVERIFY(f.model().setSeed("Dev1"));
        QVERIFY(f.model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 1, 0, 1, "", 0, ""));

        QVERIFY(f.server.setProjectUpdate(101, "20240101120000"));
        QVariantMap upd = f.services->getProjectUpdate();
        QVERIFY(upd.value("allok").toBool());
        const QDateTime changed = upd.value("dt_upd").toDateTime();
        // Checked apart from the value, since QDateTime compares moments: the same instant held in
        // UTC would pass the next line too.
        QCOMPARE(changed.timeSpec(), Qt::LocalTime);
        // The digits from the server are UTC. 20240101120000 is 12:00 UTC, which a zone two hours
        // ahead shows as 14:00; digits read as local time would give another instant and fail
        // here.
        QCOMPARE(changed.toUTC(), QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
        QCOMPARE(f.calls("getProjectUpdate").at(0).query, QStringLiteral("project=101&cli=Dev1"));

        // An empty date is a good answer without a time: allok stays true and dt_upd is null, so
        // the two have to be looked at separately.
        QVERIFY(f.server.setProjectUpdate(101, ""));
        upd = f.services->getProjectUpdate();
        QVERIFY(upd.value("allok").toBool());
        QVERIFY(upd.value("dt_upd").toDateTime().isNull());
    }

    void projectSideLists()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        QVERIFY(f.server.addVariants(101, 2));
        m.askVarianti(101);
        QCOMPARE(awaitSignal(m, &DBase::variantiReady).value(0).toBool(), true);
        // askVarianti takes no date, and the query carries the start of 1970 in its place.
        QCOMPARE(f.calls("listVarianti").last().query, QStringLiteral("pkid=101&newdwn=1&dt_update=19700101000000"));
        QVERIFY(m.getServerVarList().size() >= 2);

        m.askVariantiMembers(101, QString());
        QCOMPARE(awaitSignal(m, &DBase::variantiMembersReady).value(0).toBool(), true);
        // A null variant name is still sent, as an empty vari parameter, and is not dropped from
        // the query.
        QCOMPARE(f.calls("listVariMembers").last().query, QStringLiteral("pkid=101&vari="));
        QVERIFY(!m.getServerVarList().isEmpty());

        m.askSessioniEdit(101);
        QCOMPARE(awaitSignal(m, &DBase::editsReady).value(0).toBool(), true);
        QCOMPARE(f.calls("listEditSessions").last().query, QStringLiteral("pkid=101&dt_update=19700101000000"));

        m.askHistory(101);
        QCOMPARE(awaitSignal(m, &DBase::projectHistoryReady).value(0).toBool(), true);
        QVERIFY(!m.getServerVarList().isEmpty());
        QVERIFY(m.getServerVarList().first().toMap().value("dt").toDateTime().isValid());
    }

    void sideListShapes()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        // The fifth element of a row is the number of members and may be missing: V1 has four
        // elements and gets 0, V2 has five and gets 3.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/listVarianti", 200,
                                     R"({"data":[[5,"V1","note",2],[6,"V2","",1,3]]})"));
        m.askVarianti(1);
        QCOMPARE(awaitSignal(m, &DBase::variantiReady).value(0).toBool(), true);
        QCOMPARE(m.getServerVarList().at(0).toMap().value("members").toInt(), 0);
        QCOMPARE(m.getServerVarList().at(1).toMap().value("members").toInt(), 3);

        // Neither an empty dt nor the bare year 2024 makes a time, but both are texts, so the
        // reply is accepted and only the times are invalid. A dt that is a number fails the whole
        // reply, as wrongShapedSideLists() shows.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/projectHistory", 200,
                                     R"({"history":[{"pkid":1,"dt":"","type":10},{"pkid":2,"dt":"2024","type":20}]})"));
        m.askHistory(1);
        QCOMPARE(awaitSignal(m, &DBase::projectHistoryReady).value(0).toBool(), true);
        for (const QVariant& row : m.getServerVarList())
            QVERIFY(!row.toMap().value("dt").toDateTime().isValid());

        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/listEditSessions", 200, R"({"data":[]})"));
        m.askSessioniEdit(1);
        QCOMPARE(awaitSignal(m, &DBase::editsReady).value(0).toBool(), true);
        // The history request before left two rows in this same list, so finding it empty shows
        // that a reply replaces the rows and does not add to them.
        QVERIFY(m.getServerVarList().isEmpty());

        // The rows have the right shape, so only the HTTP status can make this request fail.
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/listVariMembers", 500, R"({"data":[["a",1]]})"));
        // The capture has to exist before the request starts, or the message checked below could
        // be missed.
        LogCapture log;
        m.askVariantiMembers(1, "V1");
        const QList<QVariant> failed = awaitSignal(m, &DBase::variantiMembersReady);
        QCOMPARE(failed.value(0).toBool(), false);
        QCOMPARE(failed.value(1).toString(), QString());
        QVERIFY(!log.matching(QStringLiteral("Il server ha risposto con l'errore HTTP 500 a listVariMembers")).isEmpty());
        QVERIFY(m.getServerVarList().isEmpty());
    }

    // The lists of the interactive requests: a reply of another shape fails with what is wrong,
    // and the list the pages read stays empty.
    void wrongShapedSideLists_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        // The member of the reply that the log message has to name. It is the outer list even when
        // the fault sits deeper: a pkid sent as text is reported as "history", not as "pkid".
        QTest::addColumn<QString>("field");
        QTest::newRow("history: no list") << "projectHistory" << QByteArray(R"({"data":[]})") << "history";
        QTest::newRow("history: pkid a text") << "projectHistory" << QByteArray(R"({"history":[{"pkid":"1"}]})")
                                              << "history";
        QTest::newRow("history: dt a number") << "projectHistory"
                                              << QByteArray(R"({"history":[{"pkid":1,"dt":20240101}]})") << "history";
        QTest::newRow("history: entries of arrays") << "projectHistory" << QByteArray(R"({"history":[[1,"",10]]})")
                                                    << "history";
        // Three elements are too few here; the next row has four and fails only because the user
        // is a number.
        QTest::newRow("edit sessions: short row") << "listEditSessions" << QByteArray(R"({"data":[["MAIN","U","C"]]})")
                                                  << "data";
        QTest::newRow("edit sessions: user a number")
            << "listEditSessions" << QByteArray(R"({"data":[["MAIN",5,"C","20240101000000"]]})") << "data";
        QTest::newRow("variants: pkid a text") << "listVarianti" << QByteArray(R"({"data":[["5","V1","n",2]]})") << "data";
        QTest::newRow("variants: members a text") << "listVarianti" << QByteArray(R"({"data":[[5,"V1","n",2,"3"]]})")
                                                  << "data";
        QTest::newRow("variants: data an object") << "listVarianti" << QByteArray(R"({"data":{}})") << "data";
        QTest::newRow("members: role a text") << "listVariMembers" << QByteArray(R"({"data":[["a","1"]]})") << "data";
        QTest::newRow("maps: has_data a text") << "getMaps" << QByteArray(R"({"data":[["strade","1"]]})") << "data";
        // The third element has to be a list and the fourth must not be a text. Each of the two
        // rows breaks one of them and keeps the other right.
        QTest::newRow("users: groups a text") << "users" << QByteArray(R"({"users":[["U","EDIT","VM",1,[]]]})")
                                              << "users";
        QTest::newRow("users: enabled a text") << "users" << QByteArray(R"({"users":[["U","EDIT",[],"1",[]]]})")
                                               << "users";
    }
    void wrongShapedSideLists()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        ServerFixture f;
        QVERIFY(f.ready());
        EdiModel& m = f.model();
        LogCapture log;
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/" + endpoint, 200, body));
        QList<QVariant> answer;
        // Each endpoint is paired with the ask method that calls it and the signal that answers
        // it. The last branch takes whatever is left, so a data row for a new endpoint needs a
        // branch of its own, or askUsers would run in its place.
        if (endpoint == "projectHistory") {
            m.askHistory(1);
            answer = awaitSignal(m, &DBase::projectHistoryReady);
        } else if (endpoint == "listEditSessions") {
            m.askSessioniEdit(1);
            answer = awaitSignal(m, &DBase::editsReady);
        } else if (endpoint == "listVarianti") {
            m.askVarianti(1);
            answer = awaitSignal(m, &DBase::variantiReady);
        } else if (endpoint == "listVariMembers") {
            m.askVariantiMembers(1, "V1");
            answer = awaitSignal(m, &DBase::variantiMembersReady);
        } else if (endpoint == "getMaps") {
            m.askAdditionalMaps(1);
            answer = awaitSignal(m, &DBase::mapsReady);
        } else {
            m.askUsers(QString());
            answer = awaitSignal(m, &DBase::usersReady);
        }
        QCOMPARE(answer.value(0).toBool(), false);
        // The text that goes with the failure stays empty; the reason is found in the log, with
        // the endpoint and the field, for instance listVarianti and data.
        QCOMPARE(answer.value(1).toString(), QString());
        QVERIFY(!log.matching(QStringLiteral("La risposta del server a %1 non è valida (campo \"%2\")").arg(endpoint, field))
                     .isEmpty());
        QVERIFY(m.getServerVarList().isEmpty());
    }
};

KV_TEST_GUILESS_MAIN(TestProjectLists)
#include "tst_projectlists.moc"
