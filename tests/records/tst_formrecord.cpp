// The form record protocol: table names per mode, the date codec, the binding rules, the
// writer frame (change marking, refusals, lock and reload order) and the page script.
#include <QtTest>
#include "kvtestmain.h"

#include <QJSEngine>
#include <QSignalSpy>

#include <ctime>

#include "formrecord.h"
#include "lifecyclefixture.h"

namespace {

// A route infrastructure row with the given source, returning its pkid.
int addInf(LifecycleFixture& f, const QString& code, int source)
{
    // Gives 0 when the insert fails. On success the pkid is read back by code, so each code may be
    // used once per database.
    if (!f.exec(QStringLiteral("insert into tratte_inf(code,code_tratta,source,created,notes) "
                               "values('%1','%1',%2,0,'old')")
                    .arg(code)
                    .arg(source)))
        return 0;
    return f.count(QStringLiteral("select pkid from tratte_inf where code='%1'").arg(code));
}

// Runs a script file in the engine's global scope, so the functions it declares stay callable from
// later evaluate calls on the same engine. The path is passed along so that script errors name
// their file.
QJSValue loadScript(QJSEngine& engine, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJSValue();
    // ".pragma library" is a QML directive, not JavaScript.
    QString text = QString::fromUtf8(file.readAll());
    // Only the directive's text goes and its line break stays, so line numbers in script errors
    // still match the file.
    text.replace(QLatin1String(".pragma library"), QString());
    return engine.evaluate(text, path);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests that need a database build their own LifecycleFixture, so no rows
// pass from one test to another.
class TestFormRecord : public QObject
{
    Q_OBJECT

private slots:
    void tableNamesPerMode()
    {
        using formrecord::tablesSql;
        // The %10 place is the trap: replacing %1 first as plain text would turn it into
        // "tratte_ln0". It has to pick the tenth list entry.
        const QString sql = QStringLiteral("select * from %1 a join %2 b on 1 join %10 c on 1");
        QStringList tables{"tratte_ln", "tratte_inf"};
        // Fills places 3 to 10, so the list is long enough for %10 to have a table.
        for (int i = 3; i <= 10; ++i)
            tables << QStringLiteral("collcavo");
        QCOMPARE(tablesSql(sql, tables, false), QStringLiteral("select * from tratte_ln a join tratte_inf b on 1 "
                                                               "join collcavo c on 1"));
        // The same template in original mode: every name gets the _orig suffix, while aliases and
        // the rest of the text stay as they are.
        QCOMPARE(tablesSql(sql, tables, true), QStringLiteral("select * from tratte_ln_orig a join tratte_inf_orig b "
                                                              "on 1 join collcavo_orig c on 1"));
        // Side and decode tables have no server copy: refused, whatever the mode.
        for (const char* table : {"segment_photos", "idcavo", "tratte_inf_orig", "tratte_inf; drop table x"}) {
            // The expectation has to be set before the call and is used up by one message, so it
            // is renewed for each table. A refusal without the warning fails the test too.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a form table"));
            // An empty text is the refusal. The last name begins with an allowed table, so
            // matching only the start of a name would let it through; a name already ending in
            // _orig is refused as well.
            QVERIFY(tablesSql(QStringLiteral("select * from %1"), {QLatin1String(table)}, false).isEmpty());
        }
    }

    void datesRead_data()
    {
        // The stored form is "yyyy-MM-dd HH:mm:ss" and the shown one dd/MM/yyyy. Whatever does not
        // read as a full, existing day with its time is shown as an empty text.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        // A null QVariant that still has the String type, which is not the same as an invalid
        // QVariant.
        QTest::newRow("null") << QVariant(QVariant::String) << "";
        QTest::newRow("noon") << QVariant("2021-03-05 12:00:00") << "05/03/2021";
        QTest::newRow("date only") << QVariant("2021-03-05") << "";
        QTest::newRow("dst gap hour") << QVariant("2021-03-28 02:30:00") << "28/03/2021";
        QTest::newRow("no such day") << QVariant("2021-02-31 12:00:00") << "";
        QTest::newRow("garbage") << QVariant("yesterday") << "";
    }
    void datesRead()
    {
        // 02:30 of that night does not exist in Rome; the day must still read right.
        const QByteArray oldTz = qgetenv("TZ");
        // The zone is process-wide state. tzset makes the C library read the changed variable, so
        // it follows both the change here and the restoration below.
        qputenv("TZ", "Europe/Rome");
        tzset();
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        const QString read = formrecord::dateToForm(stored);
        // qgetenv gives an empty array for an unset variable, so that case removes the variable
        // again instead of setting it to an empty value.
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        // Compared only after the zone is restored: a failing QCOMPARE returns at once and would
        // leave Rome time to the tests that follow.
        QCOMPARE(read, shown);
    }

    void bindingRules()
    {
        using namespace formrecord;
        // One form with a key for each case. The key "missing" is left out on purpose, since an
        // absent key and an empty text are separate inputs to the rules.
        const QVariantMap form{{"blank", " "}, {"empty", ""}, {"num", "12"}, {"word", "abc"},
                               {"date", "05/03/2021"}, {"feb31", "31/02/2021"}, {"dst", "28/03/2021"}};
        QCOMPARE(textOrNull(form, "blank"), QVariant(" ")); // no trimming
        // Empty and absent both become NULL here, while the integer rule below turns the same two
        // inputs into 0.
        QVERIFY(textOrNull(form, "empty").isNull());
        QVERIFY(textOrNull(form, "missing").isNull());
        QCOMPARE(integer(form, "num"), QVariant(12));
        QCOMPARE(integer(form, "word"), QVariant("abc")); // passed on for the writer to refuse
        QCOMPARE(integer(form, "empty"), QVariant(0));
        QCOMPARE(integer(form, "missing"), QVariant(0));
        // This rule does not touch the value, so an absent key stays an invalid QVariant instead
        // of becoming NULL text or 0.
        QVERIFY(!asGiven(form, "missing").isValid());
        QCOMPARE(asGiven(form, "word"), QVariant("abc"));
        // Dates are stored at noon, in the format dateToForm reads back. Noon exists on the day of
        // the clock change too, so 28/03/2021 needs no special case.
        QCOMPARE(formDate(form, "date"), QVariant("2021-03-05 12:00:00"));
        QCOMPARE(formDate(form, "dst"), QVariant("2021-03-28 12:00:00"));
        // A day that does not exist gives NULL; it is not carried over into March.
        QVERIFY(formDate(form, "feb31").isNull());
        QVERIFY(formDate(form, "empty").isNull());
    }

    void writerMarksLiveRowsOnly_data()
    {
        // The numbers are values of the source column: 0 from the server, 1 created here, 2
        // changed here, 3 deleted. Only 0 changes on a save, to 2; a row created here keeps 1, and
        // a deleted row refuses the write.
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("after");
        QTest::newRow("from server") << 0 << true << 2;
        QTest::newRow("created here") << 1 << true << 1;
        QTest::newRow("changed here") << 2 << true << 2;
        QTest::newRow("deleted") << 3 << false << 3;
    }
    void writerMarksLiveRowsOnly()
    {
        QFETCH(int, before);
        QFETCH(bool, saved);
        QFETCH(int, after);
        LifecycleFixture f;
        QVERIFY(f.ok);
        const int pkid = addInf(f, QStringLiteral("I1"), before);
        // Gives the row a master id, so the test can tell a write that clears it from a refused
        // one that leaves 55 in place.
        QVERIFY(f.exec(QStringLiteral("update tratte_inf set id_master=55 where pkid=%1").arg(pkid)));
        EdiModel& m = *f.model;
        bool lockFreeAtSignal = false;
        // The signal is emitted in this thread, so the lambda runs during the emission and sees
        // the lock as it is at that moment. The flag starts false, so a signal that never comes
        // fails the check as well.
        connect(&m, &EdiModel::mapNeedRelead, this, [&] { lockFreeAtSignal = !m.lockHeldByCurrentThread(); });
        // Subscribed before the write, so the layers it announces are collected here.
        const auto layers = m.reloadNotice().subscribe();
        formrecord::Update update;
        update.caller = "test";
        update.table = QStringLiteral("tratte_inf");
        // Columns and values are parallel lists: the value at a position belongs to the column at
        // the same position.
        update.columns << QStringLiteral("notes");
        update.values << QStringLiteral("new");
        update.pkid = pkid;
        bool followed = false;
        bool cached = false;
        // The follow-up returns what it records, so inside the lock it returns true and lets the
        // write stand. The cache step has no result and only notes whether the lock was held.
        const bool ok = formrecord::write(
            m, update, [&] { return followed = m.lockHeldByCurrentThread(); },
            [&] { cached = m.lockHeldByCurrentThread(); }, formrecord::Reload::Routes);
        QCOMPARE(ok, saved);
        QCOMPARE(followed, saved); // the follow-up runs only after a changed row, inside the lock
        QVERIFY(cached);           // the cache step always, inside the lock
        // Holds for the deleted row too: the reload is announced after a refused write as well,
        // and in both cases once the lock is released.
        QVERIFY(lockFreeAtSignal);
        QVERIFY(*layers & ReloadNotice::Routes);
        QVERIFY(!m.lockHeldByCurrentThread());
        // ifnull turns a cleared id_master into a visible "~". A row with source 0 thus reads
        // "2|new|~" after the save, and the deleted one still reads "3|old|55".
        const QString row = f.one(QStringLiteral("select source,notes,ifnull(id_master,'~') from tratte_inf where "
                                                 "pkid=%1").arg(pkid));
        QCOMPARE(row, saved ? QStringLiteral("%1|new|~").arg(after) : QStringLiteral("3|old|55"));
        if (saved) {
            const QString stamped = f.one(QStringLiteral("select dt_local from tratte_inf where pkid=%1").arg(pkid));
            QVERIFY(QDateTime::fromString(stamped, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        .secsTo(QDateTime::currentDateTime()) < 120);
        }
    }

    void writerRefusals()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        const int pkid = addInf(f, QStringLiteral("I1"), 0);
        // One Update serves all the cases below, each changing what the case before left in it, so
        // their order matters.
        formrecord::Update update;
        update.caller = "test";
        update.table = QStringLiteral("tratte_inf");
        // Stays 0 through the whole test, as each write given this follow-up is refused before
        // reaching it.
        int followUps = 0;
        const auto followUp = [&] { ++followUps; return true; };

        // No pkid: nothing matches, which is no success.
        update.columns << QStringLiteral("notes");
        update.values << QStringLiteral("x");
        QVERIFY(!formrecord::write(m, update, followUp, nullptr, formrecord::Reload::None));

        // A NOT NULL column given NULL fails the whole UPDATE, and the follow-up is skipped.
        update.pkid = pkid;
        update.columns << QStringLiteral("fk_diritto");
        update.values << QVariant();
        // The notes column in the same statement is valid, yet it must not be stored on its own.
        QVERIFY(!formrecord::write(m, update, followUp, nullptr, formrecord::Reload::None));
        QCOMPARE(followUps, 0);
        // Joins the text and the mark, so "old0" shows both that notes kept its value and that
        // source was not moved from 0 to 2.
        QCOMPARE(f.one(QStringLiteral("select notes||source from tratte_inf where pkid=%1").arg(pkid)),
                 QStringLiteral("old0"));

        // A failing follow-up takes the UPDATE back with it.
        update.columns.removeLast();
        update.values.removeLast();
        // With fk_diritto gone the UPDATE would succeed by itself, so only the false from the
        // follow-up can undo it.
        QVERIFY(!formrecord::write(m, update, [] { return false; }, nullptr, formrecord::Reload::None));
        QCOMPARE(f.one(QStringLiteral("select notes||source from tratte_inf where pkid=%1").arg(pkid)),
                 QStringLiteral("old0"));

        // A project that may only be read: refused before any statement.
        QVERIFY(m.newProject(8, QStringLiteral("P8"), QStringLiteral("Sola lettura"), QDateTime::currentDateTime(), 0,
                             1, 0, 0, 0, QString(), 0, QString()));
        QVERIFY(m.refreshSpatialIndex()); // reads the opened project's modes, as a project load does
        QCOMPARE(m.getCurrentEditMode(), 1);
        // Inserted by plain SQL, which does not pass through the writer, so the read-only project
        // still gets a row that the write could match.
        const int ro = addInf(f, QStringLiteral("I2"), 0);
        update.pkid = ro;
        QVERIFY(!formrecord::write(m, update, followUp, nullptr, formrecord::Reload::None));
        QCOMPARE(followUps, 0);
        QCOMPARE(f.one(QStringLiteral("select notes||source from tratte_inf where pkid=%1").arg(ro)),
                 QStringLiteral("old0"));
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    // A numeric column takes a finite number of its kind, whatever the binding rule: a text
    // that is no number, an infinity or a value beyond 32 bits is refused and nothing stored.
    void numericColumnsTakeFiniteNumbersOnly_data()
    {
        // Each value is tried on two columns whose forms bind by different rules, to show that the
        // check does not depend on the rule. An empty "stored" means that the save must be
        // refused.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("stored"); // value|type, empty when refused
        const QString asGiven("profondita_cm");
        const QString integerRule("lun_tratto_cm");
        for (const QString& column : {asGiven, integerRule}) {
            // The prefix keeps row names distinct, since the loop uses the same names for both
            // columns.
            const QByteArray rule = column == asGiven ? "as given: " : "integer rule: ";
            QTest::newRow(rule + "letters after digits") << column << QVariant("12abc") << QString();
            QTest::newRow(rule + "infinity") << column << QVariant(qInf()) << QString();
            QTest::newRow(rule + "not a number") << column << QVariant(qQNaN()) << QString();
            // A double ends near 1.8e308, so this text has no finite value although it is written
            // as a number.
            QTest::newRow(rule + "overflowing text") << column << QVariant("1e400") << QString();
            // 3000000000 is above 2147483647, the largest signed 32-bit integer.
            QTest::newRow(rule + "beyond 32 bits") << column << QVariant(3e9) << QString();
            QTest::newRow(rule + "decimal comma") << column << QVariant("1,5") << QString();
            QTest::newRow(rule + "a list") << column << QVariant(QVariantList{1}) << QString();
            QTest::newRow(rule + "number text") << column << QVariant(" 120 ") << QStringLiteral("120|integer");
            QTest::newRow(rule + "whole double") << column << QVariant(35.0) << QStringLiteral("35|integer");
        }
        // Here the two rules part: 12.5 is refused when passed on as given, while the integer rule
        // rounds it to 13 before the column is checked.
        QTest::newRow("as given: fraction") << asGiven << QVariant(12.5) << QString();
        QTest::newRow("integer rule: fraction rounds") << integerRule << QVariant(12.5) << QStringLiteral("13|integer");
    }

    void numericColumnsTakeFiniteNumbersOnly()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(QString, stored);
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into tratte_ln(code,source) values('R1',0)"));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,id_master,profondita_cm,lun_tratto_cm) "
                       "values('I1','R1',0,5,40,700)"));
        // Starting from a record the reader filled in, with one value replaced, leaves that value
        // as the only possible reason for a refusal.
        QVariantMap rec = f.model->getFormTratteInf(QStringLiteral("R1"), false);
        QVERIFY(rec.value("rec_found").toBool());
        rec[column] = value;
        const QString row = "select * from tratte_inf";
        // The whole row is kept, so a refused save must leave the source mark and id_master as
        // they were, not just the tested column.
        const QString before = f.one(row);
        QCOMPARE(f.model->setFormTratteInf(rec), !stored.isEmpty());
        // After a save typeof is compared as well: the text " 120 " must end up as the integer
        // 120, not as text.
        if (stored.isEmpty())
            QCOMPARE(f.one(row), before);
        else
            QCOMPARE(f.one(QStringLiteral("select %1||'|'||typeof(%1) from tratte_inf").arg(column)), stored);
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    void houseNumberCountsAreChecked()
    {
        LifecycleFixture f(1);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // One bad count is enough to refuse the record: num_ui_bus is valid here, and still no row
        // may appear.
        QVariantMap rec{{"rec_found", false}, {"etichetta_node", "ROE1"}, {"num_ui_res", "3x"}, {"num_ui_bus", 1}};
        QVERIFY(!m.createFormRoeCivicoId(rec));
        QCOMPARE(f.count("select count(*) from roe_civici"), 0);
        rec["num_ui_res"] = 3;
        QVERIFY(m.createFormRoeCivicoId(rec));
        rec = {{"rec_found", true}, {"pkid", f.count("select pkid from roe_civici")}, {"etichetta_node", "ROE1"},
               {"num_ui_res", qInf()}, {"num_ui_bus", 2}};
        // num_ui_bus changes from 1 to 2 in the same record, so the "3|1" below shows that the
        // valid count was not stored alone.
        QVERIFY(!m.setFormRoeCivicoId(rec));
        QCOMPARE(f.one("select num_ui_res||'|'||num_ui_bus from roe_civici"), QStringLiteral("3|1"));
        rec["num_ui_res"] = "4";
        QVERIFY(m.setFormRoeCivicoId(rec));
        QCOMPARE(f.one("select num_ui_res||'|'||typeof(num_ui_res)||'|'||num_ui_bus from roe_civici"),
                 QStringLiteral("4|integer|2"));
    }

    void readerOutcomes()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,notes,data_messa_esercizio) "
                       "values('I1','R1',0,NULL,'2021-03-05 12:00:00')"));
        // The server copy holds a different note, so the value read tells which of the two tables
        // was used.
        QVERIFY(f.exec("insert into tratte_inf_orig(code,code_tratta,source,notes) values('I1','R1',0,'server')"));
        QSqlDatabase& db = f.db();
        const QString sql = QStringLiteral("select pkid,notes,data_messa_esercizio from %1 where code_tratta=?");
        QVariantMap form;
        QCOMPARE(formrecord::readRow(db, formrecord::tablesSql(sql, {"tratte_inf"}, false), "R1", "t", form),
                 formrecord::Read::Found);
        // NULL comes as a text, which pages see as empty.
        QCOMPARE(form.value("notes").type(), QVariant::String);
        QCOMPARE(form.value("notes").toString(), QString());
        // Cleared between reads, so a value left by the previous one cannot pass for a new result.
        form.clear();
        QCOMPARE(formrecord::readRow(db, formrecord::tablesSql(sql, {"tratte_inf"}, true), "R1", "t", form),
                 formrecord::Read::Found);
        QCOMPARE(form.value("notes").toString(), QStringLiteral("server"));
        form.clear();
        QCOMPARE(formrecord::readRow(db, formrecord::tablesSql(sql, {"tratte_inf"}, false), "R9", "t", form),
                 formrecord::Read::NotFound);
        QVERIFY(form.isEmpty());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^t Db error:"));
        // A statement that cannot run is reported apart from a key without a row. The "t" argument
        // is the caller name that opens the expected log line.
        QCOMPARE(formrecord::readRow(db, QStringLiteral("select nocolumn from tratte_inf where code=?"), "R1", "t",
                                     form),
                 formrecord::Read::Failed);
    }

    void pageScript()
    {
        QJSEngine engine;
        // Both scripts go into one engine, so the test script below can call the functions of
        // either.
        QVERIFY(!loadScript(engine, QStringLiteral(KV_QML_DIR "/dataforms/FormRecord.js")).isError());
        QVERIFY(!loadScript(engine, QStringLiteral(KV_QML_DIR "/dataforms/ShowDiffFunct.js")).isError());
        // Where no call is expected the writer would answer false, so a true shows it was not
        // asked; only two saves reach it, hence calls is 2. For flagValue the first argument is
        // the box: a stored 8 shows as unticked, so false keeps 8 and true gives 1. parseCm turns
        // metres into whole centimetres: "0.29" gives 29 although 0.29 * 100 falls just under 29
        // in floating point, and "2.675" gives 267.
        const QJSValue result = engine.evaluate(QStringLiteral(R"(
            var calls = 0;
            function writer(answer) { return function(rec) { ++calls; return answer; }; }
            var rec = { rec_found: true, source: 0, notes: "a" };
            var copy = copyRecord(rec);
            var out = [];
            out.push(saveRecord(false, rec, copy, writer(false)));   // unchanged: no call
            copy.notes = "b";
            out.push(saveRecord(true, rec, copy, writer(false)));    // original mode: no call
            out.push(saveRecord(false, rec, copy, writer(false)));   // refused save keeps the page
            out.push(saveRecord(false, rec, copy, writer(true)));
            var gone = { rec_found: true, source: 3, notes: "a" };
            var goneCopy = copyRecord(gone); goneCopy.notes = "b";
            out.push(saveRecord(false, gone, goneCopy, writer(false))); // deleted: as original
            out.push(saveRecord(false, { rec_found: false }, { rec_found: false, x: 1 }, writer(false)));
            out.push(rec.notes);                                     // the copy is not the record
            out.push(calls);
            out.push(title("Tratta", "R1", true));
            // A stored flag outside 0/1 survives a box left as shown; a change gives 1 or 0.
            out.push([flagValue(false, 8), flagValue(true, 8), flagValue(false, 1), flagValue(true, 0)].join(","));
            out.push([parseCm("1,15"), parseCm(" 12,5 "), parseCm(""), parseCm("0.29"), parseCm("2.675")].join(","));
            out.join("|");
        )"));
        // Prints the script's own error text, which a mismatch in the joined result would hide.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), QStringLiteral("true|true|false|true|true|true|a|2|Tratta: R1 (Originale)|"
                                                   "8,1,0,1|115,1250,0,29,267"));
    }
};

KV_TEST_GUILESS_MAIN(TestFormRecord)
#include "tst_formrecord.moc"
