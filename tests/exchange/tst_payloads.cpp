// Upload payloads: unsent rows of every work table as the positional rows of its service.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonObject>
#include <QThread>

#include "payloadfixture.h"
#include "uploadlayout.h"

namespace {

// This is the text expected for pointWkb(1000.5, 2000.25): a space after POINT and sixteen
// decimals on each coordinate. A change in the geometry format must be made here and in the
// hand-written payloads alike.
const QString kPointWkt = QStringLiteral("POINT (1000.5000000000000000 2000.2500000000000000)");

// The blob is 21 bytes, a fixed five-byte header and two raw doubles. The doubles are copied in
// the machine's own byte order while the header stays the same, so the blob is right only where
// that order is the one the header declares.
QByteArray pointWkb(double x, double y)
{
    QByteArray wkb = QByteArray::fromHex("0101000000");
    const double xy[2] = {x, y};
    wkb.append(reinterpret_cast<const char*>(xy), sizeof(xy));
    return wkb;
}

// Test JSON written with single quotes.
QByteArray js(const char* text)
{
    // Each single quote is replaced, so the text given here cannot hold an apostrophe as part of a
    // value.
    return QByteArray(text).replace('\'', '"');
}

// QJsonDocument takes only an array or an object, so the value is wrapped in an array and the
// outer brackets are cut off again: null becomes "[null]" and then "null". Comparing the texts
// keeps null, "" and 0 apart and shows both rows in full when a check fails.
QString compact(const QJsonValue& v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The pointer leads into the static list of uploadServices(), so it stays valid for the whole run.
// A name that is not in the list gives nullptr.
const UploadService* serviceNamed(const QString& name)
{
    for (const UploadService& s : uploadServices()) {
        if (name == QLatin1String(s.service))
            return &s;
    }
    return nullptr;
}

// The word notnull is also an SQLite operator, so the column of that name has to be quoted in the
// select.
bool notNullText(PayloadFixture& f, const QString& table, const QString& column)
{
    return f.dump(QStringLiteral("select \"notnull\" from pragma_table_info('%1') where name='%2'").arg(table, column))
        == QLatin1String("1");
}

} // namespace

// Expected rows come from two sources: the column table for the test over every service, and
// literal JSON for the hand-written one. Each test function makes its own PayloadFixture, and the
// sends are judged by their return value, the "data" array and, in two tests, the state of the
// lock.
class TestPayloads : public QObject
{
    Q_OBJECT

private slots:
    // Test mode moves the standard writable locations to separate test folders, so a run does not
    // touch the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Every service from a row holding only its code and from a row with every column set:
    // null, "" and 0 by encoding, columns at their positions.
    void everyServiceEncodesEmptyAndFullRows_data()
    {
        QTest::addColumn<QString>("service");
        // One data row for each service, so a failure is reported under the service's name.
        for (const UploadService& s : uploadServices())
            QTest::newRow(s.service) << QString::fromLatin1(s.service);
    }
    void everyServiceEncodesEmptyAndFullRows()
    {
        QFETCH(QString, service);
        // The lookup is used without a check for nullptr because the names come from the same
        // list, through the _data function.
        const UploadService& s = *serviceNamed(service);
        PayloadFixture f;
        QVERIFY(f.ok);
        const QString table = QLatin1String(s.table);
        // The check for exactly two rows below counts every unsent row of the table, so one
        // already in ntt_gr_master would break it when that is the table under test.
        QVERIFY(f.exec({"delete from ntt_gr_master"}));

        // Row 1: only what the table requires.
        QStringList names{"code"};
        QStringList values{"'E1'"};
        // Positions 0 to 2 are the code, dt_local and source for every service. Row 1 sets neither
        // of the last two, so dt_local goes out as "" or null by the service's flag and source as
        // 0.
        QJsonArray empty{QStringLiteral("E1"), s.dtLocalEmpty ? QJsonValue(QString("")) : QJsonValue(), 0};
        // Row 2: every column set.
        QStringList fullValues{"'F1'"};
        QJsonArray full{QStringLiteral("F1"), QStringLiteral("20240229235959"), 2};
        QVariantList blobs;
        // The column's number, counted from 1, is also the value stored in integer columns: the
        // third column holds 3. Two integer columns that change places therefore show up in the
        // comparison.
        int n = 0;
        for (const QString& spec : s.columns) {
            const QString name = spec.section(':', 0, 0);
            const QString enc = spec.section(':', 1);
            ++n;
            // A text column declared NOT NULL is given '' in the minimal row so that the insert
            // does not depend on a default. Columns of the other encodings are left out of that
            // insert and so must accept being absent.
            const bool required = (enc == "t" || enc == "t*") && notNullText(f, table, name);
            if (required) {
                names << name;
                values << "''";
            }
            // For a column left unset, "t" gives null, "t*" gives "" and "i" gives the default
            // from the schema; the remaining encodings give null. A default may be written in
            // parentheses, so they are stripped before toInt: "(5)" becomes 5, and text that is
            // not a number counts as 0. A required "t" column holds '' and so goes out as "".
            if (enc == "t")
                empty.append(required ? QJsonValue(QString("")) : QJsonValue());
            else if (enc == "t*")
                empty.append(QString(""));
            else if (enc == "i")
                empty.append(f.dump(QStringLiteral("select replace(replace(dflt_value,'(',''),')','') "
                                                   "from pragma_table_info('%1') where name='%2'")
                                        .arg(table, name))
                                 .toInt());
            else
                empty.append(QJsonValue());
            // Text values carry the column's own name, so a value in the wrong position names the
            // column it came from.
            if (enc == "t" || enc == "t*") {
                fullValues << QStringLiteral("'v_%1'").arg(name);
                full.append(QStringLiteral("v_%1").arg(name));
            } else if (enc == "i" || enc == "i?") {
                fullValues << QString::number(n);
                full.append(n);
            } else if (enc == "d") {
                // In time zones that follow the European summer time rule this hour does not
                // exist, as clocks went from 02:00 to 03:00 that night. The digits must still come
                // out as stored, so a conversion through local time would show here.
                fullValues << "'2021-03-28 02:30:00'";
                full.append(QStringLiteral("20210328023000"));
            } else {
                // The remaining encoding is the geometry. Blobs are the only bound values, all
                // else being literals, so the i-th "?" in the statement belongs to blobs.at(i).
                fullValues << "?";
                blobs << pointWkb(1000.5, 2000.25);
                full.append(kPointWkt);
            }
        }
        QSqlQuery q(f.db());
        QVERIFY2(q.exec(QStringLiteral("insert into %1(%2) values(%3)")
                            .arg(table, names.join(','), values.join(','))),
                 qPrintable(q.lastError().text()));
        QStringList allNames{"code"};
        for (const QString& spec : s.columns)
            allNames << spec.section(':', 0, 0);
        // Here dt_local and source stand last in the insert, yet they are expected at positions 1
        // and 2, so the payload cannot be following the order in which the row was written.
        QVERIFY(q.prepare(QStringLiteral("insert into %1(%2,dt_local,source) values(%3,'2024-02-29 23:59:59',2)")
                              .arg(table, allNames.join(','), fullValues.join(','))));
        for (int i = 0; i < blobs.size(); ++i)
            q.bindValue(i, blobs.at(i));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

        QJsonObject payload;
        QVERIFY(s.send(f.model->exchange(), payload));
        QCOMPARE(payload.keys(), QStringList{"data"});
        const QJsonArray data = payload.value("data").toArray();
        QCOMPARE(data.size(), 2);
        // Rows are compared by index, so E1, inserted first, must also come out first.
        QCOMPARE(compact(data.at(0)), compact(empty));
        QCOMPARE(compact(data.at(1)), compact(full));
        // The send must give the model's lock back on success too, not only on the failure paths
        // tested further down.
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // A few rows written out by hand, so that a shared misreading of the layout shows.
    void handWrittenPayloads()
    {
        PayloadFixture f;
        QSqlQuery q(f.db());
        // The dt_local of nodi_pt is null and is expected as "", while tables such as tratte_ln
        // and anagrafica are checked below for their own form of a missing time.
        QVERIFY(q.prepare("insert into nodi_pt(code,dt_local,source,notes,indirizzo,civico,geom) "
                          "values('N1',null,1,'n','via Roma','3',?)"));
        q.bindValue(0, pointWkb(1000.5, 2000.25));
        QVERIFY(q.exec());
        // The insert order differs from the payload order on purpose of the check: code_building
        // is the third column here, but its 'E1' is expected at position 8, after the three
        // geometries at 5, 6 and 7. The null geom_acc must stay null at 7.
        QVERIFY(q.prepare("insert into terminazione(code,code_rete,code_building,geom,geom_civico,geom_acc,dt_local) "
                          "values('T1',null,'E1',?,?,null,'2021-03-28 02:30:00')"));
        q.bindValue(0, pointWkb(1, 2));
        q.bindValue(1, pointWkb(-3.25, 4));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        // The day-first text in dt_richiesta is not in the stored form of a time, and no position
        // of the expected row carries it.
        QVERIFY(f.exec({"insert into tratte_ln(code,lunghezza_cm) values('S1',null)",
                        "insert into ntt_gr_permesso(code,code_gr_master,notes,dt_richiesta) "
                        "values('P1','G1','nota','31/12/2021 10:00:00')",
                        "insert into anagrafica(code,source) values('R1',3)"}));
        // The same object serves all five sends. Whole documents are compared, so each send must
        // replace the rows of the one before and add no other key.
        QJsonObject p;
        QVERIFY(f.model->exchange().sendNodiPt(p));
        QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact),
                 js("{'data':[['N1','',1,'n',0,'via Roma','3','POINT (1000.5000000000000000 2000.2500000000000000)']]}"));
        QVERIFY(f.model->exchange().sendTerminazione(p));
        QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact),
                 js("{'data':[['T1','20210328023000',0,null,'','POINT (1.0000000000000000 2.0000000000000000)',"
                    "'POINT (-3.2500000000000000 4.0000000000000000)',null,'E1',0,0,null,0]]}"));
        QVERIFY(f.model->exchange().sendTratteLn(p));
        QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact), js("{'data':[['S1','',0,null,0,null,null]]}"));
        QVERIFY(f.model->exchange().sendGrPermesso(p));
        QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact),
                 js("{'data':[['P1',null,0,'G1','nota',null,0,0,0,0,'',null,0,0]]}"));
        QVERIFY(f.model->exchange().sendAnagrafica(p));
        QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact), js("{'data':[['R1',null,3,null,null,null,null,null]]}"));
    }

    void onlyUnacknowledgedRowsAreSent()
    {
        PayloadFixture f;
        // An id_master of null or 0 marks a row as unsent. E5 and E6 have other values and stay
        // out, even though E6 has source 2 like the E2 that is sent.
        QVERIFY(f.exec({"insert into collcavo(code,id_master,source) values('E1',null,1),('E2',0,2),('E5',5,0),"
                        "('E6',6,2),('E3',null,3)"}));
        QJsonObject p;
        // An old value under "data", here not even an array, must be replaced and not added to.
        p.insert("data", QStringLiteral("stale"));
        QVERIFY(f.model->exchange().sendCollCavo(p));
        QStringList sent;
        for (const QJsonValue& row : p.value("data").toArray())
            sent << row.toArray().at(0).toString() + ":" + QString::number(row.toArray().at(2).toInt());
        // Sorting takes the order of the rows out of this check, which is only about which rows
        // are chosen.
        sent.sort();
        QCOMPARE(sent, (QStringList{"E1:1", "E2:2", "E3:3"}));
        // Once every row has an id_master, the send still answers true, with no rows.
        QVERIFY(f.exec({"update collcavo set id_master=9"}));
        QVERIFY(f.model->exchange().sendCollCavo(p));
        QCOMPARE(p.value("data").toArray().size(), 0);
    }

    void failuresAnswerFalseAndFreeTheLock()
    {
        PayloadFixture f;
        QJsonObject p;
        // A table name not of the service never reaches SQL.
        QVERIFY(!f.model->exchange().sendZaruruza(p, QStringLiteral("nodi_pt")));
        // The name starts with a valid table and goes on as SQL, so a check on the beginning of
        // the name alone would let it through.
        QVERIFY(!f.model->exchange().sendGrTratteNodi(p, QStringLiteral("ntt_gr_nodi where 1=1 --")));
        QVERIFY(!p.contains("data"));
        // A stored blob that is not WKB: no null may go out in place of the geometry.
        QSqlQuery q(f.db());
        QVERIFY(q.prepare("insert into sheath(code,geom) values('C1',?)"));
        q.bindValue(0, QByteArray("not wkb"));
        QVERIFY(q.exec());
        QVERIFY(!f.model->exchange().sendSheath(p));
        // A table that is gone.
        QVERIFY(f.exec({"drop table nodi_items"}));
        // A fresh object makes the check for "data" below speak of this call alone.
        p = QJsonObject();
        QVERIFY(!f.model->exchange().sendNodiItems(p));
        QVERIFY(!p.contains("data"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
        // The fixture's nodi_pt is still there, so this send can succeed after the failures before
        // it.
        QVERIFY(f.model->exchange().sendNodiPt(p)); // the lock was released
    }

    void variantPayload_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("notes"); // position 3
        // The notes column holds JSON as compact() prints it, so the expected text keeps its
        // quotes. Notes of another type, such as 5, go out as "", while a missing notes key makes
        // the whole send fail.
        QTest::newRow("name") << QString(js("{'notes':'Variante 2'}")) << true << "\"Variante 2\"";
        QTest::newRow("notes not text") << QString(js("{'notes':5}")) << true << "\"\"";
        QTest::newRow("no notes") << QString(js("{'name':'x'}")) << false << "";
        QTest::newRow("not JSON") << "Variante" << false << "";
    }
    void variantPayload()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, notes);
        PayloadFixture f;
        f.model->setNewVarianteJson(text);
        QJsonObject p;
        QCOMPARE(f.model->exchange().sendVarianti(p), ok);
        const QJsonArray data = p.value("data").toArray();
        // Unlike the failed table sends above, a failed variant still leaves "data" in the object,
        // as an empty array.
        QVERIFY(p.contains("data"));
        if (!ok) {
            QCOMPARE(data.size(), 0);
            return;
        }
        QCOMPARE(data.size(), 1);
        const QJsonArray row = data.at(0).toArray();
        QCOMPARE(row.size(), 5);
        QVERIFY(row.at(0).isNull());
        // The time is not known beforehand, so only its length is checked: 14 characters, as in
        // 20240229235959.
        QCOMPARE(row.at(1).toString().size(), 14);
        QCOMPARE(row.at(2).toInt(), 1);
        QCOMPARE(compact(row.at(3)), notes);
        QCOMPARE(row.at(4).toInt(), 0);
    }

    // Payloads built on several threads at once come out whole and equal.
    void payloadsOnSeveralThreads()
    {
        PayloadFixture f;
        QSqlQuery q(f.db());
        QVERIFY(q.prepare("insert into nodi_pt(code,geom) values(?,?)"));
        for (int i = 0; i < 200; ++i) {
            q.bindValue(0, QStringLiteral("N%1").arg(i));
            q.bindValue(1, pointWkb(i, i));
            QVERIFY(q.exec());
        }
        QByteArray results[3];
        QThread* threads[3];
        for (int t = 0; t < 3; ++t) {
            // Each thread writes only its own slot of results, so the array needs no lock. The
            // index is captured by value because the loop variable changes while the threads run.
            // A failed send leaves the slot empty, which the comparisons after the wait then
            // catch.
            threads[t] = QThread::create([&f, &results, t] {
                QJsonObject p;
                if (f.model->exchange().sendNodiPt(p))
                    results[t] = QJsonDocument(p).toJson(QJsonDocument::Compact);
            });
            threads[t]->start();
        }
        for (QThread* t : threads) {
            // The results may be read only after every thread has ended, and a running QThread
            // must not be deleted. The limit of 120 seconds turns a deadlock into a failed test.
            QVERIFY(t->wait(120000));
            delete t;
        }
        // Rows run from N0 to N199, so finding the last one shows that the payload was not cut
        // short, and that the equal results below are not simply all empty.
        QVERIFY(results[0].contains("\"N199\""));
        QCOMPARE(results[1], results[0]);
        QCOMPARE(results[2], results[0]);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
KV_TEST_GUILESS_MAIN(TestPayloads)
#include "tst_payloads.moc"
