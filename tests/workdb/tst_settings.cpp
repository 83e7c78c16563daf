/*
 * Drives an EdiModel over a newly created work database and checks how its one-row metadata table,
 * named settings, seed, selection box and remembered password behave. init() builds the home,
 * opens the database and creates its structure, and cleanup() takes them down in reverse order.
 * The tests write through the model, then read back through it or run SQL on the same connection,
 * which shows what is really stored. Two tests also replace the model by a second one in the same
 * home, to see what is loaded from the database and when.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QSqlQuery>
#include <QStandardPaths>

#include "edimodel.h"
#include "memorysecretstore.h"
#include "scratchhome.h"

// init() and cleanup() also run around each data row, so the rows of roundTrips() or selBox()
// never see each other's writes.
class TestSettings : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScratchHome> home; // declared first: outlives the model
    std::unique_ptr<EdiModel> model;

    // The key goes into the SQL as text, since a column name cannot be bound, so pass real column
    // names only. Without a row the result is an invalid QVariant, which also answers true to
    // isNull(): make sure a row exists before reading null as a stored null.
    QVariant rawMetadata(const QString& key)
    {
        QSqlQuery q(*model->getDb());
        q.exec("select " + key + " from sync_metadata");
        return q.next() ? q.value(0) : QVariant();
    }
    int metadataRows()
    {
        // count(*) gives one row even for an empty table, so a single next() is enough.
        QSqlQuery q(*model->getDb());
        q.exec("select count(*) from sync_metadata");
        q.next();
        return q.value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        // The test locations and both names go into the paths QStandardPaths returns, so they are
        // set before the first model is created.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName("kv-zaruruza");
        QCoreApplication::setOrganizationName("quimo");
    }

    // Each test starts on a new work database in a home of its own.
    void init()
    {
        home = std::make_unique<ScratchHome>();
        QVERIFY(home->isValid());
        model = std::make_unique<EdiModel>("KVCOLL");
        QVERIFY(model->openDb());
        QVERIFY(model->createDbStructure());
    }

    void cleanup()
    {
        // Detach the store first: the password test installs the address of a local object, which
        // is gone by now, also when a check failed and the test returned early.
        SecretStore::setInstance(nullptr);
        model.reset();
        home.reset();
    }

    void keyListIsFixed()
    {
        // The size is checked apart from the names because the sets below would hide a key listed
        // twice.
        QCOMPARE(DBase::metadataKeys().size(), 21);
        const QStringList columns = [&] {
            QStringList c;
            QSqlQuery q(*model->getDb());
            // table_info returns one row per column, with the column's name at index 1.
            q.exec("pragma table_info(sync_metadata)");
            while (q.next())
                c << q.value(1).toString();
            return c;
        }();
        QCOMPARE(QSet<QString>(columns.begin(), columns.end()),
                 QSet<QString>(DBase::metadataKeys().begin(), DBase::metadataKeys().end()));
    }

    void firstWriteInsertsThenUpdates()
    {
        // The schema pass leaves its own row (clearing dt_sync_deco): start without one.
        QVERIFY(QSqlQuery(*model->getDb()).exec("delete from sync_metadata"));
        QCOMPARE(metadataRows(), 0);
        // With no row at all, reading gives an empty string and the first write has to insert.
        QVERIFY(!model->existsMetadataRecord());
        QCOMPARE(model->getMetadata("dt_sync_alert"), QString());
        QVERIFY(model->setMetadata("dt_sync_alert", "2026-01-02 03:04:05"));
        QCOMPARE(metadataRows(), 1);
        QVERIFY(model->setMetadata("dt_sync_alert", "2026-02-03 04:05:06"));
        // The count stays at 1: the second write changes the row instead of adding another.
        QCOMPARE(metadataRows(), 1);
        QCOMPARE(model->getMetadata("dt_sync_alert"), QString("2026-02-03 04:05:06"));
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << "last_user" << "mario.rossi";
        QTest::newRow("italian text") << "load_folder" << "file:///home/u/Città";
        QTest::newRow("view json") << "initial_view" << R"({"x":1.5,"y":2,"zoom":15,"rotation":0})";
        QTest::newRow("empty stores null") << "lotto" << "";
    }

    void roundTrips()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QVERIFY(model->setMetadata("dt_sync", "x")); // row exists with other keys set
        // The earlier value makes the next write a replacement. If writing "" were skipped,
        // "previous" would come back and the comparison would fail.
        QVERIFY(model->setMetadata(key, "previous"));
        QVERIFY(model->setMetadata(key, value));
        // QString compares null and empty as equal, so for "" this passes with either one stored.
        // The raw read below tells them apart.
        QCOMPARE(model->getMetadata(key), value);
        if (value.isEmpty())
            QVERIFY(rawMetadata(key).isNull());
    }

    void integersAndNull()
    {
        // A key that was never written reads as 0, the same as a stored 0.
        QCOMPARE(model->getMetadata_i("priv"), 0);
        QVERIFY(model->setMetadata_i("priv", 137));
        QCOMPARE(model->getMetadata_i("priv"), 137);
        // Both getters read the same column, so the integer 137 comes back as the text "137".
        QCOMPARE(model->getMetadata("priv"), QString("137"));
        QVERIFY(model->setMetadata_i("edit_ses", 0));
        QCOMPARE(model->getMetadata_i("edit_ses"), 0);
        QCOMPARE(rawMetadata("mapsOffline").toString(), QString("N")); // column default
    }

    void unknownKeyIsRefusedBeforeSql_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("not a column") << "no_such_key";
        QTest::newRow("injection") << "dt_sync=1; drop table usettings; --";
        // SQLite ignores case in column names and would accept this one. The refusal shows that
        // the model compares keys exactly.
        QTest::newRow("case differs") << "DT_SYNC";
        QTest::newRow("empty") << "";
    }

    void unknownKeyIsRefusedBeforeSql()
    {
        QFETCH(QString, key);
        // This value and the usettings table are the witnesses: both must be intact after the
        // refused calls below.
        QVERIFY(model->setMetadata("dt_sync", "kept"));
        QVERIFY(!model->setMetadata(key, "x"));
        QVERIFY(!model->setMetadata_i(key, 1));
        // Reading an unknown key gives the same empty result as an unset one, so only the setters
        // report the refusal.
        QCOMPARE(model->getMetadata(key), QString());
        QCOMPARE(model->getMetadata_i(key), 0);
        QCOMPARE(model->getMetadata("dt_sync"), QString("kept"));
        QVERIFY(model->getDb()->tables().contains("usettings"));
    }

    void settingsFallBackToDefault()
    {
        QCOMPARE(model->getSetting("dwn_prov", "0"), QString("0"));
        // An empty value is stored as null and counts as not set, so the caller's default applies
        // again, as the raw query confirms.
        QVERIFY(model->setSetting("dwn_prov", ""));
        QCOMPARE(model->getSetting("dwn_prov", "0"), QString("0"));
        QSqlQuery q(*model->getDb());
        QVERIFY(q.exec("select cur_val is null from usettings where name='dwn_prov'"));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toBool());
        QVERIFY(model->setSetting("dwn_prov", "58"));
        QCOMPARE(model->getSetting("dwn_prov", "0"), QString("58"));
        QVERIFY(model->setSetting("name'; drop table usettings; --", "v")); // bound, not pasted
        QCOMPARE(model->getSetting("name'; drop table usettings; --", ""), QString("v"));
    }

    void seedIsReadUntilFoundThenCached()
    {
        QCOMPARE(model->getSeed(), QString());
        // Still empty: the next call reads the table again and sees a row written behind its back.
        QSqlQuery q(*model->getDb());
        QVERIFY(q.exec("insert into first_run(install_prefix) values('B3')"));
        QCOMPARE(model->getSeed(), QString("B3"));
        QVERIFY(model->setSeed("A7"));
        // With the table emptied, only the model's own copy can still answer "A7".
        QVERIFY(q.exec("delete from first_run"));
        QCOMPARE(model->getSeed(), QString("A7")); // cached, not read again
        // Reading the cached seed must not write the row back either.
        QVERIFY(q.exec("select count(*) from first_run"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    void seedLoadsRoleAndFunctions()
    {
        QVERIFY(model->setMetadata("last_role", "ADMIN"));
        QVERIFY(model->setMetadata("last_fun", "#ADMIN#,#EXPORT#"));
        QVERIFY(model->setSeed("A7"));
        // The old model goes before the new one opens the same database, and the new one starts
        // with nothing cached.
        model.reset();
        model = std::make_unique<EdiModel>("KVCOLL");
        QVERIFY(model->openDb());
        // The role stays empty until getSeed() has found a seed, so a caller must ask for the seed
        // before the role or the functions.
        QCOMPARE(model->getLastUserRole(), QString());
        QCOMPARE(model->getSeed(), QString("A7"));
        QCOMPARE(model->getLastUserRole(), QString("ADMIN"));
        QVERIFY(model->hasFunction("EXPORT"));
        // "ADM" is only a part of the stored "#ADMIN#", and "export" differs in case: neither
        // counts as a match.
        QVERIFY(!model->hasFunction("ADM"));
        QVERIFY(!model->hasFunction("export"));
    }

    void hasFunctionMatchesWholeNames()
    {
        QVERIFY(model->setMetadata("last_fun", "#ADM#,#VIEW#"));
        QVERIFY(model->setSeed("A7"));
        model.reset();
        model = std::make_unique<EdiModel>("KVCOLL");
        QVERIFY(model->openDb());
        // Called for its side effect: finding the seed loads the function list.
        model->getSeed();
        QVERIFY(model->hasFunction("ADM"));
        // The reverse of the test above: here the stored name is the shorter one, and a longer
        // name that begins with it must not match.
        QVERIFY(!model->hasFunction("ADMIN"));
    }

    void selBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QRectF>("box");
        QTest::newRow("two points") << "MULTIPOINT((1000 2000),(3000 4000))" << true << QRectF(QPointF(1000, 2000), QPointF(3000, 4000));
        // The corners are the first point and the last, not the extent of all points: (5 6) lies
        // outside the box and is ignored.
        QTest::newRow("last point wins") << "X((1 2),(5 6),(3 4))" << true << QRectF(QPointF(1, 2), QPointF(3, 4));
        QTest::newRow("blank after comma") << "MULTIPOINT(10 20, 30 40)" << true << QRectF(QPointF(0, 20), QPointF(10, 30)).normalized();
        // One point gives no second corner, so there is no box.
        QTest::newRow("one point") << "MULTIPOINT((1000 2000))" << false << QRectF();
        QTest::newRow("empty") << "" << false << QRectF();
        QTest::newRow("no closing") << "MULTIPOINT((1 2),(3 4)" << true << QRectF(QPointF(1, 2), QPointF(3, 4));
        QTest::newRow("no parentheses") << "1 2, 3 4" << false << QRectF();
    }

    void selBox()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QRectF, box);
        QVERIFY(model->setMetadata("sel_box", text));
        QRectF env;
        // The box is compared only when one was found. Nothing is required of env in the other
        // cases.
        QCOMPARE(model->getSelBox(env), found);
        if (found)
            QCOMPARE(env, box);
    }

    void passwordIsNeverStoredInClear()
    {
        kvtest::MemorySecretStore store;
        SecretStore::setInstance(&store);
        // The general setter refuses this key, so a password cannot reach the table by this way.
        QVERIFY(!model->setMetadata("last_pass", "s3cret"));
        QVERIFY(model->canRememberPassword());
        QVERIFY(model->rememberPassword("mario", "s3cret"));
        // The password goes to the store under the user's name, while the database gets only the
        // flag "Y".
        QCOMPARE(store.secrets.value("mario"), QString("s3cret"));
        QCOMPARE(model->getMetadata("remebers_pass"), QString("Y"));
        QVERIFY(!model->getMetadata("last_pass").contains("s3cret"));
        QCOMPARE(model->recallPassword("mario"), QString("s3cret"));
        // Forgetting clears both sides, the entry in the store and the flag, so a later recall
        // gives an empty string.
        model->forgetPassword("mario");
        QVERIFY(store.secrets.isEmpty());
        QCOMPARE(model->getMetadata("remebers_pass"), QString("N"));
        QCOMPARE(model->recallPassword("mario"), QString());

        store.up = false; // no secret service: nothing is remembered
        QVERIFY(!model->canRememberPassword());
        QVERIFY(!model->rememberPassword("mario", "s3cret"));
        // The failed attempt must leave the flag at "N", or the next start would expect a password
        // that no store holds.
        QCOMPARE(model->getMetadata("remebers_pass"), QString("N"));
    }
};

KV_TEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
