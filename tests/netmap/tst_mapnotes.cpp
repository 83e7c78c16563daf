/*
 * Checks the titles and notes the model builds for map features by writing rows into a work
 * database and comparing the strings that come back. The tests that use the database each make
 * their own WorkDbFixture, so rows never carry over from one case to the next. The title test is
 * data-driven: a table of SQL statements and expected strings feeds one body that picks the node
 * or the route call. The remaining tests cover photo and background layers, the choice of the
 * start centre from the spatial index, and the photo style table, which needs no database.
 */
#include <QtTest>
#include "kvtestmain.h"

#include "../workdb/workdbfixture.h"
#include "nttspatialindex.h"

// The information notes of picked features, the map's start centre and the route split,
// on small hand-made rows.
class TestMapNotes : public QObject
{
    Q_OBJECT

private:
    // QVERIFY returns only from this helper when it fails, so the calling test records the failure
    // but still runs on.
    static void setFormat(WorkDbFixture& f, int format)
    {
        QVERIFY(f.model->newProject(800 + format, QStringLiteral("N%1").arg(format), QStringLiteral("notes"),
                                    QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), format, QString()));
    }

private slots:
    void nodeAndRouteTitles_data()
    {
        // The format decides which infrastructure table the body fills: nodi_inf_ab for 1,
        // nodi_inf for 0.
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<bool>("route");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Rows N1 (nodi_pt), I1 (nodi_inf_ab / nodi_inf), S1 (tratte_ln), TI (tratte_inf_ab) exist;
        // the statements give them their values.
        const QString n = QStringLiteral("update nodi_pt set (notes,indirizzo,civico)=(%1) where code='N1'");
        // Filled by two chained arg() calls: the first gives the five values from scheda to label,
        // the second gives fk_posa_nodo and fl_riempimento. Thus "1,2,5,0,''" with "0,1" means
        // scheda 1, owner 2, spec 5, total 0, empty label, and the filled flag set.
        const QString inf = QStringLiteral("update nodi_inf_ab set (code_node,scheda,fk_propri,fk_spec_id,ebw_totale,label,fk_posa_nodo,"
                                           "fl_riempimento)=('N1',%1,%2) where code='I1'");
        // The scheda value selects the title layout, here 0 for a building. With neither address
        // nor number the title shows S.N.C. in their place.
        QTest::newRow("f1 building without address") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("0,0,0,0,''").arg("0,0")} << false << "N1 - S.N.C. - Ui: 0" << "";
        // In format 1 the splice text comes first, then a space, then the notes. With no splices
        // the space remains, hence the expected " vedi".
        QTest::newRow("f1 building with address and notes") << 1
            << QStringList{n.arg("'vedi','Via Roma','3'"), inf.arg("0,0,0,12,''").arg("0,0")} << false
            << "N1 - Via Roma 3 - Ui: 12" << " vedi";
        // Owner 2 and spec 5 are turned into text through their decode tables, and the set flag
        // adds "a riempimento" at the end.
        QTest::newRow("f1 manhole filled") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("1,2,5,0,''").arg("0,1"),
                           "insert into IDPROPRI(pkid,descr) values(2,'Enel')", "insert into IDSPEC_ID(pkid,descr) values(5,'P90')"}
            << false << "N1 - Enel - P90 a riempimento" << "";
        QTest::newRow("f1 cabinet") << 1 << QStringList{n.arg("null,null,null"), inf.arg("2,0,9,0,'CAB 4'").arg("0,0")}
            << false << "N1 - CAB 4 - N.D." << "";
        QTest::newRow("f1 delivery") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("3,2,0,0,''").arg("4,0"),
                           "insert into IDPROPRI(pkid,descr) values(2,'Enel')", "insert into IDPOSA_NODO(pkid,descr) values(4,'Palo')"}
            << false << "Delivery N1 - Palo - Enel" << "";
        QTest::newRow("f1 access point") << 1 << QStringList{n.arg("null,null,null"), inf.arg("4,0,0,0,''").arg("0,0")}
            << false << "AP N1 - N.D. - N.D." << "";
        QTest::newRow("f1 pop") << 1 << QStringList{n.arg("null,null,null"), inf.arg("5,0,0,0,''").arg("0,0")} << false
            << "POP N1" << "";
        // Without an infrastructure row the node is titled like a building with total 0. A house
        // number alone is enough to replace S.N.C.
        QTest::newRow("f1 no infrastructure row") << 1
            << QStringList{n.arg("'x',null,'9'"), "delete from nodi_inf_ab where code='I1'"} << false << "N1 - 9 - Ui: 0" << " x";
        QTest::newRow("f1 splices before the notes") << 1
            << QStringList{n.arg("'vedi',null,null"), inf.arg("5,0,0,0,''").arg("0,0"), "ROW nodi_rete_ab R1",
                           "update nodi_rete_ab set (code_node,source,scheda,fk_spec_id_splice)=('N1',1,1,4)",
                           "insert into idspec_id_splice(pkid,descr) values(4,'Giunto 48')"}
            << false << "POP N1" << "Giunto 48 vedi";
        // Scheda 8 matches none of the layouts above. The title stays empty, yet the text is still
        // written, because the body starts it as "unchanged" and expects "".
        QTest::newRow("f1 other sheet keeps the title") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("8,0,0,0,''").arg("0,0")} << false << "" << "";
        // Format 0 reads owner and category from nodi_inf. Owner 77 gets no decode row and shows
        // as N.D., and the notes have no leading space here.
        QTest::newRow("f0 owner without decode row") << 0
            << QStringList{n.arg("'nota',null,null"),
                           "update nodi_inf set code_node='N1',fk_proprietario=77,fk_categoria_nodo=3 where code='I1'",
                           "insert into idcategoria_nodo(pkid,descr) values(3,'Pozzetto')"}
            << false << "N1 - N.D. - Pozzetto" << "nota";
        const QString r = QStringLiteral("update tratte_ln set (notes,lunghezza_cm)=(%1,%2) where code='S1'");
        // The four values are scheda, owner, fk_ebw_tipo_p and fk_guy_type, in that order.
        const QString rinf = QStringLiteral("update tratte_inf_ab set (code_tratta,scheda,fk_propri,fk_ebw_tipo_p,fk_guy_type)=('S1',%1) "
                                            "where code='TI'");
        // Lengths are stored in centimetres: 123456 cm is 1234.56 m, shown as 1.23 km. Scheda 0
        // takes the last part of the title from fk_ebw_tipo_p.
        QTest::newRow("f1 route km") << 1
            << QStringList{r.arg("null").arg(123456), rinf.arg("0,0,3,0"), "insert into IDEBW_TIPO_P(pkid,descr) values(3,'Minitrincea')"}
            << true << "S1 (1.23 km) - N.D. - Minitrincea" << "";
        // 9950 cm is below a kilometre and is shown as 99.5 m. Scheda 1 takes the last part from
        // fk_guy_type, so type 6 is used although fk_ebw_tipo_p is also set to 3.
        QTest::newRow("f1 aerial route m") << 1
            << QStringList{r.arg("'n'").arg(9950), rinf.arg("1,0,3,6"), "insert into IDGUY_TYPE(pkid,descr) values(6,'Tirante')"}
            << true << "S1 (99.5 m) - N.D. - Tirante" << "n";
    }

    void nodeAndRouteTitles()
    {
        QFETCH(int, format);
        QFETCH(QStringList, setup);
        QFETCH(bool, route);
        QFETCH(QString, title);
        QFETCH(QString, text);
        WorkDbFixture f;
        QVERIFY(f.ok);
        setFormat(f, format);
        QVERIFY(f.addRow("nodi_pt", "N1") && f.addRow(format == 1 ? "nodi_inf_ab" : "nodi_inf", "I1")
                && f.addRow("tratte_ln", "S1") && f.addRow("tratte_inf_ab", "TI"));
        // Statements run in list order, after the base rows exist. An entry such as "ROW
        // nodi_rete_ab R1" is not SQL: its second word is the table and its third the code passed
        // to addRow.
        for (const QString& sql : setup) {
            if (sql.startsWith("ROW ")) // a row with every required column filled
                QVERIFY(f.addRow(sql.section(' ', 1, 1), sql.section(' ', 2, 2)));
            else
                QVERIFY2(f.exec({sql.toUtf8().constData()}), qPrintable(sql));
        }
        QString gotTitle;
        // Starts with a marker so that an expected empty text proves the call wrote to it.
        QString gotText = QStringLiteral("unchanged");
        if (route)
            f.model->mapGetDescriptionRoutes(f.model->getNttId(1, "S1"), gotTitle, gotText);
        else
            f.model->mapGetDescriptionNodes(f.model->getNttId(0, "N1"), gotTitle, gotText);
        QCOMPARE(gotTitle, title);
        QCOMPARE(gotText, text);

        // A missing row leaves both outputs as they came.
        QString t = QStringLiteral("a");
        QString x = QStringLiteral("b");
        f.model->mapGetDescriptionNodes(999, t, x);
        f.model->mapGetDescriptionRoutes(999, t, x);
        QCOMPARE(t + x, QStringLiteral("ab"));
    }

    void photoAndBackgroundTitles()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        setFormat(f, 1);
        for (const char* code : {"P1", "P2", "P3"})
            QVERIFY(f.addRow("node_photos", code));
        QVERIFY(f.addRow("segment_photos", "P4") && f.addRow("grafo", "G1") && f.addRow("civici", "C1") && f.addRow("cno", "K1"));
        // The updates without a where clause touch every row of their table, so P1, P2 and P3 all
        // belong to N1 and give the count of 3.
        QVERIFY(f.exec({"update node_photos set code_node='N1'", "update node_photos set source=3 where code='P2'",
                        "update segment_photos set code_segment='S1'", "update grafo set notes=null,stato='2'",
                        "update civici set notes='n',ebw_indiri='Via Po',address_nu='4'", "update cno set notes=null"}));
        auto id = [&](const char* table, const char* code) {
            return f.dump(QStringLiteral("select pkid from %1 where code='%2'").arg(table, code)).toInt();
        };
        QString title;
        QString text = QStringLiteral("old");
        f.model->mapGetDescriptionPhotoNodes(id("node_photos", "P1"), title, text);
        QCOMPARE(title, QStringLiteral("Nodo: N1 (3 foto)")); // the deleted row counts too
        QVERIFY(text.isEmpty());
        f.model->mapGetDescriptionPhotoRoutes(id("segment_photos", "P4"), title, text);
        QCOMPARE(title, QStringLiteral("Tratta: S1 (1 foto)"));
        // Null notes are left out together with their separator: G1 goes straight to its state,
        // and K1 shows only its code.
        const QList<std::tuple<const char*, const char*, QString>> cases = {
            {"grafo", "G1", "G1 - 2"}, {"civici", "C1", "C1 - n - Via Po, 4"}, {"cno", "K1", "K1"}};
        for (const auto& [table, code, expected] : cases) {
            // Cleared on each pass so that a title left by the previous table cannot satisfy the
            // comparison.
            title.clear();
            f.model->mapGetDescriptionAdditionalLayer(QLatin1String(table), id(table, code), title, text);
            QCOMPARE(title, expected);
        }
        // A table outside the background list never reaches the SQL text.
        title = QStringLiteral("kept");
        // Must be registered before the call that logs it; Qt Test also fails the test if the
        // message never arrives.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("refused: not a background table"));
        f.model->mapGetDescriptionAdditionalLayer(QStringLiteral("nodi_pt"), id("cno", "K1"), title, text);
        QCOMPARE(title, QStringLiteral("kept"));
    }

    void initialCentreOrder()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        // Held by reference, so the inserts below reach the index that the model itself reads.
        NttSpatialIndex& index = f.model->spatialIndex();
        // With an empty index the model falls back to this fixed point.
        QCOMPARE(f.model->getInitialCenter(), QPointF(1475303.0, 5183527.0));
        // Envelope takes x1, x2, y1, y2, so this box spans x 100 to 200 and y 300 to 500, with its
        // centre at (150, 400).
        index.insert(NttSpatialIndex::TratteLn, 1, geos::geom::Envelope(100, 200, 300, 500));
        QCOMPARE(f.model->getInitialCenter(), QPointF(150, 400));
        // A node takes precedence over the route already in the index. Equal bounds make the box a
        // single point, (10, 20).
        index.insert(NttSpatialIndex::NodiPt, 2, geos::geom::Envelope(10, 10, 20, 20));
        QCOMPARE(f.model->getInitialCenter(), QPointF(10, 20));
    }

    void photoThemeStyles()
    {
        PhotoThemeStyles styles;
        // Before fill() there are no styles, so even a key that is valid later gives null.
        QVERIFY(!styles.style(0, false));
        styles.fill(1, 0);
        QCOMPARE(styles.themeFieldNodes, 1);
        QCOMPARE(styles.themeFieldRoutes, 0);
        QCOMPARE(styles.unselected.value(1).name, QStringLiteral("FOTO Direzionale"));
        QCOMPARE(styles.style(0, false)->point_size_vertexes, 8);
        QCOMPARE(styles.style(0, true)->pen_vertexes.color(), QColor(Qt::red));
        QCOMPARE(styles.style(1, true)->brush_arrow.color(), QColor(Qt::darkYellow));
        QVERIFY(!styles.style(2, false)); // the layer's own style
    }
};

// The moc file is included after the class because a Q_OBJECT class defined in a .cpp needs its
// meta-object code in the same source.
KV_TEST_GUILESS_MAIN(TestMapNotes)
#include "tst_mapnotes.moc"
