// Map themes: legend rows, labels, permit states and work zones.
#include <QtTest>
#include "kvtestmain.h"

#include "netmapfixture.h"
#include "networkstylecache.h"

namespace {

// Puts one nodi_pt row whose point and bounding box coincide at (100 + pkid, 100), so nodes with
// different pkids never overlap: pkid 3 lies at x 103. The keys set here replace the same keys in
// the caller's map, so values serves for further columns such as cache_num_giunti.
bool themedNode(WorkDbFixture& f, int pkid, const QString& code, QVariantMap values = {})
{
    values.insert(QStringLiteral("pkid"), pkid);
    values.insert(QStringLiteral("geom"), pointWkb(*f.model, 100 + pkid, 100));
    values.insert(QStringLiteral("xmin"), 100 + pkid);
    values.insert(QStringLiteral("ymin"), 100);
    values.insert(QStringLiteral("xmax"), 100 + pkid);
    values.insert(QStringLiteral("ymax"), 100);
    values.insert(QStringLiteral("source"), 0);
    return putRow(f, QStringLiteral("nodi_pt"), code, values);
}

// Loads the node source under the theme and paints its styles, as the map does.
bool loadAndPaint(WorkDbFixture& f, NetworkStyleCache& styles, int theme)
{
    MapSourceFixture s(*f.model, false, theme);
    auto context = openContext(*f.model);
    QString error;
    if (!f.model->loadNodes(context.get(), &s.source, kAll, error)) {
        // The reason goes to the test output, because the caller's QVERIFY shows only that the
        // function gave false.
        qWarning() << error;
        return false;
    }
    // Only the feature's id is used, to look up its theme and subtheme. The style that getStyle
    // returns is dropped: the call is made for its effect on the cache passed in by the caller.
    for (const auto& [id, feature] : s.source.getFeatures())
        styles.getStyle(0, theme, s.field(id, "theme").toInt(), s.field(id, "subtheme").toInt());
    return true;
}

// Flattens each legend row to "id file label" in list order, so one comparison checks content and
// order together. The folder is cut from src, which keeps the expected texts independent of where
// the test home lies.
QStringList rows(const QVariantList& legend)
{
    QStringList out;
    for (const QVariant& row : legend) {
        const QVariantMap m = row.toMap();
        // The file name and the label go in through one two-argument arg() call, so a percent sign
        // with a digit inside the first is not taken for the marker of the second.
        out << QStringLiteral("%1 %2 %3").arg(m.value("id").toInt()).arg(QFileInfo(m.value("src").toString()).fileName(),
                                                                          m.value("descr").toString());
    }
    return out;
}

} // namespace

// Each test builds its own network in a fresh WorkDbFixture and asks the model for labels, legends
// or loaded features; labelTables alone needs no database. The usual order is to put the rows,
// refresh the spatial index, precalculate where the theme needs it, and load the nodes last.
class TestThemes : public QObject
{
    Q_OBJECT

private slots:
    // Legend images go below this process's private test home.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every test function and every data row. A legend row is listed only when its
    // image exists, so an image left by an earlier test could bring back a row that should be
    // absent.
    void init() { QDir(NetworkStyleCache::legendFolder()).removeRecursively(); }

    void labelTables_data()
    {
        // routes chooses between the route and the node function; format, kind and value are
        // passed on in that order. The rows pair equal values across tables: 13 reads differently
        // for routes under formats 0 and 1, and as a node under format 1 it has no entry and falls
        // back to "Altro".
        QTest::addColumn<bool>("routes");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("route 13, format 0") << true << 0 << 0 << 13 << "IMARVESTA aerea";
        QTest::newRow("route 13, format 1") << true << 1 << 0 << 13 << "Enel Area";
        QTest::newRow("route 20") << true << 0 << 0 << 20 << "Altro";
        QTest::newRow("node 13, format 1") << false << 1 << 0 << 13 << "Altro";
        QTest::newRow("node 6, format 1") << false << 1 << 0 << 6 << "POP";
        QTest::newRow("node 2 unlisted") << false << 0 << 0 << 2 << "Altro";
        QTest::newRow("modified") << false << 1 << 1 << 2 << "Da salvare";
        QTest::newRow("inspection") << true << 0 << 3 << 3 << "Anomalie";
        QTest::newRow("permits") << true << 1 << 4 << 4 << "Non richiesto";
        QTest::newRow("variants 3") << false << 0 << 6 << 3 << "Non necessario";
        // Within one kind the fallback still applies: kind 6 knows value 3 but not value 1.
        QTest::newRow("variants 1") << false << 0 << 6 << 1 << "Altro";
    }
    void labelTables()
    {
        QFETCH(bool, routes);
        QFETCH(int, format);
        QFETCH(int, kind);
        QFETCH(int, value);
        QFETCH(QString, label);
        QCOMPARE(routes ? EdiModel::themeLabelTratte(format, kind, value) : EdiModel::themeLabelNodi(format, kind, value),
                 label);
    }

    // Owner and network-item suffixes, the file of each row, and an index consumed by a
    // row whose image is missing.
    void typeLegendOfLoadedNodes()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 1));
        // M1 and M2 share fk_spec_id 5 and so the same base label. The two giunti and fk_propri 2
        // of M1 add both suffixes and lead to another image file, while M2 has neither suffix.
        QVERIFY(themedNode(f, 1, "M1", vals({{"cache_num_giunti", 2}})));
        QVERIFY(themedNode(f, 2, "M2"));
        QVERIFY(themedNode(f, 3, "M3"));
        QVERIFY(putRow(f, "nodi_inf_ab", "I1", vals({{"code_node", "M1"}, {"scheda", 1}, {"fk_spec_id", 5}, {"fk_propri", 2}})));
        QVERIFY(putRow(f, "nodi_inf_ab", "I2", vals({{"code_node", "M2"}, {"scheda", 1}, {"fk_spec_id", 5}, {"fk_propri", 1}})));
        // Without a spec, this node gives the "POP" row, the first of the legend.
        QVERIFY(putRow(f, "nodi_inf_ab", "I3", vals({{"code_node", "M3"}, {"scheda", 5}})));
        f.model->refreshSpatialIndex();
        NetworkStyleCache styles;
        styles.setFormat(1);
        QVERIFY(loadAndPaint(f, styles, 0));
        QCOMPARE(rows(f.model->getTheme(0, 0)),
                 (QStringList{"0 60.png POP", "1 0_0_1063_0.png Pozzetto 90x70", "2 0_0_3063_8.png Pozzetto 90x70 - Giunto - TIM"}));

        QVERIFY(QFile::remove(NetworkStyleCache::legendFolder() + "/60.png"));
        // No new load happens in between, so the image is looked for at each getTheme call. The
        // two remaining rows keep ids 1 and 2 instead of moving up to 0 and 1.
        QCOMPARE(rows(f.model->getTheme(0, 0)),
                 (QStringList{"1 0_0_1063_0.png Pozzetto 90x70", "2 0_0_3063_8.png Pozzetto 90x70 - Giunto - TIM"}));
        QVERIFY(f.model->getTheme(1, 0).isEmpty()); // no route loaded yet
        QVERIFY(f.model->getTheme(2, 0).isEmpty());
        // A theme number without a legend gives an empty list, not an error.
        QVERIFY(f.model->getTheme(0, 9).isEmpty());

        // The progress theme takes its labels from the decode tables.
        QVERIFY(f.exec({"insert or replace into IDAVANZA(pkid,descr) values(0,'Da fare')",
                        "insert or replace into IDCANTIERE(pkid,descr) values(4,'Cantiere 4')",
                        "update nodi_inf_ab set fk_cantiere=4"}));
        QVERIFY(loadAndPaint(f, styles, 2));
        // All three nodes fall into one row: the update gives each fk_cantiere 4 and none has a
        // progress value, which reads as 0. The label joins the two decode texts, for 0 and for 4.
        QCOMPARE(rows(f.model->getTheme(0, 2)), QStringList{"0 20004.png Da fare - Cantiere 4"});
    }

    void workZonesInTextOrder()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(setFormat(f, 1));
        // Inserted in an order that is neither textual nor numeric. As text, "Z10" sorts before
        // "Z2" because '1' is less than '2', then comes "Z7"; a numeric sort would put Z2 first.
        const char* zones[][2] = {{"Z2", "M1"}, {"Z10", "M2"}, {"Z7", "M3"}};
        int pkid = 1;
        for (const auto& [zone, code] : zones) {
            QVERIFY(themedNode(f, pkid++, code));
            QVERIFY(putRow(f, "nodi_inf_ab", QStringLiteral("I") + code, vals({{"code_node", code}, {"scheda", 1}})));
            QVERIFY(putRow(f, "ntt_gr_master", zone, vals({{"gr_type", 1}, {"titolo", QStringLiteral("Zona ") + zone}})));
            QVERIFY(putRow(f, "ntt_gr_nodi", QStringLiteral("G") + code, vals({{"code_gr_master", zone}, {"code_ntt", code}})));
        }
        f.model->refreshSpatialIndex();
        NetworkStyleCache styles;
        QVERIFY(loadAndPaint(f, styles, 8));
        QVERIFY(f.exec({"delete from ntt_gr_master where code='Z7'"})); // its title is gone: not listed
        const QStringList listed = rows(f.model->getTheme(0, 8));
        QCOMPARE(listed.size(), 2);
        // Only the id at the start and the title at the end are fixed; the image name between them
        // is left open.
        QVERIFY2(listed[0].startsWith("0 ") && listed[0].endsWith("Zona Z10"), qPrintable(listed.join('|')));
        QVERIFY2(listed[1].startsWith("1 ") && listed[1].endsWith("Zona Z2"), qPrintable(listed.join('|')));

        // After a theme change the zones are numbered afresh.
        f.model->resetThemeCache();
        // Z10 is the only zone asked for since the reset and gets slot 1, whereas the legend ids
        // above begin at 0.
        QCOMPARE(f.model->getWorkSiteColorSlot(QStringLiteral("Z10")), 1);
    }

    void permitStates_data()
    {
        QTest::addColumn<QVariantList>("permits"); // (fl_ottenuto, dt_richiesta) pairs
        QTest::addColumn<int>("state");
        const QVariant none;
        QTest::newRow("obtained") << QVariantList{1, none} << 2;
        QTest::newRow("denied without date") << QVariantList{2, none} << 3;
        QTest::newRow("denied with date") << QVariantList{2, "2024-01-01"} << 3;
        QTest::newRow("requested") << QVariantList{0, "2024-01-01"} << 1;
        // A value below zero counts as denied, like 2, and the date does not turn it into a
        // request.
        QTest::newRow("negative with date") << QVariantList{-1, "2024-01-01"} << 3;
        QTest::newRow("not requested") << QVariantList{0, ""} << 4;
        QTest::newRow("obtained and requested") << QVariantList{1, none, 0, "2024-01-01"} << 1;
        // Several permits on one object reduce to a single state. Not requested (4) wins wherever
        // it stands in the list, as the next two rows also show, and requested (1) wins over
        // obtained (2) in the row above.
        QTest::newRow("requested and not requested") << QVariantList{0, "2024-01-01", 1, none, 0, none} << 4;
        QTest::newRow("denied then not requested") << QVariantList{2, none, 0, none} << 4;
        QTest::newRow("not requested then obtained") << QVariantList{0, none, 1, none} << 4;
    }
    void permitStates()
    {
        QFETCH(QVariantList, permits);
        QFETCH(int, state);
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(themedNode(f, 1, "N1"));
        QVERIFY(themedNode(f, 2, "N2")); // in a group whose permit is not required
        QVERIFY(putRow(f, "ntt_gr_master", "GX", {}));
        QVERIFY(putRow(f, "ntt_gr_nodi", "GXN2", vals({{"code_gr_master", "GX"}, {"code_ntt", "N2"}})));
        QVERIFY(putRow(f, "ntt_gr_permesso", "PX", vals({{"code_gr_master", "GX"}, {"fl_necessari", 0}, {"fl_ottenuto", 0}})));
        // The list is flat, two entries to a permit, so i takes 0, 2, 4 and the groups are named
        // G0, G2, G4. Each permit sits in a group of its own, and N1 belongs to all of them.
        for (int i = 0; i < permits.size(); i += 2) {
            const QString group = QStringLiteral("G%1").arg(i);
            QVERIFY(putRow(f, "ntt_gr_master", group, {}));
            QVERIFY(putRow(f, "ntt_gr_nodi", group + "N1", vals({{"code_gr_master", group}, {"code_ntt", "N1"}})));
            QVERIFY(putRow(f, "ntt_gr_permesso", group + "P", vals({{"code_gr_master", group}, {"fl_necessari", 1},
                                                                   {"fl_ottenuto", permits[i]}, {"dt_richiesta", permits[i + 1]}})));
        }
        f.model->refreshSpatialIndex();
        // Must come after the permits are stored and before the nodes are loaded. The states are
        // worked out under theme number 4, while the source below is loaded under 5.
        f.model->precalcTheme(0, 4);
        MapSourceFixture s(*f.model, false, 5);
        auto context = openContext(*f.model);
        QString error;
        QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}})));
        // N2 gets a record just like N1, so its absence from the result is due to its permit and
        // not to missing data.
        QVERIFY(putRow(f, "nodi_inf", "I2", vals({{"code_node", "N2"}})));
        QVERIFY2(f.model->loadNodes(context.get(), &s.source, kAll, error), qPrintable(error));
        QCOMPARE(s.source.countFeatures(), 1); // theme 5: only objects with a required permit
        QCOMPARE(s.field(1, "theme").toInt(), state);
    }

    // The variant themes mark only what differs from the original copies: nothing here.
    void variantThemesWithoutChanges()
    {
        WorkDbFixture f;
        QVERIFY(f.ok);
        QVERIFY(themedNode(f, 1, "N1"));
        // Seeds a mark on node 1 that precalcTheme(0, 6) has to clear, since N1 does not differ
        // from its original. A mark that survived could let N1 through the load below, where no
        // feature is expected.
        f.model->setPrecalcTheme(0, {{1, 3}});
        f.model->precalcTheme(0, 6);
        f.model->setPrecalcTheme(1, {});
        f.model->precalcTheme(0, 3); // other themes leave the map alone
        MapSourceFixture s(*f.model, false, 5);
        QVERIFY(putRow(f, "nodi_inf", "I1", vals({{"code_node", "N1"}})));
        f.model->refreshSpatialIndex();
        auto context = openContext(*f.model);
        QString error;
        QVERIFY(f.model->loadNodes(context.get(), &s.source, kAll, error));
        QCOMPARE(s.source.countFeatures(), 0);
    }
};

KV_TEST_MAIN(TestThemes)
#include "tst_themes.moc"
