// The project-server double as a client sees it: bases, the API account, the checks of its
// services, the generated decode tables and lots, its clock and its controls.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"
#include "testserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using kvtest::LoopbackServer;

namespace {

using kvtest::basic;
using kvtest::Client;
using kvtest::Reply;

// The ë matters: it is the bytes C3 AB in UTF-8 but EB in Latin-1, so the two encodings of the
// account give different Basic headers. A plain ASCII password would make the Latin-1 row below
// test nothing new.
const char* const kUser = "api";
const char* const kPassword = "sëgreto";

QByteArray account()
{
    // Both values go into one arg() call, so a percent sequence inside the user name could not be
    // taken for the password's place marker.
    return basic(QString::fromUtf8("%1:%2").arg(QLatin1String(kUser), QString::fromUtf8(kPassword)).toUtf8());
}
// The checks below cut and replace exact pieces of this text, such as "version=8&" and the closing
// "&swv=518". If items are reordered or renamed here, those replacements silently match nothing
// and the query goes out unchanged.
const QString kDecoQuery = QStringLiteral(
    "/decoUpdates?version=8&work_app=KVCOLL&dt_deco=19700101000000&project=0&dt_data=&format=0"
    "&usr=MARIO&cli=SEED1&ev=&vari=MAIN&swv=518");

} // namespace

// One server is started in initTestCase and shared by nearly all the tests, which Qt Test runs in
// the order they are declared. The clock, log id counter, API account, version reply and pending
// canned replies or failures live in that server and outlast a test, so a test that changes the
// account or the version reply puts it back. Tests that need other start options run a
// LoopbackServer of their own.
class TestProjectServer : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    // Requests made without an explicit authorization carry this account. Passing an empty
    // QByteArray is how a test sends none.
    Client m_client{account()};

    // Builds a URL under the service base, or under the test service base when testPath is true.
    // The argument is appended as it stands, so it must begin with a slash and be encoded already.
    QString s(const QString& pathAndQuery, bool testPath = false) const
    {
        return m_server.serviceBase(testPath) + pathAndQuery;
    }

private slots:
    void initTestCase()
    {
        // The five rows asked for here are the 5 that the decode table and canned reply tests
        // compare against. A failure in initTestCase keeps Qt Test from running the other tests,
        // so they need not check that the server is up.
        QVERIFY2(m_server.start({"--project-server", "--deco-rows", "5", "--user", kUser, "--password",
                                 QString::fromUtf8(kPassword)}),
                 qPrintable(m_server.errorString()));
    }

    void basesDemandTheApiAccount_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");

        // The same user and password with ë as the single byte EB. The server is expected to take
        // this form as well as the UTF-8 one.
        const QByteArray latin1 = basic(QByteArray(kUser) + ':' + QString::fromUtf8(kPassword).toLatin1());
        const QString ver = QStringLiteral("/services/kvcoll/ver?sw=KVCOLL");
        QTest::newRow("service base") << "/tivel" + ver << account() << 200;
        QTest::newRow("test service base") << "/tiveldev" + ver << account() << 200;
        // QTestData turns a plain string literal into a QString, so these rows fit the QString
        // column just as the concatenated ones do.
        QTest::newRow("api base") << "/tivel/API/firstRun" << account() << 200;
        QTest::newRow("test api base") << "/tiveldev/API/firstRun" << account() << 200;
        QTest::newRow("account as Latin-1 bytes") << "/tivel" + ver << latin1 << 200;
        QTest::newRow("no credentials") << "/tivel" + ver << QByteArray() << 401;
        QTest::newRow("no credentials, test base") << "/tiveldev/API/firstRun" << QByteArray() << 401;
        // Differs from the real password only in e for ë, so a comparison that dropped accents
        // would let it through. The next row does the same for the case of the user name.
        QTest::newRow("wrong password") << "/tivel" + ver << basic("api:segreto") << 401;
        QTest::newRow("wrong user") << "/tivel" + ver << basic(QByteArray("API:") + kPassword) << 401;
        // This and the next three rows send the right account, so the 404 comes from the path
        // alone. Each service answers only under its own base.
        QTest::newRow("first run on the service base") << "/tivel/services/kvcoll/firstRun" << account() << 404;
        QTest::newRow("version on the api base") << "/tivel/API/ver?sw=KVCOLL" << account() << 404;
        QTest::newRow("another application") << "/tivel/services/kvother/ver?sw=KVCOLL" << account() << 404;
        QTest::newRow("another path") << "/tivelx" + ver << account() << 404;
        // The route exists here and only its sw value is wrong, hence 400 and not 404.
        QTest::newRow("another program's version") << "/tivel/services/kvcoll/ver?sw=KVOTHER" << account()
                                                   << 400;
    }

    void basesDemandTheApiAccount()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        const Reply r = m_client.get(m_server.baseUrl() + path, authorization);
        QCOMPARE(r.status, status);
        // A 401 must also carry the Basic challenge. The header is looked up by its lower-case
        // name.
        if (status == 401)
            QVERIFY(r.headers.value("www-authenticate").startsWith("Basic realm="));
    }

    void passwordOutsideLatin1IsAcceptedAsUtf8()
    {
        // The euro sign has no Latin-1 code, so UTF-8 is the only form in which this password can
        // be sent intact.
        const QString password = QStringLiteral("pass€word");
        QVERIFY(m_server.requireApiAccount(QStringLiteral("api2"), password));
        const Reply ok = m_client.get(s("/ver?sw=KVCOLL"), basic("api2:" + password.toUtf8()));
        const Reply old = m_client.get(s("/ver?sw=KVCOLL"));
        // The first account is put back before any comparison. QCOMPARE returns from the test on
        // failure, and returning with api2 still in force would make the later tests fail with
        // 401.
        QVERIFY(m_server.requireApiAccount(QLatin1String(kUser), QString::fromUtf8(kPassword)));
        QCOMPARE(ok.status, 200);
        QCOMPARE(old.status, 401);
    }

    // The set services' clients post JSON under libcurl's default form type: a body well over
    // 8 KB reaches the route whole.
    void largeFormTypedBodyReachesTheRoute()
    {
        // The body is 20015 bytes: 11 before the run of x, 20000 in it and 4 after. The echo must
        // match byte for byte, so a body cut short or parsed as form fields would show.
        const QByteArray body = "{\"data\":[[\"" + QByteArray(20000, 'x') + "\"]]}";
        const Reply r = m_client.post(m_server.baseUrl() + "/echo", body, "application/x-www-form-urlencoded");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, body);
    }

    // The password of --user may come from the environment, out of the process list.
    void apiPasswordFromTheEnvironment()
    {
        qputenv("KV_TESTSERVER_PASSWORD", "dall'ambiente");
        LoopbackServer server;
        const bool started = server.start({"--project-server", "--user", "envapi"});
        // The variable is needed only while start() runs. It is removed before the QVERIFY2, which
        // returns on failure and would otherwise leave it set for the servers started later.
        qunsetenv("KV_TESTSERVER_PASSWORD");
        QVERIFY2(started, qPrintable(server.errorString()));
        const QString ver = server.serviceBase() + "/ver?sw=KVCOLL";
        QCOMPARE(m_client.get(ver, basic("envapi:dall'ambiente")).status, 200);
        // An empty password must be refused, which shows that the server took the one from the
        // environment and did not start with a blank one.
        QCOMPARE(m_client.get(ver, basic("envapi:")).status, 401);
        QCOMPARE(m_client.get(ver, QByteArray()).status, 401);
    }

    void decoUpdatesChecksWhatNamesTheApplication_data()
    {
        // Each row replaces "from" with "to" in kDecoQuery, and an empty "from" leaves the query
        // as it is. To drop an item whole, the row takes one ampersand with it: the trailing one
        // for version, which comes first, and the leading one for swv, which comes last.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::newRow("as the client sends it") << QString() << QString() << 200;
        QTest::newRow("older decode version") << "version=8" << "version=7" << 400;
        QTest::newRow("no decode version") << "version=8&" << "" << 400;
        QTest::newRow("application in lower case") << "work_app=KVCOLL" << "work_app=kvcoll" << 400;
        QTest::newRow("another program version") << "swv=518" << "swv=517" << 400;
        QTest::newRow("no program version") << "&swv=518" << "" << 400;
        QTest::newRow("project not a number") << "project=0" << "project=x" << 400;
    }

    void decoUpdatesChecksWhatNamesTheApplication()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, status);
        QString query = kDecoQuery;
        if (!from.isEmpty())
            query.replace(from, to);
        QCOMPARE(m_client.get(s(query)).status, status);
    }

    void decoUpdatesListsEveryTableAndCountsLogIds()
    {
        // The clock is set standing, so the reply can be compared to the second, however long the
        // requests take.
        QVERIFY(m_server.setClock(QStringLiteral("20240229235958")));
        const QJsonObject first = m_client.get(s(kDecoQuery)).json();
        // The second request goes to the test base, and its id must be exactly one more than the
        // first: both bases draw from one counter. Another decoUpdates request between the two
        // would break the comparison.
        const QJsonObject second = m_client.get(s(kDecoQuery, true)).json();

        QCOMPARE(first.value("dt_utc").toString(), QStringLiteral("20240229235958"));
        QCOMPARE(first.value("dt_local").toString(), QStringLiteral("20240229235958"));
        QVERIFY(first.value("id_log").toInt() > 0);
        QCOMPARE(second.value("id_log").toInt(), first.value("id_log").toInt() + 1);
        QVERIFY(first.value("data").isArray());

        const QJsonArray tables = first.value("tables").toArray();
        QStringList names;
        for (const QJsonValue& v : tables) {
            names.append(v.toObject().value("table").toString());
            // fromString gives an invalid QDateTime for text that does not fit the pattern or
            // names no real date, so this checks the form of the time and not its value.
            QVERIFY(QDateTime::fromString(v.toObject().value("dt_update").toString(), "yyyyMMddHHmmss").isValid());
        }
        QCOMPARE(names.size(), 61);
        // The set drops duplicates, so 61 here as well means that no table is listed twice. The
        // three positions checked next, 0, 24 and 60, pin the order of the list.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 61);
        QCOMPARE(names.first(), QStringLiteral("COMUNI"));
        QCOMPARE(names.at(24), QStringLiteral("COMPUTO_LOTTI"));
        QCOMPARE(names.last(), QStringLiteral("IDVENDIBILITA"));
    }

    void firstRunGivesANewSeedEachTime()
    {
        QSet<QString> seeds;
        const QRegularExpression lettersAndDigits(QStringLiteral("^[A-Za-z0-9]+$"));
        for (int i = 0; i < 20; ++i) {
            // i % 2 alternates between the API base and the test API base, ten requests each, so
            // the 20 seeds must differ across the two bases as well as within each one.
            const QString seed = m_client.get(m_server.apiBase(i % 2) + "/firstRun").json().value("client_seed").toString();
            QVERIFY2(lettersAndDigits.match(seed).hasMatch(), qPrintable(seed));
            seeds.insert(seed);
        }
        QCOMPARE(seeds.size(), 20);
    }

    void decodeTablesHaveTheRowsTheClientReads()
    {
        // The names come from the server's own list, so each table it announces is also asked for,
        // and a table added to the list without rows fails here.
        const QJsonArray tables = m_client.get(s(kDecoQuery)).json().value("tables").toArray();
        QStringList descriptions;
        for (const QJsonValue& v : tables) {
            const QString table = v.toObject().value("table").toString();
            const Reply r = m_client.get(s("/getDeco?table=" + table + "&work_app=KVCOLL&swv=518"));
            // These two are listed with their update times but have no decode rows to fetch. The
            // loop goes on before the reply is parsed, because a 404 carries no rows to check.
            if (table == "COMUNI" || table == "COMPUTO_LOTTI") {
                QCOMPARE(r.status, 404);
                continue;
            }
            QCOMPARE(r.status, 200);
            const QJsonArray rows = r.json().value("deco").toArray();
            QVERIFY2(!rows.isEmpty(), qPrintable(table));
            // The rows of this table are arrays of seven values, where the other tables checked by
            // field name have objects.
            if (table == "IDPROPRIETARIO_ALL") {
                QCOMPARE(rows.size(), 5);
                for (const QJsonValue& row : rows)
                    QCOMPARE(row.toArray().size(), 7);
            } else if (table == "GROUPS") {
                QCOMPARE(rows.first().toObject().value("groupid").toString(), QStringLiteral("VM"));
            } else if (table == "IDAVANZA") {
                // The stages of the works: codes 1 to 7, 4 civil works done, 5 cables laid.
                QCOMPARE(rows.size(), 7);
                // Codes start at 1, so index 3 holds code 4 and index 4 holds code 5. The table
                // has its seven stages whatever number --deco-rows gives.
                QCOMPARE(rows.at(3).toObject().value("id").toInt(), 4);
                QCOMPARE(rows.at(4).toObject().value("descr").toString(), QStringLiteral("REALIZZATO CAVI"));
            } else if (table == "IDMAN_BH" || table == "IDNODO_ITEM" || table == "IDBAY"
                       || table == "IDSPEC_ID_SPLICE") {
                // As-built node lists start with the unset entry, as the server's do.
                QVERIFY2(rows.size() == 6, qPrintable(table));
                // Six rows are the unset entry, with id 0, and the five asked for with
                // --deco-rows.
                QCOMPARE(rows.first().toObject().value("id").toInt(), 0);
                QCOMPARE(rows.first().toObject().value("descr").toString(), QStringLiteral("N.D."));
            } else if (table == "IDSCHEDA_NODI") {
                QCOMPARE(rows.size(), 6); // the six sheet kinds, 0 to 5
            } else if (table != "REGIONI" && table != "PROVINCE" && table != "IDPJ_STATUS"
                       && table != "IDVAR_STATUS") {
                // The remaining tables follow --deco-rows. The four named in the condition have
                // sizes of their own, and in this loop they need only be non-empty.
                QVERIFY2(rows.size() == 5, qPrintable(table));
            }
            // Gathers the texts of all tables for the checks after the loop. In array rows the
            // description is the second value, in object rows it is the field descr.
            for (const QJsonValue& row : rows)
                descriptions.append(row.isArray() ? row.toArray().at(1).toString()
                                                  : row.toObject().value("descr").toString());
        }
        QVERIFY(descriptions.contains(QStringLiteral("Emilia-Romagna")));
        QVERIFY(descriptions.contains(QStringLiteral("Forlì-Cesena")));
        QVERIFY(descriptions.contains(QStringLiteral("IN PROGETTAZIONE")));
        QVERIFY(descriptions.contains(QStringLiteral("Accettata")));
        // More than 50 descriptions must hold an accented letter, so that a client's handling of
        // UTF-8 is exercised by ordinary data and not by one special row.
        QVERIFY(descriptions.filter(QRegularExpression(QStringLiteral("[àèéìòù]"))).size() > 50);

        // Provinces name existing regions; attributes come where the client reads them.
        QSet<int> regions;
        for (const QJsonValue& v : m_client.get(s("/getDeco?table=REGIONI&work_app=KVCOLL&swv=518")).json().value("deco").toArray())
            regions.insert(v.toObject().value("id").toInt());
        // The ids went into a set, so 20 also means that no two regions share one. Each province's
        // regi must then be among them.
        QCOMPARE(regions.size(), 20);
        for (const QJsonValue& v : m_client.get(s("/getDeco?table=PROVINCE&work_app=KVCOLL&swv=518")).json().value("deco").toArray())
            QVERIFY(regions.contains(v.toObject().value("regi").toInt()));
        const QJsonObject tube = m_client.get(s("/getDeco?table=IDTUBO&work_app=KVCOLL&swv=518")).json()
                                     .value("deco").toArray().first().toObject();
        // isDouble tells a JSON number from a string or a missing field. Reading the values with
        // toInt would give 0 for both of those and hide the difference.
        QVERIFY(tube.value("attr1").isDouble() && tube.value("attr2").isDouble());
        // Sheath types carry their fibres.
        const QJsonObject sheath = m_client.get(s("/getDeco?table=IDSHEATH_ID&work_app=KVCOLL&swv=518")).json()
                                       .value("deco").toArray().first().toObject();
        QCOMPARE(sheath.value("attr1").toInt(), 12);
    }

    void getDecoRefuses_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        // A table name that is unknown, missing or in the wrong case gives 404, while a wrong
        // program version or a missing application gives 400.
        QTest::newRow("name in lower case") << "table=idcavo&work_app=KVCOLL&swv=518" << 404;
        QTest::newRow("unknown table") << "table=nodi_pt&work_app=KVCOLL&swv=518" << 404;
        QTest::newRow("no table") << "work_app=KVCOLL&swv=518" << 404;
        QTest::newRow("another program version") << "table=IDCAVO&work_app=KVCOLL&swv=519" << 400;
        QTest::newRow("no application") << "table=IDCAVO&swv=518" << 400;
    }

    void getDecoRefuses()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QCOMPARE(m_client.get(s("/getDeco?" + query)).status, status);
    }

    void lotsOfBothFormatsWithItems()
    {
        const Reply lots = m_client.get(s("/getLotti?work_app=KVCOLL"));
        QCOMPARE(lots.status, 200);
        QSet<int> formats;
        for (const QJsonValue& v : lots.json().value("data").toArray()) {
            // A lot is an array read by position: its code at 0, its time at 4 and its format at
            // 5. The code is then used to ask for the lot's items, which repeat it at their own
            // position 0.
            const QJsonArray lot = v.toArray();
            QCOMPARE(lot.size(), 8);
            QVERIFY(QDateTime::fromString(lot.at(4).toString(), "yyyyMMddHHmmss").isValid());
            formats.insert(lot.at(5).toInt());
            const Reply items = m_client.get(s("/getVoci?lotto=" + lot.at(0).toString() + "&work_app=KVCOLL"));
            QCOMPARE(items.status, 200);
            const QJsonArray rows = items.json().value("data").toArray();
            QVERIFY(!rows.isEmpty());
            for (const QJsonValue& item : rows) {
                QCOMPARE(item.toArray().size(), 9);
                QCOMPARE(item.toArray().at(0).toString(), lot.at(0).toString());
                QVERIFY(item.toArray().at(4).isDouble());
            }
        }
        // Both formats must occur. This also catches an empty list of lots, for which the loop
        // would check nothing. The extra parentheses keep the comma in the braces from splitting
        // the macro's arguments.
        QCOMPARE(formats, (QSet<int>{0, 1}));
        QCOMPARE(m_client.get(s("/getVoci?lotto=NOPE&work_app=KVCOLL")).status, 404);
        QCOMPARE(m_client.get(s("/getLotti?work_app=KVOTHER")).status, 400);
    }

    // Fetches decoUpdates and maps each table to its update time. If updates is given, it receives
    // the whole reply, so the caller can check other fields of the same answer. It stands among
    // the slots, but Qt Test does not run it as a test because it returns a value. Each call uses
    // up a log id.
    QMap<QString, QString> tableTimes(QJsonObject* updates = nullptr)
    {
        QMap<QString, QString> times;
        const QJsonObject reply = m_client.get(s(kDecoQuery)).json();
        for (const QJsonValue& v : reply.value("tables").toArray())
            times.insert(v.toObject().value("table").toString(), v.toObject().value("dt_update").toString());
        if (updates)
            *updates = reply;
        return times;
    }

    void oneClockGivesEveryTimeAndBumpsMoveIt()
    {
        // Taken before any bump, to show at the end that changing other tables leaves this one's
        // time alone.
        const QString untouched = tableTimes().value("IDBAY");
        QVERIFY(m_server.setClock(QStringLiteral("20240229235959")));
        QCOMPARE(m_client.get(s("/syncTime?dt_last=")).json().value("dt_local").toString(),
                 QStringLiteral("20240229235959"));
        // 2024 is a leap year, so one second after 23:59:59 on 29 February is midnight on 1 March.
        QVERIFY(m_server.advanceClock(1));
        QCOMPARE(m_server.clock(), QStringLiteral("20240301000000"));

        // A bump on a standing clock moves it on a second: the change is always new.
        QCOMPARE(m_server.bumpTable(QStringLiteral("IDCAVO")), QStringLiteral("20240301000001"));
        QCOMPARE(m_server.bumpLot(QStringLiteral("L2_1")), QStringLiteral("20240301000002"));
        // A time given explicitly is used as it is, even one in the past, and does not move the
        // clock: dt_utc below is still the 00:00:02 left by the lot's bump.
        QCOMPARE(m_server.bumpTable(QStringLiteral("IDTUBO"), QStringLiteral("20200101120000")),
                 QStringLiteral("20200101120000"));
        // An unknown table or lot is reported by an empty string in place of the new time.
        QVERIFY(m_server.bumpTable(QStringLiteral("NOTATABLE")).isEmpty());
        QVERIFY(m_server.bumpLot(QStringLiteral("NOLOT")).isEmpty());

        QJsonObject updates;
        const QMap<QString, QString> times = tableTimes(&updates);
        QCOMPARE(updates.value("dt_utc").toString(), QStringLiteral("20240301000002"));
        QCOMPARE(times.value("IDCAVO"), QStringLiteral("20240301000001"));
        // Changing a lot also gives the table COMPUTO_LOTTI the lot's new time, so a client that
        // reads only decoUpdates learns that the lots have changed.
        QCOMPARE(times.value("COMPUTO_LOTTI"), QStringLiteral("20240301000002"));
        QCOMPARE(times.value("IDTUBO"), QStringLiteral("20200101120000"));
        QCOMPARE(times.value("IDBAY"), untouched);

        QString lotTime;
        for (const QJsonValue& v : m_client.get(s("/getLotti?work_app=KVCOLL")).json().value("data").toArray())
            if (v.toArray().at(0).toString() == "L2_1")
                lotTime = v.toArray().at(4).toString();
        QCOMPARE(lotTime, QStringLiteral("20240301000002"));

        // A running clock goes on from the time set.
        QVERIFY(m_server.setClock(QStringLiteral("20300101000000"), true));
        // Times have a fixed width with the year first, so comparing them as text orders them by
        // time. The upper bound leaves a day, because a running clock has no exact value to
        // expect.
        QVERIFY(m_server.clock() >= QStringLiteral("20300101000000"));
        QVERIFY(m_server.clock() < QStringLiteral("20300102000000"));
    }

    // Wire times are UTC: the hour the clocks of Rome skip in spring is a time like any other,
    // whatever the zone the double runs in; only a malformed time is refused.
    void wireTimesHoldInTheHourLocalClocksSkip()
    {
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Rome");
        // The C library may keep the old zone until tzset() reads TZ again, so it is called after
        // the change and once more after TZ is put back.
        tzset();
        // In Rome the clocks go from 02:00 to 03:00 on 29 March 2026, so 02:30 does not exist
        // there as a local time. Code that passed it through local time would refuse or shift it.
        // The results are only collected here and are checked once TZ is restored, since a failed
        // check returns at once.
        const bool clockSet = m_server.setClock(QStringLiteral("20260329023000"));
        const QString clock = m_server.clock();
        const int skippedHour = m_client.get(s("/syncTime?dt_last=20260329023000")).status;
        const int secondSixty = m_client.get(s("/syncTime?dt_last=20260329023060")).status;
        const int hour24 = m_client.get(s("/syncTime?dt_last=20260329240000")).status;
        // qgetenv gives an empty array for a variable that is not set, so in that case TZ is
        // removed and not left behind as an empty value.
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        QVERIFY(clockSet);
        QCOMPARE(clock, QStringLiteral("20260329023000"));
        QCOMPARE(skippedHour, 200);
        QCOMPARE(secondSixty, 400);
        QCOMPARE(hour24, 400);
    }

    void versionReplyIsSettableAndPointsBack()
    {
        QJsonObject v = m_client.get(s("/ver?sw=KVCOLL")).json();
        QCOMPARE(v.value("ver_win").toInt(), 518);
        // The download address must lie under the base that was asked, so a client on the test
        // base stays on the test base.
        QVERIFY(v.value("uri_win").toString().startsWith(m_server.serviceBase() + "/"));
        QVERIFY(m_client.get(s("/ver?sw=KVCOLL", true)).json().value("uri_win").toString()
                    .startsWith(m_server.serviceBase(true) + "/"));

        QVERIFY(m_server.setVersionReply({{"ver_win", 530}, {"min_win", 520}}));
        v = m_client.get(s("/ver?sw=KVCOLL")).json();
        QCOMPARE(v.value("ver_win").toInt(), 530);
        QCOMPARE(v.value("min_win").toInt(), 520);

        // A null value removes the field from the reply. Changes add up over calls: min_win keeps
        // the 520 set by the call before.
        QVERIFY(m_server.setVersionReply({{"ver_win", QJsonValue()}, {"uri_win", "http://example.invalid/x"}}));
        v = m_client.get(s("/ver?sw=KVCOLL")).json();
        QVERIFY(!v.contains("ver_win"));
        QCOMPARE(v.value("min_win").toInt(), 520);
        QCOMPARE(v.value("uri_win").toString(), QStringLiteral("http://example.invalid/x"));

        // With true as second argument the earlier changes are dropped. Without this, the changed
        // address and the missing ver_win would stay in the shared server.
        QVERIFY(m_server.setVersionReply({}, true));
        QCOMPARE(m_client.get(s("/ver?sw=KVCOLL")).json().value("ver_win").toInt(), 518);
    }

    void cannedReplySplitsAMultiByteCharacter()
    {
        const QByteArray body = QStringLiteral("{\"deco\":[{\"id\":1,\"descr\":\"più\"}]}").toUtf8();
        // "ù" is the bytes C3 B9. C3 is at offset 28, so split is 29 and B9 opens the second
        // chunk. A client that decoded each chunk by itself would spoil the letter.
        const int split = body.indexOf("\xc3\xb9") + 1; // the first chunk ends inside "ù"
        const QString path = QStringLiteral("/tivel/services/kvcoll/getDeco");
        QVERIFY(m_server.cannedReply(path, 200, body, split));

        const Reply canned = m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518"));
        QCOMPARE(canned.status, 200);
        QCOMPARE(canned.body, body);
        // The length announced is that of the whole body, not of the first chunk.
        QCOMPARE(canned.headers.value("content-length").toInt(), body.size());
        // Only the next request: then the route answers again.
        QCOMPARE(m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518")).json().value("deco").toArray().size(), 5);

        // Not for the other base's path, and the API account is still demanded.
        QVERIFY(m_server.cannedReply(path, 503, "{}"));
        // The order of these three requests is the test. The one without credentials and the one
        // to the test base must leave the canned reply unused, so that the last still gets the
        // 503. That last request also uses it up, leaving nothing for the tests that follow.
        QCOMPARE(m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518"), QByteArray()).status, 401);
        QCOMPARE(m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518", true)).status, 200);
        QCOMPARE(m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518")).status, 503);
    }

    void redirectSendsTheNextRequestElsewhere()
    {
        const QString to = m_server.serviceBase(true) + "/ver?sw=KVCOLL";
        QVERIFY(m_server.redirectNext(QStringLiteral("/tivel/services/kvcoll/ver"), to, 307));
        const Reply moved = m_client.get(s("/ver?sw=KVCOLL"));
        // The client hands back the 307 itself and does not follow it, so the location can be
        // compared. The next request then gets the normal answer, since the redirect serves one
        // request.
        QCOMPARE(moved.status, 307);
        QCOMPARE(QString::fromUtf8(moved.headers.value("location")), to);
        QCOMPARE(m_client.get(s("/ver?sw=KVCOLL")).status, 200);
        // 200 is not a redirect status, so the control refuses it.
        QVERIFY(!m_server.redirectNext(QStringLiteral("/x"), to, 200));
    }

    void failureOnDemandCoversTheServices()
    {
        QVERIFY(m_server.fail(QStringLiteral("/tiveldev/services/kvcoll/decoUpdates"), LoopbackServer::FailStatus, 503));
        // The failure is set for the test base only, so this request to the other base succeeds
        // and gives the id to count from.
        const int before = m_client.get(s(kDecoQuery)).json().value("id_log").toInt();
        QCOMPARE(m_client.get(s(kDecoQuery, true)).status, 503);
        // The id is only one above "before": the request that failed with 503 took no log id, and
        // the failure applied once.
        QCOMPARE(m_client.get(s(kDecoQuery, true)).json().value("id_log").toInt(), before + 1);

        QVERIFY(m_server.fail(QStringLiteral("/tivel/API/firstRun"), LoopbackServer::FailBadBody));
        const Reply bad = m_client.get(m_server.apiBase() + "/firstRun");
        QCOMPARE(bad.status, 200);
        // fromJson gives a null document when the text cannot be parsed. The status stays 200, so
        // a client can notice this failure only by parsing the body.
        QVERIFY(QJsonDocument::fromJson(bad.body).isNull());
        QVERIFY(m_server.requestsTo(QStringLiteral("/tivel/API/firstRun")).size() >= 1);

        // One table among the others: whole query items only, "IDSPEC_ID" is not "IDSPEC_ID_SPLICE".
        const QString deco = QStringLiteral("/tivel/services/kvcoll/getDeco");
        QVERIFY(m_server.failQuery(deco, QStringLiteral("table=IDSPEC_ID"), LoopbackServer::FailStatus, 500));
        // Asked first on purpose: a match on the start of the name would use up the failure here,
        // and the request for IDSPEC_ID after it would succeed.
        QCOMPARE(m_client.get(s("/getDeco?table=IDSPEC_ID_SPLICE&work_app=KVCOLL&swv=518")).status, 200);
        QCOMPARE(m_client.get(s("/getDeco?table=IDSPEC_ID&work_app=KVCOLL&swv=518")).status, 500);
        QCOMPARE(m_client.get(s("/getDeco?table=IDSPEC_ID&work_app=KVCOLL&swv=518")).status, 200);
        QVERIFY(m_server.cannedReply(deco, 200, "{}", 0, "application/json", 1, "GET", "table=IDBAY"));
        QCOMPARE(m_client.get(s("/getDeco?table=IDCAVO&work_app=KVCOLL&swv=518")).body.left(8), QByteArray("{\"deco\":"));
        // Here table stands second in the query, so the match cannot depend on where the item is.
        // The request for IDCAVO just before got its real rows and left the canned reply waiting.
        QCOMPARE(m_client.get(s("/getDeco?work_app=KVCOLL&table=IDBAY&swv=518")).body, QByteArray("{}"));
    }

    void queryValuesAreOnlyPercentDecoded_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("value");
        // A plus stays a plus. Form decoding would turn it into a space and change the value.
        QTest::newRow("plus") << QByteArray("/x?v=a+b") << QStringLiteral("a+b");
        QTest::newRow("encoded plus") << QByteArray("/x?v=a%2Bb") << QStringLiteral("a+b");
        QTest::newRow("space") << QByteArray("/x?v=a%20b") << QStringLiteral("a b");
        QTest::newRow("utf-8") << QByteArray("/x?v=pi%C3%B9") << QStringLiteral("più");
        // The query is split at the ampersand before it is decoded. A percent sign without two hex
        // digits after it is kept as it is.
        QTest::newRow("broken escape") << QByteArray("/x?v=100%&w=1") << QStringLiteral("100%");
        QTest::newRow("empty") << QByteArray("/x?w=1&v=") << QString();
        QTest::newRow("first of two") << QByteArray("/x?v=1&v=2") << QStringLiteral("1");
    }

    void queryValuesAreOnlyPercentDecoded()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, value);
        // No server is involved: QueryItems gets a request in which only the target is filled in.
        httplib::Request req;
        req.target = target.toStdString();
        const kvtest::QueryItems q(req);
        QVERIFY(q.has("v"));
        // The fallback "missing" tells an empty value from an absent one. For "v=" the item is
        // there, so the result must be empty and not the fallback.
        QCOMPARE(QString::fromStdString(q.value("v", "missing")), value);
        QVERIFY(!q.has("z"));
    }

    void stateFileKeepsLogIdsSeedsAndChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString state = dir.filePath(QStringLiteral("state.db"));
        int lastId = 0;
        QString bumped;
        {
            // The inner block ends the first server before the file is examined and the second
            // server opens it. Neither server is given --user, so the requests need no
            // credentials.
            LoopbackServer first;
            QVERIFY2(first.start({"--project-server", "--state", state}), qPrintable(first.errorString()));
            Client c;
            c.get(first.serviceBase() + kDecoQuery, QByteArray());
            lastId = c.get(first.serviceBase() + kDecoQuery, QByteArray()).json().value("id_log").toInt();
            bumped = first.bumpTable(QStringLiteral("IDSTATO"), QStringLiteral("20250102030405"));
        }
        QVERIFY(QFile::permissions(state) & QFile::WriteOwner);
        // Neither the group nor others may read the state file.
        QCOMPARE(QFile::permissions(state) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        LoopbackServer second;
        QVERIFY2(second.start({"--project-server", "--state", state}), qPrintable(second.errorString()));
        const QJsonObject updates = Client().get(second.serviceBase() + kDecoQuery, QByteArray()).json();
        // A new state file counts from 1, so the two requests to the first server got 1 and 2. The
        // second server must go on with 3 and still report the time given to IDSTATO.
        QCOMPARE(lastId, 2);
        QCOMPARE(updates.value("id_log").toInt(), 3);
        QString time;
        for (const QJsonValue& v : updates.value("tables").toArray())
            if (v.toObject().value("table").toString() == "IDSTATO")
                time = v.toObject().value("dt_update").toString();
        QCOMPARE(time, bumped);
        QCOMPARE(bumped, QStringLiteral("20250102030405"));
    }

    void servesOverHttps()
    {
        LoopbackServer tls;
        const QString data = QStringLiteral(KV_TRANSPORT_DATA_DIR);
        QVERIFY2(tls.start({"--project-server", "--tls-cert", data + "/selfsigned-cert.pem", "--tls-key",
                            data + "/selfsigned-key.pem"}),
                 qPrintable(tls.errorString()));
        const Reply v = Client().get(tls.serviceBase() + "/ver?sw=KVCOLL", QByteArray());
        QCOMPARE(v.status, 200);
        // The address in the reply must use the scheme the server is reached by, or a client would
        // be sent from HTTPS to plain HTTP.
        QVERIFY(v.json().value("uri_win").toString().startsWith(QLatin1String("https://")));
    }
};

KV_TEST_GUILESS_MAIN(TestProjectServer)
#include "tst_projectserver.moc"
