// One rule per kind of field at the model's boundary, the same in both project formats:
// housing-unit counters are whole numbers from 0 to the largest int, and so is their total;
// group titles are trimmed, upper-cased, non-empty, free of control characters and bounded.
#include <QtTest>
#include "kvtestmain.h"

#include "lifecyclefixture.h"

// Sends good and bad values through the model's form setters and checks both the answer and the
// stored row. Node counters go to nodi_inf in format 0 and to nodi_inf_ab in format 1, each with
// its own form, setter and total column, yet a data row expects the same verdict from both. Titles
// take three routes: createGruppo, setFormGruppo for a new group and setFormGruppo for an existing
// one. A refusal has to leave the database as it was, so the tests read the row or the row count
// before the call and compare afterwards.
class TestFieldRules : public QObject
{
    Q_OBJECT
private slots:
    void nodeCountersOneRuleInBothFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QVariantMap>("counters");
        QTest::addColumn<bool>("accepted");
        for (int format : {0, 1}) {
            const QByteArray f = " format " + QByteArray::number(format);
            // A counter may arrive as text, as "2" does here, as long as it reads as a whole
            // number.
            QTest::newRow("plain" + f) << format << QVariantMap{{"ui_res", 3}, {"ui_bus", "2"}, {"ui_com", 1}} << true;
            // The sum is 2, so a check on the total alone would let the negative counter through.
            QTest::newRow("negative" + f) << format << QVariantMap{{"ui_res", -5}, {"ui_bus", 7}} << false;
            // One more than the largest 32-bit int, which is 2147483647.
            QTest::newRow("past int" + f) << format << QVariantMap{{"ui_res", 2147483648LL}} << false;
            QTest::newRow("past int as text" + f) << format << QVariantMap{{"ui_add", "2147483648"}} << false;
            // Both counters are within range, but their sum is 2147483648.
            QTest::newRow("total past int" + f) << format << QVariantMap{{"ui_res", 2147483647}, {"ui_com", 1}} << false;
            QTest::newRow("not a number" + f) << format << QVariantMap{{"ui_com", "tre"}} << false;
            // QVariant rounds a double when converting it to int, so a successful conversion does
            // not prove a whole number.
            QTest::newRow("fraction" + f) << format << QVariantMap{{"ui_res", 2.5}} << false;
        }
    }

    void nodeCountersOneRuleInBothFormats()
    {
        QFETCH(int, format);
        QFETCH(QVariantMap, counters);
        QFETCH(bool, accepted);
        LifecycleFixture f(format);
        QVERIFY(f.ok);
        const QString table = format == 1 ? "nodi_inf_ab" : "nodi_inf";
        QVERIFY(f.exec("insert into nodi_pt(code,source,created,id_master) values('N1',0,0,5)"));
        QVERIFY(f.exec(QString("insert into %1(code,code_node,source,created,id_master) values('A1','N1',0,0,5)").arg(table)));
        const QString total = format == 1 ? "ebw_totale" : "etichetta";
        // The form as the page has it, with the counters edited.
        QVariantMap form = format == 1 ? f.model->getFormNodiInfAb("N1", false) : f.model->getFormNodiInf("N1", false);
        QVERIFY(form.value("rec_found").toBool());
        for (auto it = counters.cbegin(); it != counters.cend(); ++it)
            form.insert(it.key(), it.value());
        form.insert("code_node", "N1");
        // The two formats mark a building differently: scheda 0 in one, category 13 in the other,
        // where the setter also takes it as an argument.
        form.insert(format == 1 ? "scheda" : "fk_categoria_nodo", format == 1 ? 0 : 13); // a building
        // A deliberately wrong total: the accepted case must store 3 + 2 + 1 = 6, so the model
        // works it out and ignores the form's 99.
        form.insert(total, 99);
        const QString row = "select ui_res,ui_bus,ui_com," + total + ",source from " + table;
        // Includes the source column, so a refused save that still marked the row as changed would
        // be caught.
        const QString before = f.one(row);

        const bool saved = format == 1 ? f.model->setFormNodiInfAb(form) : f.model->setFormNodiInf(form, 13);

        QCOMPARE(saved, accepted);
        if (accepted)
            QCOMPARE(f.one(row), QString("3|2|1|6|2"));
        else
            QCOMPARE(f.one(row), before);
    }

    void groupTitlesOneRuleEverywhere_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("trimmed and upper-cased") << "  via roma " << "VIA ROMA";
        QTest::newRow("blank") << "   " << "";
        // Built with QChar(0), because a plain C string literal would end at the NUL and arrive as
        // "a".
        QTest::newRow("embedded NUL") << QString("a") + QChar(0) + "b" << "";
        QTest::newRow("tab inside") << "a\tb" << "";
        // 255 characters is the last accepted length; the next row has one more.
        QTest::newRow("longest") << QString(255, 'x') << QString(255, 'X');
        QTest::newRow("too long") << QString(256, 'x') << "";
    }

    void groupTitlesOneRuleEverywhere()
    {
        QFETCH(QString, title);
        QFETCH(QString, stored);
        LifecycleFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        const QString rows = "select count(*) from ntt_gr_master";
        // Counted before both insertions, so one comparison shows that neither route added a
        // group.
        const int groups = f.count(rows);

        const QString code = m.createGruppo(title);
        QCOMPARE(code.isEmpty(), stored.isEmpty());
        // This route answers with the new row's pkid, where createGruppo answers with its code; a
        // refusal gives nothing above 0.
        const int pkid = m.setFormGruppo({{"rec_found", false}, {"titolo", title}, {"gr_type", 1}});
        QCOMPARE(pkid > 0, !stored.isEmpty());
        if (stored.isEmpty()) {
            QCOMPARE(f.count(rows), groups);
        } else {
            QCOMPARE(f.one("select titolo from ntt_gr_master where code='" + code + "'"), stored);
            QCOMPARE(f.one(QString("select titolo from ntt_gr_master where pkid=%1").arg(pkid)), stored);
        }

        // Saving an existing group follows the same rule and keeps the old title on refusal.
        const int existing = m.setFormGruppo({{"rec_found", false}, {"titolo", "Base"}, {"gr_type", 0}});
        QVERIFY(existing > 0);
        // With rec_found true the pkid selects the row to update instead of adding one.
        const int saved = m.setFormGruppo({{"rec_found", true}, {"pkid", existing}, {"titolo", title}, {"gr_type", 0}});
        QCOMPARE(saved > 0, !stored.isEmpty());
        QCOMPARE(f.one(QString("select titolo from ntt_gr_master where pkid=%1").arg(existing)),
                 stored.isEmpty() ? QString("BASE") : stored);
    }

    void groupTypeIsPermitOrZone()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // The text "zona" converts to 0, which is a valid type, so the failed conversion itself
        // has to be noticed.
        for (const QVariant& type : {QVariant(2), QVariant(-1), QVariant("zona")})
            QCOMPARE(m.setFormGruppo({{"rec_found", false}, {"titolo", "Tipo"}, {"gr_type", type}}), 0);
        // Searched in upper case, as titles are stored; "Tipo" would match nothing even if a row
        // had been added.
        QCOMPARE(f.count("select count(*) from ntt_gr_master where titolo='TIPO'"), 0);
        const int zone = m.setFormGruppo({{"rec_found", false}, {"titolo", "Tipo"}, {"gr_type", 1}});
        // Here count returns the selected gr_type, not a number of rows.
        QCOMPARE(f.count(QString("select gr_type from ntt_gr_master where pkid=%1").arg(zone)), 1);
    }
};

KV_TEST_GUILESS_MAIN(TestFieldRules)
#include "tst_fieldrules.moc"
