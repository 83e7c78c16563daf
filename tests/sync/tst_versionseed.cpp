/*
 * Checks what has to happen before the program can work with a server: the version check, the
 * device seed, the decode tables and the server's time. fetchAPIServer comes first, because a
 * successful version check is what sets the API and service bases that the other requests build
 * on. prepareSeed then obtains and stores the seed and goes on to the decode tables, so it can
 * return false with a usable seed already stored. The tests alter the double's replies and look at
 * the return value, the work database and the requests that went out.
 */
#include <QtTest>

#include "kvtestmain.h"
#include "logcapture.h"
#include "serverfixture.h"

namespace {

const QString kVer = QStringLiteral("/tivel/services/kvcoll/ver");

} // namespace

class TestVersionSeed : public ServerTestCase
{
    Q_OBJECT

private slots:
    void addressesFollowTheHostAndTestMarker()
    {
        writeServerIni("https://prod.example:8443");
        {
            // The model lives in its own block, so it is gone before the marker file is written
            // and the fixture makes another one. With no marker present the addresses use the
            // /tivel prefix.
            EdiModel model("KVCOLL");
            QCOMPARE(model.getServiceBaseUrl(), QStringLiteral("https://prod.example:8443/tivel/services/kvcoll"));
            QCOMPARE(model.getApiBaseUrl(), QStringLiteral("https://prod.example:8443/tivel/API"));
        }
        const QString marker =
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/KelvraKVCOLL.test";
        // The private home may not have a download folder yet, and opening the file for writing
        // would not create it.
        QVERIFY(QDir().mkpath(QFileInfo(marker).absolutePath()));
        QFile file(marker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Use test server\n");
        file.close();
        ServerFixture f; // its model reads the marker when it is made
        QVERIFY(f.ready());
        QVERIFY(f.model().getTestMode());
        QVERIFY(f.services->fetchAPIServer());
        QCOMPARE(f.services->apiBase(), f.server.baseUrl() + "/tiveldev/API");
        QCOMPARE(f.services->serviceBase(), f.server.baseUrl() + "/tiveldev/services/kvcoll");
        // In test mode the version check itself already goes to /tiveldev. calls() looks under the
        // normal prefix, which is why it finds nothing on the next line.
        QCOMPARE(f.server.requestsTo("/tiveldev/services/kvcoll/ver").size(), 1);
        QVERIFY(f.calls("ver").isEmpty());
        // The marker would switch the models of the tests that follow to test mode as well.
        QVERIFY(QFile::remove(marker));
    }

    void versionCheckRunsOnceAfterSuccess()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer());
        // The second call must return true from what the first one learned, without another
        // request.
        QVERIFY(f.services->fetchAPIServer());
        QCOMPARE(f.calls("ver").size(), 1);
        QCOMPARE(f.calls("ver").at(0).query, QStringLiteral("sw=KVCOLL"));
        QCOMPARE(f.services->apiBase(), f.server.baseUrl() + "/tivel/API");
    }

    void versionReplies_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<bool>("obsolete");
        // The program's own version is 518, the number it also sends as swv. A minimum of 520 is
        // above it and makes it obsolete, while a minimum of 518 or 500 does not.
        QTest::newRow("newer minimum") << QJsonObject{{"ver_win", 530}, {"min_win", 520}} << true << 530 << 520 << true;
        QTest::newRow("minimum is ours") << QJsonObject{{"ver_win", 530}, {"min_win", 518}} << true << 530 << 518
                                         << false;
        // A missing or zero ver_win fails the check, yet min_win is still taken over: here 520 is
        // stored and the program counts as obsolete although the call returned false.
        QTest::newRow("no ver_win") << QJsonObject{{"ver_win", QJsonValue::Null}, {"min_win", 520}} << false << 0 << 520
                                    << true;
        QTest::newRow("ver_win 0") << QJsonObject{{"ver_win", 0}, {"min_win", 500}} << false << 0 << 500 << false;
    }

    void versionReplies()
    {
        QFETCH(QJsonObject, change);
        QFETCH(bool, ok);
        QFETCH(int, current);
        QFETCH(int, minimum);
        QFETCH(bool, obsolete);
        ServerFixture f;
        QVERIFY(f.ready());
        // Added to each row's reply, so the release path is expected to be known even when the
        // check itself fails.
        change.insert("uri_win", "https://example.invalid/KVCOLL_530.zip");
        QVERIFY(f.server.setVersionReply(change));
        LogCapture log;
        const bool result = f.services->fetchAPIServer();
        QCOMPARE(result, ok);
        QCOMPARE(f.services->getCurrentVersion(), current);
        QCOMPARE(f.services->getMinVersion(), minimum);
        QCOMPARE(f.model().getIsObsolete(), obsolete);
        QCOMPARE(f.model().getLastReleasePath(), QStringLiteral("https://example.invalid/KVCOLL_530.zip"));
        // Both bases stay empty after a failed check, and that is what keeps later operations from
        // sending anything.
        QCOMPARE(f.services->apiBase().isEmpty(), !ok);
        QCOMPARE(f.services->serviceBase().isEmpty(), !ok);
        QVERIFY(log.lines().contains(ok ? "APIServer is " + f.server.baseUrl() + "/tivel/API" : "APIServer is "));
        if (!ok) { // a failed check is tried again by the next operation
            QVERIFY(!f.services->fetchAPIServer());
            QCOMPARE(f.calls("ver").size(), 2);
        }
    }

    void freshInstallationGetsSeedAndDecodeTables()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(!f.services->isSeedOk());
        QVERIFY(f.services->fetchAPIServer());
        // One call covers both steps: it asks firstRun for the seed, stores it in first_run and
        // then fills the decode tables.
        QVERIFY(f.services->prepareSeed());
        QVERIFY(f.services->isSeedOk());
        const QString seed = f.model().getSeed();
        QVERIFY(QRegularExpression("^[A-Za-z0-9]+$").match(seed).hasMatch());
        QCOMPARE(f.db->dump("select install_prefix from first_run"), seed);
        QCOMPARE(f.server.requestsTo("/tivel/API/firstRun").size(), 1);

        // Every decode table but COMUNI, with the double's rows.
        QCOMPARE(f.db->count("deco_updates"), 60);
        QCOMPARE(f.db->dump("select count(*) from deco_updates where tablename='COMUNI'"), QStringLiteral("0"));
        const QStringList fetched = f.decoTablesFetched();
        QCOMPARE(fetched.size(), 59);
        QVERIFY(!fetched.contains("COMUNI") && !fetched.contains("COMPUTO_LOTTI"));
        QCOMPARE(f.calls("getLotti").size(), 1);
        // Asks the double for the same tables outside the program, so the expected row counts come
        // from its answers and need no numbers written here.
        HttpClient direct;
        for (const QString& table : fetched) {
            QString reply;
            QCOMPARE(direct.get(f.services->serviceBase() + "/getDeco?table=" + table + "&work_app=KVCOLL&swv=518",
                                nullptr, reply, kApiUser, QString::fromUtf8(kApiPassword)),
                     200);
            const int rows = QJsonDocument::fromJson(reply.toUtf8()).object().value("deco").toArray().size();
            QVERIFY2(rows > 0, qPrintable(table));
            QCOMPARE(f.db->count(table), rows);
        }
        QString lots;
        direct.get(f.services->serviceBase() + "/getLotti?work_app=KVCOLL", nullptr, lots, kApiUser,
                   QString::fromUtf8(kApiPassword));
        // The lots reply keeps its rows under "data", the decode replies under "deco".
        QCOMPARE(f.db->count("computo_lotti"), QJsonDocument::fromJson(lots.toUtf8()).object().value("data").toArray().size());
        QVERIFY(f.db->count("computo_lotti") > 0);
        QVERIFY(!f.model().getMetadata("dt_sync_deco").isEmpty());
    }

    void seedIsKeptWhenTheDecodeDownloadFails()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer());
        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/decoUpdates", 500, "{}"));
        // The return value covers the decode tables too, so it is false here although the seed has
        // been stored. isSeedOk speaks for the seed alone.
        QVERIFY(!f.services->prepareSeed());
        QVERIFY(f.services->isSeedOk());
        QCOMPARE(f.db->count("deco_updates"), 0);
    }

    // Every new code starts with the seed: one that could not be a code, or leaves no room in
    // a 64-character code field, is refused and nothing is stored.
    void unusableSeedIsRefused_data()
    {
        QTest::addColumn<QJsonValue>("seed");
        QTest::addColumn<bool>("taken");
        // The longest seed accepted: 32 of the 64 characters of a code, which leaves 32 for the
        // separator and the rest. The row with 33 is the first length refused.
        QTest::newRow("thirty-two characters") << QJsonValue(QString(32, 'A')) << true;
        QTest::newRow("letters, digits, _ and .") << QJsonValue("Ab_1.z") << true;
        QTest::newRow("thirty-three characters") << QJsonValue(QString(33, 'A')) << false;
        QTest::newRow("200,000 characters") << QJsonValue(QString(200000, 'A')) << false;
        QTest::newRow("a path") << QJsonValue("../X") << false;
        QTest::newRow("a quote") << QJsonValue("A'B") << false;
        QTest::newRow("a blank") << QJsonValue("A B") << false;
        // The seed must be a JSON string; a number is refused and not turned into "42".
        QTest::newRow("a number") << QJsonValue(42) << false;
    }
    void unusableSeedIsRefused()
    {
        QFETCH(QJsonValue, seed);
        QFETCH(bool, taken);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer());
        QVERIFY(f.server.cannedReply("/tivel/API/firstRun", 200, json({{"client_seed", seed}})));
        // A seed that is taken makes the call go on to the decode tables, which the double serves
        // normally here, so success of the whole call matches the taken column.
        QCOMPARE(f.services->prepareSeed(), taken);
        QCOMPARE(f.services->isSeedOk(), taken);
        QCOMPARE(f.db->dump("select install_prefix from first_run"), taken ? seed.toString() : QString());
    }

    void failedSeedWriteKeepsTheOldSeed()
    {
        WorkDbFixture db;
        QVERIFY(db.ok);
        QVERIFY(db.model->setSeed("OLD1"));
        // The trigger is made after OLD1 is stored, or it would refuse that one too. In SQLite
        // raise(abort) undoes only the failing statement, so OLD1 survives only if setSeed takes
        // back anything it changed before the insert.
        QVERIFY(db.exec({"create trigger refuse_seed before insert on first_run "
                         "begin select raise(abort, 'no new seed'); end"}));
        QVERIFY(!db.model->setSeed("NEW2"));
        QCOMPARE(db.dump("select install_prefix from first_run"), QStringLiteral("OLD1"));
    }

    void firstRunWithoutUsableReplyStoresNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body holds a well-formed seed, so it is the status alone that must cause the
        // refusal.
        QTest::newRow("error status") << 503 << QByteArray(R"({"client_seed":"AB12"})");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
        QTest::newRow("no client_seed") << 200 << QByteArray(R"({"seed":"AB12"})");
    }

    void firstRunWithoutUsableReplyStoresNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.services->fetchAPIServer());
        QVERIFY(f.server.cannedReply("/tivel/API/firstRun", status, body));
        QVERIFY(!f.services->prepareSeed());
        QVERIFY(!f.services->isSeedOk());
        // Without a seed the call ends before the decode step, so not even the list of updates is
        // requested.
        QVERIFY(f.calls("decoUpdates").isEmpty());
    }

    void wrongApiAccountWritesNothing()
    {
        ServerFixture f(QStringLiteral("wrong"));
        QVERIFY(f.ready());
        QVERIFY(!f.services->fetchAPIServer());
        // With no base set, the seed and the decode tables must fail by themselves and leave the
        // database as it was.
        QVERIFY(!f.services->prepareSeed());
        QVERIFY(!f.services->syncDecodes());
        QVERIFY(!f.services->isSeedOk());
        QCOMPARE(f.db->count("deco_updates"), 0);
        QCOMPARE(f.db->count("computo_lotti"), 0);
        QVERIFY(f.model().getMetadata("dt_sync_deco").isEmpty());
        // Without bases nothing but the version check goes out.
        for (const auto& r : f.server.requests())
            QCOMPARE(r.path, QStringLiteral("/tivel/services/kvcoll/ver"));
    }

    void serverTime()
    {
        ServerFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.server.setClock("20240506070809"));
        // With no earlier time to give, the parameter is still sent, with an empty value.
        QVERIFY(f.services->downloadTime(QString()));
        QCOMPARE(f.services->serverTime().toString("yyyyMMddHHmmss"), QStringLiteral("20240506070809"));
        QCOMPARE(f.calls("syncTime").at(0).query, QStringLiteral("dt_last="));

        QVERIFY(f.server.cannedReply("/tivel/services/kvcoll/syncTime", 200, R"({"dt_utc":"20250101000000"})"));
        // A reply that holds only dt_utc is refused, and serverTime keeps the value of the last
        // good answer instead of being cleared.
        QVERIFY(!f.services->downloadTime("20240506070000"));
        QCOMPARE(f.services->serverTime().toString("yyyyMMddHHmmss"), QStringLiteral("20240506070809"));
        QCOMPARE(f.calls("syncTime").at(1).query, QStringLiteral("dt_last=20240506070000"));
    }
};

KV_TEST_GUILESS_MAIN(TestVersionSeed)
#include "tst_versionseed.moc"
