// New network records: codes by table prefix, constant columns, follow-ups, links that are
// never doubled, route infrastructure and lengths, form value rules.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include "lifecyclefixture.h"

#include <proj.h>

#include <cmath>

#include <geos/geom/CoordinateArraySequence.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/io/WKBWriter.h>

#include <sstream>

namespace {

// A route line in map units, as WKB.
QByteArray lineWkb(EdiModel& model, const std::vector<std::pair<double, double>>& points)
{
    // GEOS throws for a line of exactly one point, so callers pass none or at least two. The pairs
    // are map x and y in the order given, with no conversion.
    auto seq = std::make_unique<geos::geom::CoordinateArraySequence>();
    for (const auto& [x, y] : points)
        seq->add(geos::geom::Coordinate(x, y));
    // The sequence is moved into the line, which owns it from here on; seq is empty afterwards and
    // must not be read again.
    auto line = model.geometryFactory()->createLineString(std::move(seq));
    std::ostringstream out;
    geos::io::WKBWriter().write(*line, out);
    // WKB is binary and holds zero bytes, so the size is passed along with the pointer. Built from
    // the pointer alone, the array would end at the first zero byte.
    const std::string bytes = out.str();
    return QByteArray(bytes.data(), int(bytes.size()));
}

// The length in centimetres measured with PROJ directly (not through the model's cache).
int utmLengthCm(const std::vector<std::pair<double, double>>& points)
{
    // A context of its own keeps this measurement apart from any PROJ state the model holds, so an
    // error in the model's transformation cannot show up on both sides of the comparison.
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:3857", "EPSG:32632", nullptr);
    // Normalizing fixes the axis order to x, y (easting, northing) whatever the two systems
    // declare. It returns a new object and leaves the first one alive, which is why both are
    // destroyed below.
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    double length = 0;
    PJ_COORD prev{};
    for (size_t i = 0; i < points.size(); ++i) {
        const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(points[i].first, points[i].second, 0, 0));
        // The first point has no predecessor, so prev is first read at the second point. An empty
        // list or a single point therefore measures 0.
        if (i > 0)
            length += std::hypot(c.xy.x - prev.xy.x, c.xy.y - prev.xy.y);
        prev = c;
    }
    // Both transformations belong to the context, so they are released before it.
    proj_destroy(pj);
    proj_destroy(raw);
    proj_context_destroy(ctx);
    // Metres become whole centimetres, with halves rounded up: 123.456 m gives 12345.6 + 0.5 =
    // 12346.1, hence 12346. The model must round the same way, because the test compares for
    // equality, without a tolerance.
    return int(std::floor(length * 100 + 0.5));
}

// Adds a route as the server would have delivered it: created is 0 and id_master is set. The
// geometry may be a null array, which leaves the route without a line. Going through SQL keeps the
// model's own creation rules and follow-ups out of the setup.
bool addRoute(LifecycleFixture& f, const QString& code, const QByteArray& wkb, int source = 0)
{
    QSqlQuery q(f.db());
    q.prepare("insert into tratte_ln(code,geom,source,created,id_master) values(?,?,?,0,5)");
    q.addBindValue(code);
    q.addBindValue(wkb);
    q.addBindValue(source);
    return q.exec();
}

} // namespace

// Tests that need a database build their own LifecycleFixture, so numbering starts again at 1 and
// codes such as T1_E1 can be written out literally. In the rows checked here, source 0 is a server
// row as received, 1 a row made here, 2 a server row changed since and 3 a row marked as deleted.
// The prefix and form value tests call static functions and need no fixture.
class TestRecordCreation : public QObject
{
    Q_OBJECT
private slots:
    void creatorWritesPrefixConstantsAndQueues_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("creator");
        QTest::addColumn<QString>("check"); // select over the new row
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("reloads"); // mapNeedRelead signals
        // These five columns are what the creators have in common: a new row shows its code, then
        // source 1, created 1, no id_master (printed as ~) and a local date that is set. A query
        // appends its own columns after them, so "T1_A1|1|1|~|1|NX" ends with the node code.
        const QString h = "code,source,created,ifnull(id_master,'~'),dt_local is not null";
        // Both formats expect the same codes and values. What differs is where some rows live: the
        // infrastructure parent of a duct placing is in tratte_inf for format 0 and in
        // tratte_inf_ab for format 1.
        for (int format : {0, 1}) {
            const QByteArray f = QByteArray::number(format);
            // The node is created at 10.5, 20.25 and its box is widened to whole units: 10 to 11
            // and 20 to 21. The last 1 says that a geometry was stored.
            QTest::newRow("node " + f) << format << "node"
                                       << "select " + h + ",xmin,ymin,xmax,ymax,length(geom)>0 from nodi_pt"
                                       << "T1_N1|1|1|~|1|10|20|11|21|1" << 1;
            QTest::newRow("network item " + f) << format << "rete" << "select " + h + ",fk_funzione,code_node from nodi_rete"
                                               << "T1_B1|1|1|~|1|21|NX" << 0;
            QTest::newRow("bay " + f) << format << "reteab" << "select " + h + ",numero,code_node,scheda from nodi_rete_ab"
                                      << "T1_B1|1|1|~|1|1|NX|1" << 1;
            // This creator returns the pkid instead of the code, so the test compares its answer
            // with the pkid of the single row and takes the code from the query.
            QTest::newRow("node item " + f) << format << "items"
                                            << "select " + h + ",code_node,fk_nodo_item,num_items from nodi_items"
                                            << "T1_I1|1|1|~|1|NX|0|1" << 1;
            QTest::newRow("sheath passage " + f) << format << "nodosheath"
                                                 << "select " + h + ",code_node,code_sheath from nodi_sheath"
                                                 << "T1_S1|1|1|~|1|NX|CX" << 1;
            QTest::newRow("cable " + f) << format << "collcavo" << "select " + h + " from collcavo" << "T1_E1|1|1|~|1" << 0;
            QTest::newRow("sheath " + f) << format << "sheath" << "select " + h + " from sheath" << "T1_C1|1|1|~|1" << 0;
            QTest::newRow("cable laying " + f) << format << "trattecavo"
                                               << "select " + h + ",code_tubo,code_collcavo from tratte_cavo"
                                               << "T1_F1|1|1|~|1|TX|EX" << 1;
            QTest::newRow("sheath link " + f) << format << "trattesheath"
                                              << "select " + h + ",code_tratta,code_sheath from tratte_sheath"
                                              << "T1_S1|1|1|~|1|RX|CX" << 1;
            QTest::newRow("duct " + f) << format << "tubi" << "select " + h + " from tratte_tubi" << "T1_C1|1|1|~|1" << 0;
            QTest::newRow("duct placing " + f) << format << "tubiintratte"
                                               << "select " + h + ",code_tratta_inf,code_tubo from tubi_in_tratte"
                                               << "T1_D1|1|1|~|1|IX|TX" << 0;
            QTest::newRow("as-built duct " + f) << format << "tubiab"
                                                << "select " + h + ",code_tratta,fk_spec_tubo from tratte_tubi_ab"
                                                << "T1_T1|1|1|~|1|RX|1" << 1;
            QTest::newRow("node infrastructure " + f) << format << "nodiinf"
                                                      << "select " + h + ",code_node from nodi_inf" << "T1_A1|1|1|~|1|NX"
                                                      << 0;
            QTest::newRow("node infrastructure ab " + f) << format << "nodiinfab"
                                                         << "select " + h + ",code_node,scheda from nodi_inf_ab"
                                                         << "T1_A1|1|1|~|1|NX|1" << 0;
            // Made to be filled by its caller: refresh and reload are the caller's.
            QTest::newRow("node item to fill " + f) << format << "items_fill" << "select code from nodi_items"
                                                    << "T1_I1" << 0;
        }
    }

    void creatorWritesPrefixConstantsAndQueues()
    {
        QFETCH(int, format);
        QFETCH(QString, creator);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        QFETCH(int, reloads);
        LifecycleFixture f(format);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // The live parents the links and children are made for.
        const QHash<QString, QStringList> parents{
            {"rete", {"nodi_pt:NX"}},     {"reteab", {"nodi_pt:NX"}},       {"items", {"nodi_pt:NX"}},
            {"items_fill", {"nodi_pt:NX"}}, {"nodosheath", {"nodi_pt:NX", "sheath:CX"}},
            {"trattecavo", {"tratte_tubi:TX", "collcavo:EX"}}, {"trattesheath", {"tratte_ln:RX", "sheath:CX"}},
            {"tubiintratte", {QString(format == 1 ? "tratte_inf_ab" : "tratte_inf") + ":IX", "tratte_tubi:TX"}},
            {"tubiab", {"tratte_ln:RX"}}};
        // A creator without an entry gets an empty list from value(), so nothing is inserted for
        // it. Parent codes such as NX do not have the T1_ form, so they take no number from the
        // sequence of the new rows.
        for (const QString& parent : parents.value(creator)) {
            const QStringList p = parent.split(':');
            // Infrastructure rows also need the route they belong to, so the column and its value
            // are added to the statement together; for the other parents both additions are empty
            // strings.
            const bool inf = p[0].startsWith("tratte_inf");
            QVERIFY(f.exec(QString("insert into %1(code,source,created,id_master%2) values('%3',0,0,5%4)")
                               .arg(p[0], inf ? ",code_tratta" : "", p[1], inf ? ",'RX'" : "")));
        }
        // The spy and the subscription below have to exist before the creator runs, since a signal
        // or notice sent earlier would not be counted.
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        const auto layers = m.reloadNotice().subscribe();
        // Starting from false means that a creator name matching no branch fails at the check
        // below instead of passing without having run anything.
        bool done = false;
        if (creator == "node")
            done = m.createNode(10.5, 20.25, true) == "T1_N1";
        else if (creator == "rete")
            done = m.createNodiReteItem("NX") == "T1_B1";
        else if (creator == "reteab")
            done = m.createNodiReteAb("NX", 1) == "T1_B1";
        else if (creator == "items")
            done = m.createNodiItems("NX", false) == f.count("select pkid from nodi_items");
        else if (creator == "items_fill")
            done = m.createNodiItems("NX", true) > 0;
        else if (creator == "nodosheath")
            done = m.addNodoSheath("CX", "NX");
        else if (creator == "collcavo")
            done = m.createCollCavo() == "T1_E1";
        else if (creator == "sheath")
            done = m.createSheath() == "T1_C1";
        else if (creator == "trattecavo")
            done = m.createTratteCavo("TX", "EX") == "T1_F1";
        else if (creator == "trattesheath")
            done = m.createTratteSheath("RX", "CX");
        else if (creator == "tubi")
            done = m.createTratteTubi() == "T1_C1";
        else if (creator == "tubiintratte")
            done = m.createTubiInTratte("IX", "TX") == "T1_D1";
        else if (creator == "tubiab")
            done = m.createTratteTubiAb("RX", false) == f.count("select pkid from tratte_tubi_ab");
        else if (creator == "nodiinf" || creator == "nodiinfab") {
            // These two are called on the records object directly, so the lock is taken here and
            // held until the branch ends.
            DbLocker locker(&m);
            done = creator == "nodiinf" ? m.records().createNodiInfRecord("NX") : m.records().createNodiInfAbRecord("NX");
        }
        // Some creators answer with a code, some with a pkid and some with true, so each branch
        // has already reduced its answer to one flag.
        QVERIFY(done);
        QCOMPARE(f.dump(check), expected);
        // Follow-ups ran at once: nothing is left queued.
        for (int q = 0; q < CacheHolder::queueCount; ++q)
            QVERIFY2(m.cacheHolder().pending(q).isEmpty(), qPrintable(QString::number(q)));
        // The count must match exactly, so both a missing map reload and a superfluous one fail.
        // The row "node item to fill" expects 0 where the plain node item expects 1.
        QCOMPARE(reload.count(), reloads);
        // A node must also be findable on the map: searching its own box has to give exactly one
        // hit, and the notice has to name the node layer.
        if (creator == "node") {
            std::vector<int> ids;
            QCOMPARE(m.spatialIndex().search(NttSpatialIndex::NodiPt, vyk::GeoExtent(10, 20, 11, 21), ids), 1);
            QVERIFY(*layers & ReloadNotice::Nodes);
        }
    }

    void codesAreConsecutiveAndFreedOnlyByPurge()
    {
        // The sequence below shows that the lowest free number is taken, not the one after the
        // highest. While E1 and E2 exist the next is E3; once E2 is purged, E1 and E3 remain and
        // the gap at 2 is filled, where counting on would give 4.
        LifecycleFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QCOMPARE(m.createCollCavo(), QString("T1_E1"));
        QCOMPARE(m.createCollCavo(), QString("T1_E2"));
        // A row waiting to tell the server of its deletion keeps its number.
        QVERIFY(f.exec("update collcavo set source=3, created=0 where code='T1_E1'"));
        QCOMPARE(m.createCollCavo(), QString("T1_E3"));
        // A row made here and purged frees it.
        QCOMPARE(m.deleteCollCavo(f.count("select pkid from collcavo where code='T1_E2'")), QString("OK"));
        QCOMPARE(m.createCollCavo(), QString("T1_E2"));
        // One prefix serves several tables; a code is unique within its table only.
        QCOMPARE(m.createTratteTubi(), QString("T1_C1"));
        // The sheath gets number 1 although a duct with the code T1_C1 exists, so a code alone
        // does not identify a row; the table has to be known as well.
        QCOMPARE(m.createSheath(), QString("T1_C1"));

        // The second fixture argument becomes a middle part of the code, between T1 and the prefix
        // letter: T1_V2_E1 instead of T1_E1.
        LifecycleFixture v(0, "V2");
        QVERIFY(v.ok);
        QCOMPARE(v.model->createCollCavo(), QString("T1_V2_E1"));
    }

    void prefixTableCoversEveryCreatedTable_data()
    {
        // Several tables share a letter, for example N for nodi_pt and terminazione_nodi, or P for
        // poi and segment_photos. The last row is a table without a prefix, for which the answer
        // is an empty string and not an error.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("prefix");
        const char* rows[][2] = {{"nodi_pt", "N"}, {"nodi_inf_ab", "A"}, {"nodi_rete", "B"}, {"nodi_items", "I"},
                                 {"nodi_sheath", "S"}, {"poi", "P"}, {"collcavo", "E"}, {"sheath", "C"},
                                 {"tratte_cavo", "F"}, {"tratte_tubi_ab", "T"}, {"tubi_in_tratte", "D"},
                                 {"roe_civici", "C"}, {"terminazione_nodi", "N"}, {"terminazione_drop", "D"},
                                 {"ntt_gr_doc", "G"}, {"segment_photos", "P"}, {"zaruruza_nodi", ""}};
        for (const auto& r : rows)
            QTest::newRow(r[0]) << r[0] << r[1];
    }

    void prefixTableCoversEveryCreatedTable()
    {
        QFETCH(QString, table);
        QFETCH(QString, prefix);
        QCOMPARE(EdiModel::recordPrefix(table), prefix);
    }

    void linksAreNeverDoubledWhileLive()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // The rows come from the server (source 0, created 0) and have plain codes, so the first
        // link made here still gets number 1.
        for (const char* sql : {"insert into nodi_pt(code,source,created) values('N1',0,0)",
                                "insert into tratte_ln(code,source,created) values('R1',0,0)",
                                "insert into sheath(code,source,created) values('C1',0,0)",
                                "insert into tratte_tubi(code,source,created) values('T',0,0)",
                                "insert into collcavo(code,source,created) values('E',0,0)"})
            QVERIFY(f.exec(sql));
        // The repeated call also answers true: a link that already exists counts as success, and
        // the single row in the dump shows that nothing was added.
        QVERIFY(m.addNodoSheath("C1", "N1"));
        QVERIFY(m.addNodoSheath("C1", "N1"));
        QCOMPARE(f.dump("select code from nodi_sheath"), QString("T1_S1"));
        // Once the link is marked as deleted it no longer counts as live, so the same pair may be
        // linked again. The marked row stays and keeps its number, which is why the new link is S2
        // and not S1.
        QVERIFY(f.exec("update nodi_sheath set source=3, created=0"));
        QVERIFY(m.addNodoSheath("C1", "N1"));
        QCOMPARE(f.dump("select code,source from nodi_sheath order by code"), QString("T1_S1|3;T1_S2|1"));

        QVERIFY(m.createTratteSheath("R1", "C1"));
        QVERIFY(m.createTratteSheath("R1", "C1"));
        QCOMPARE(f.count("select count(*) from tratte_sheath"), 1);
        // Cable layings and duct placings are not checked.
        QVERIFY(!m.createTratteCavo("T", "E").isEmpty());
        // A second laying of the same cable in the same duct succeeds with a code of its own, and
        // the count of 2 fixes that as the rule.
        QVERIFY(!m.createTratteCavo("T", "E").isEmpty());
        QCOMPARE(f.count("select count(*) from tratte_cavo"), 2);
    }

    void ensureTratteInfCreatesOnceWithMeasuredLength_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("base") << 0;
        QTest::newRow("as-built") << 1;
    }

    void ensureTratteInfCreatesOnceWithMeasuredLength()
    {
        QFETCH(int, format);
        LifecycleFixture f(format);
        QVERIFY(f.ok);
        const QString table = format == 1 ? "tratte_inf_ab" : "tratte_inf";
        // The legs are 500 and 600 map units long. Web Mercator stretches distances at this
        // latitude (about 45 degrees), so the true length is near 780 m, not 1100 m. A length
        // taken straight from the map coordinates would therefore fail the comparison.
        const std::vector<std::pair<double, double>> line{{1000000, 5600000}, {1000300, 5600400}, {1000300, 5601000}};
        QVERIFY(addRoute(f, "R1", lineWkb(*f.model, line)));
        const int expected = utmLengthCm(line);
        // Makes sure that the reference value is a real length. If it were 0, a model that also
        // returned 0 would pass the comparison that follows.
        QVERIFY(expected > 50000);
        QCOMPARE(f.model->records().getTratteLnGisLun("R1", true), expected);
        // A route code that does not exist measures 0, the same answer a route without length
        // would give, so a caller cannot tell the two apart by the number.
        QCOMPARE(f.model->records().getTratteLnGisLun("NONE", true), 0);

        // The answer is true when a row was added and false when one was already there. False is
        // therefore no sign of failure.
        QVERIFY(f.model->records().ensureTratteInf("R1"));
        QCOMPARE(f.dump("select code,code_tratta,lun_tratto_cm,source,created from " + table),
                 QString("T1_B1|R1|%1|1|1").arg(expected));
        // The route's length follows its infrastructure; the server route now waits to be sent.
        QCOMPARE(f.dump("select lunghezza_cm,source,ifnull(id_master,'~') from tratte_ln"),
                 QString("%1|2|~").arg(expected));
        // The route keeps one infrastructure row even when that row is marked as deleted: the call
        // after the update to source 3 still answers false and the count stays 1. Links behave
        // differently, since a marked link does allow a new one.
        QVERIFY(!f.model->records().ensureTratteInf("R1"));
        QVERIFY(f.exec("update " + table + " set source=3"));
        QVERIFY(!f.model->records().ensureTratteInf("R1", 5));
        QCOMPARE(f.count("select count(*) from " + table), 1);
    }

    void subRouteAndAddedPieceRowsStartAtZero()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // R1 has a real line of 100 map units, so a length of 0 in the rows below cannot come from
        // a missing geometry.
        QVERIFY(addRoute(f, "R1", lineWkb(*f.model, {{0, 0}, {100, 0}})));
        // The message has to be announced before the call. It is also an expectation: the test
        // fails if the warning is not printed.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("WARNING PASTETRATTA.*R1_SUB_2"));
        {
            DbLocker locker(f.model.get());
            QVERIFY(f.model->records().createTratteInfRecord("R1_SUB_2"));
        }
        QCOMPARE(f.dump("select lun_tratto_cm from tratte_inf where code_tratta='R1_SUB_2'"), QString("0"));

        // With the flag true the call answers false and writes nothing; with false it adds the
        // R1_ADDU row as a local one with length 0.
        QVERIFY(!f.model->createFormTratteAddu("R1", true));
        QCOMPARE(f.count("select count(*) from tratte_inf where code_tratta='R1_ADDU'"), 0);
        QVERIFY(f.model->createFormTratteAddu("R1", false));
        QCOMPARE(f.dump("select lun_tratto_cm,source from tratte_inf where code_tratta='R1_ADDU'"), QString("0|1"));
    }

    void updFormTratteLnSumsAndPrunes()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // Without a geometry the route cannot be measured, so the length checked below can only
        // come from adding up the infrastructure rows.
        QVERIFY(addRoute(f, "R1", QByteArray()));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,source,created) values "
                       "('I0','R1',2,100,0,0),('I1','R1_SUB_1',0,20,0,0),('I2','R1_SUB_2',0,30,1,1),"
                       "('I3','R1_SUB_3',0,99,1,1),('I4','R1_SUB_4',0,7,0,0),('IA','R1_ADDU',0,500,0,0)"));
        // The call names a sub-route, yet the row that changes is its owner R1. The main row says
        // num_tratti 2, so the sum is 100 + 20 + 30 = 150. SUB_3 and SUB_4 lie above the count,
        // and the added piece with its 500 is left out too.
        QVERIFY(f.model->updFormTratteLn("R1_SUB_1"));
        QCOMPARE(f.dump("select lunghezza_cm,source from tratte_ln"), QString("150|2"));
        // Sub-routes above the count go: the one made here is purged, the server one marked.
        QCOMPARE(f.dump("select code,source from tratte_inf order by code"),
                 QString("I0|0;I1|0;I2|1;I4|3;IA|0"));

        // A deleted route is not revived by a recomputation.
        QVERIFY(f.exec("update tratte_ln set source=3, lunghezza_cm=1"));
        QVERIFY(f.model->updFormTratteLn("R1"));
        QCOMPARE(f.dump("select lunghezza_cm,source from tratte_ln"), QString("1|3"));
    }

    void formValueRules_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("date");
        QTest::addColumn<QVariant>("upperText");
        // Eight digits are read as year, month, day and bound with the time set to noon. The text
        // rule leaves the same value as it is.
        QTest::newRow("date") << QVariant("20240305") << QVariant("2024-03-05 12:00:00") << QVariant("20240305");
        QTest::newRow("padded") << QVariant(" 20240305 ") << QVariant("2024-03-05 12:00:00") << QVariant("20240305");
        // A date in another notation is not converted and binds as null, while the text rule keeps
        // it unchanged.
        QTest::newRow("slashes") << QVariant("05/03/2024") << QVariant() << QVariant("05/03/2024");
        QTest::newRow("empty") << QVariant("") << QVariant() << QVariant();
        // Blanks are trimmed before the test for emptiness, so three spaces bind as null under
        // both rules, just like an empty string.
        QTest::newRow("blank") << QVariant("   ") << QVariant() << QVariant();
        QTest::newRow("text") << QVariant(" via roma ") << QVariant() << QVariant("VIA ROMA");
    }

    void formValueRules()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, date);
        QFETCH(QVariant, upperText);
        const QVariantMap form{{"k", value}};
        const QVariant boundDate = EdiModel::bindFormDate(form, "k");
        // Nullness is compared first, because a null QVariant and an empty string both print as an
        // empty string and the text comparison alone would not tell them apart.
        QCOMPARE(boundDate.isNull(), date.isNull());
        if (!date.isNull())
            QCOMPARE(boundDate.toString(), date.toString());
        const QVariant text = EdiModel::bindFormText(form, "k", true);
        QCOMPARE(text.isNull(), upperText.isNull());
        if (!upperText.isNull())
            QCOMPARE(text.toString(), upperText.toString());
        QVERIFY(EdiModel::bindFormText(form, "missing", false).isNull());
        // Unlike the text rule, bindFormValue does not trim: three spaces stay a value, and only
        // the empty string becomes null.
        QCOMPARE(EdiModel::bindFormValue(value).isNull(), value.toString().isEmpty());
    }

    void roeHouseNumberFromForm()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // The fields follow different rules. The notes are trimmed but keep their case, the
        // street, label and suffix are trimmed and put in upper case, the empty civico becomes
        // null, and num_ui_bus, which the form lacks, is stored as 0.
        QVariantMap form{{"rec_found", false}, {"notes", "  Nota Mista "}, {"strada", " via roma "}, {"civico", ""},
                         {"etichetta_node", "roe1"}, {"num_ui_res", "3"}, {"esponente", " b"}};
        QVERIFY(f.model->createFormRoeCivicoId(form));
        QCOMPARE(f.dump("select code,notes,strada,civico,etichetta_node,num_ui_res,num_ui_bus,esponente,source,created "
                        "from roe_civici"),
                 QString("T1_C1|Nota Mista|VIA ROMA|~|ROE1|3|0|B|1|1"));
        // An existing one is saved, not added; a deleted one is not brought back.
        form["rec_found"] = true;
        // With rec_found set, the pkid decides which row is written, so it has to be read back
        // from the row just made.
        form["pkid"] = f.count("select pkid from roe_civici");
        form["civico"] = "12";
        // The row is turned into one from the server, so that saving it has to show as source 2, a
        // change to be sent. The count of 1 shows that no second row was added.
        QVERIFY(f.exec("update roe_civici set source=0, created=0"));
        QVERIFY(f.model->createFormRoeCivicoId(form));
        QCOMPARE(f.dump("select count(*),civico,source from roe_civici"), QString("1|12|2"));
        QVERIFY(f.exec("update roe_civici set source=3"));
        QVERIFY(!f.model->setFormRoeCivicoId(form));
        // A pkid that matches no row is refused as well, instead of creating one.
        form["pkid"] = 9999;
        QVERIFY(!f.model->setFormRoeCivicoId(form));
        QCOMPARE(f.dump("select source from roe_civici"), QString("3"));
    }

    void poiBoxes_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QString>("box");
        // The minimum is rounded down and the maximum up: 12.3 gives 12 and 13. A whole number is
        // its own floor and ceiling, so such a point gets a box without extent. Below zero, -0.5
        // gives -1 and 0.
        QTest::newRow("fractional") << 12.3 << 45.7 << "12|45|13|46";
        QTest::newRow("integral") << 12.0 << -45.0 << "12|-45|12|-45";
        QTest::newRow("negative") << -0.5 << -1.5 << "-1|-2|0|-1";
    }

    void poiBoxes()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QString, box);
        LifecycleFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.model->records().createPoi(x, y, "Fontana"));
        QCOMPARE(f.dump("select code,xmin,ymin,xmax,ymax,descr,geom like '%Point%' from poi"),
                 "T1_P1|" + box + "|Fontana|1");
    }

    void failedInsertLeavesNoRowAndNoIndexEntry()
    {
        LifecycleFixture f;
        QVERIFY(f.ok);
        // The insert itself is made to fail, so the creator must answer with an empty code and
        // must not leave an index entry pointing to a row that does not exist.
        QVERIFY(f.failOn("nodi_pt", "insert"));
        QCOMPARE(f.model->createNode(1, 1, false), QString());
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 0);
        QVERIFY(f.stopFailing("nodi_pt", "insert"));

        // Inside an outer scope the index waits for its commit and drops with its rollback.
        {
            DbLocker locker(f.model.get());
            // The savepoint is given the model's journal, which ties the index changes to the
            // outcome of this scope. The locker is declared first and so is released last, after
            // the savepoint has ended.
            Savepoint outer(f.db(), "outer", &f.model->scopeJournal());
            QVERIFY(outer.begin());
            // The code is N1 again: the failed insert did not use up the number, and neither does
            // the rollback below, as the second block gets N1 once more.
            QCOMPARE(f.model->records().createNodeNoLock(5, 5), QString("T1_N1"));
            QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 0);
            outer.rollback();
        }
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 0);
        QCOMPARE(f.count("select count(*) from nodi_pt"), 0);
        {
            DbLocker locker(f.model.get());
            Savepoint outer(f.db(), "outer", &f.model->scopeJournal());
            QVERIFY(outer.begin());
            QCOMPARE(f.model->records().createNodeNoLock(5, 5), QString("T1_N1"));
            // Releasing the outermost scope is what brings the entry into the index; the count
            // goes from 0 to 1 only in this block.
            QVERIFY(outer.release());
        }
        QCOMPARE(f.model->spatialIndex().count(NttSpatialIndex::NodiPt), 1);
    }
};

// The class is declared in this .cpp file, so its meta-object code has to be included after it, as
// the next line does.
KV_TEST_GUILESS_MAIN(TestRecordCreation)
#include "tst_recordcreation.moc"
