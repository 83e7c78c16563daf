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
    static void setFormat(WorkDbFixture& f, int format)
    {
        QVERIFY(f.model->newProject(800 + format, QStringLiteral("N%1").arg(format), QStringLiteral("notes"),
                                    QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), format, QString()));
    }

private slots:
    void nodeAndRouteTitles_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<bool>("route");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString n = QStringLiteral("insert into nodi_pt(pkid,code,source,created,notes,indirizzo,civico) values(7,'N1',1,1,%1)");
        const QString inf = QStringLiteral("insert into nodi_inf_ab(code,code_node,source,created,scheda,fk_propri,fk_spec_id,"
                                           "ebw_totale,label,fk_posa_nodo,fl_riempimento) values('I1','N1',1,1,%1)");
        QTest::newRow("f1 building without address") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("0,null,null,null,null,null,0")} << false
            << "N1 - S.N.C. - Ui: 0" << "";
        QTest::newRow("f1 building with address and notes") << 1
            << QStringList{n.arg("'vedi','Via Roma','3'"), inf.arg("0,null,null,12,null,null,0")} << false
            << "N1 - Via Roma 3 - Ui: 12" << " vedi";
        QTest::newRow("f1 manhole filled") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("1,2,5,null,null,null,1"),
                           "insert into IDPROPRI(pkid,descr) values(2,'Enel')", "insert into IDSPEC_ID(pkid,descr) values(5,'P90')"}
            << false << "N1 - Enel - P90 a riempimento" << "";
        QTest::newRow("f1 cabinet") << 1 << QStringList{n.arg("null,null,null"), inf.arg("2,null,9,null,'CAB 4',null,0")}
            << false << "N1 - CAB 4 - N.D." << "";
        QTest::newRow("f1 delivery") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("3,2,null,null,null,4,0"),
                           "insert into IDPROPRI(pkid,descr) values(2,'Enel')", "insert into IDPOSA_NODO(pkid,descr) values(4,'Palo')"}
            << false << "Delivery N1 - Palo - Enel" << "";
        QTest::newRow("f1 access point") << 1 << QStringList{n.arg("null,null,null"), inf.arg("4,null,null,null,null,null,0")}
            << false << "AP N1 - N.D. - N.D." << "";
        QTest::newRow("f1 pop") << 1 << QStringList{n.arg("null,null,null"), inf.arg("5,null,null,null,null,null,0")} << false
            << "POP N1" << "";
        QTest::newRow("f1 no infrastructure row") << 1 << QStringList{n.arg("'x',null,'9'")} << false << "N1 - 9 - Ui: 0"
            << " x";
        QTest::newRow("f1 other sheet keeps the title") << 1
            << QStringList{n.arg("null,null,null"), inf.arg("8,null,null,null,null,null,0")} << false << "" << "";
        QTest::newRow("f0 owner without decode row") << 0
            << QStringList{n.arg("'nota',null,null"),
                           "insert into nodi_inf(code,code_node,source,created,fk_proprietario,fk_categoria_nodo) values('I1','N1',1,1,77,3)",
                           "insert into idcategoria_nodo(pkid,descr) values(3,'Pozzetto')"}
            << false << "N1 - N.D. - Pozzetto" << "nota";
        const QString r = QStringLiteral("insert into tratte_ln(pkid,code,source,created,notes,lunghezza_cm) values(9,'S1',1,1,%1)");
        const QString rinf = QStringLiteral("insert into tratte_inf_ab(code,code_tratta,source,created,scheda,fk_propri,"
                                            "fk_ebw_tipo_p,fk_guy_type) values('TI','S1',1,1,%1)");
        QTest::newRow("f1 route km") << 1
            << QStringList{r.arg("null,123456"), rinf.arg("0,null,3,null"), "insert into IDEBW_TIPO_P(pkid,descr) values(3,'Minitrincea')"}
            << true << "S1 (1.23 km) - N.D. - Minitrincea" << "";
        QTest::newRow("f1 aerial route m") << 1
            << QStringList{r.arg("'n',9950"), rinf.arg("1,null,3,6"), "insert into IDGUY_TYPE(pkid,descr) values(6,'Tirante')"}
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
        for (const QString& sql : setup)
            QVERIFY2(f.exec({sql.toUtf8().constData()}), qPrintable(sql));
        QString gotTitle;
        QString gotText = QStringLiteral("unchanged");
        if (route)
            f.model->mapGetDescriptionRoutes(9, gotTitle, gotText);
        else
            f.model->mapGetDescriptionNodes(7, gotTitle, gotText);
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
        QVERIFY(f.exec({"insert into node_photos(pkid,code,code_node,source,created) values(1,'P1','N1',1,1)",
                        "insert into node_photos(pkid,code,code_node,source,created) values(2,'P2','N1',3,1)",
                        "insert into node_photos(pkid,code,code_node,source,created) values(3,'P3','N1',1,1)",
                        "insert into segment_photos(pkid,code,code_segment,source,created) values(4,'P4','S1',1,1)",
                        "insert into grafo(pkid,code,notes,stato) values(5,'G1',null,'2')",
                        "insert into civici(pkid,code,notes,ebw_indiri,address_nu) values(6,'C1','n','Via Po','4')",
                        "insert into cno(pkid,code,notes) values(7,'K1',null)"}));
        QString title;
        QString text = QStringLiteral("old");
        f.model->mapGetDescriptionPhotoNodes(1, title, text);
        QCOMPARE(title, QStringLiteral("Nodo: N1 (3 foto)")); // the deleted row counts too
        QVERIFY(text.isEmpty());
        f.model->mapGetDescriptionPhotoRoutes(4, title, text);
        QCOMPARE(title, QStringLiteral("Tratta: S1 (1 foto)"));
        const QList<std::pair<QString, QString>> cases = {{"grafo", "G1 - 2"}, {"civici", "C1 - n - Via Po, 4"},
                                                         {"cno", "K1"}};
        for (int i = 0; i < cases.size(); ++i) {
            title.clear();
            f.model->mapGetDescriptionAdditionalLayer(cases.at(i).first, 5 + i, title, text);
            QCOMPARE(title, cases.at(i).second);
        }
        // A table outside the background list never reaches the SQL text.
        title = QStringLiteral("kept");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("refused: not a background table"));
        f.model->mapGetDescriptionAdditionalLayer(QStringLiteral("nodi_pt"), 7, title, text);
        QCOMPARE(title, QStringLiteral("kept"));
    }

    void initialCentreOrder()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        NttSpatialIndex& index = f.model->spatialIndex();
        QCOMPARE(f.model->getInitialCenter(), QPointF(1475303.0, 5183527.0));
        index.insert(NttSpatialIndex::TratteLn, 1, geos::geom::Envelope(100, 200, 300, 500));
        QCOMPARE(f.model->getInitialCenter(), QPointF(150, 400));
        index.insert(NttSpatialIndex::NodiPt, 2, geos::geom::Envelope(10, 10, 20, 20));
        QCOMPARE(f.model->getInitialCenter(), QPointF(10, 20));
    }

    void photoThemeStyles()
    {
        PhotoThemeStyles styles;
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

KV_TEST_GUILESS_MAIN(TestMapNotes)
#include "tst_mapnotes.moc"
