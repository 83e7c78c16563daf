// Route statistics of the older survey tables.
#include <QtTest>

#include "kvtestmain.h"
#include "netmapfixture.h"

namespace {

// Creates the three tables empty. A test that skips this call works on a database without them,
// which is a case of its own here. The result of exec is handed back for QVERIFY.
bool surveyTables(WorkDbFixture& f)
{
    return f.exec({"create table segments(code TEXT, geom TEXT, node_a TEXT, node_b TEXT)",
                   "create table segment_details(code TEXT, proprietario INTEGER, segment_type INTEGER, "
                   "status INTEGER)",
                   "create table nodes(code TEXT, geom TEXT, tim_type INTEGER)"});
}

// A straight route of the given length in EPSG:32632 metres (along the 32632 x axis).
QString line32632(EdiModel& model, double x0, double metres, double y = 5000000)
{
    // The route is laid out in 32632 metres but stored in 3857 coordinates. At this northing,
    // about 45 degrees, 3857 stretches distances by roughly 1.4, so 40.2 m are stored as about 57
    // units. A length taken straight from the stored coordinates would miss the expected values.
    vyk::Proj& proj = model.projections();
    double a[2], b[2];
    proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), x0, y, a);
    proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), x0 + metres, y, b);
    // The middle vertex lies 500 units above the start, so a sum over both legs of a 40.2 m route
    // would exceed 1000 units. The expected 41 can only come from the two ends.
    return QStringLiteral("{\"type\":\"MultiLineString\",\"coordinates\":[[[%1,%2],[%3,%4],[%5,%6]]]}")
        .arg(a[0], 0, 'f', 6).arg(a[1], 0, 'f', 6).arg((a[0] + b[0]) / 2, 0, 'f', 6).arg(a[1] + 500, 0, 'f', 6)
        .arg(b[0], 0, 'f', 6).arg(b[1], 0, 'f', 6);
}

// Writes one route as two rows that share the code: the line and its nodes in segments, owner,
// type and status in segment_details. A null geom leaves only the node codes to locate the route.
bool segment(WorkDbFixture& f, const QString& code, const QVariant& geom, int owner, int type, int status,
             const QString& a = QString(), const QString& b = QString())
{
    QSqlQuery q(f.db());
    q.prepare("insert into segments(code,geom,node_a,node_b) values(?,?,?,?)");
    q.addBindValue(code);
    q.addBindValue(geom);
    q.addBindValue(a);
    q.addBindValue(b);
    QSqlQuery d(f.db());
    d.prepare("insert into segment_details(code,proprietario,segment_type,status) values(?,?,?,?)");
    d.addBindValue(code);
    d.addBindValue(owner);
    d.addBindValue(type);
    d.addBindValue(status);
    // The details row is inserted only after the segments row succeeded, and a failure of either
    // makes the calling QVERIFY fail.
    return q.exec() && d.exec();
}

} // namespace

// Each slot that needs a database builds its own WorkDbFixture, so rows added by one test do not
// reach the sums of another.
class TestStatistics : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the _data slot with the test by name and runs the test once per row.
    void formatRouteLen_data();
    void formatRouteLen();
    void withoutSurveyTablesEverythingIsZero();
    void publicNetworkByStatus();
    void nullGeometryIsMeasuredBetweenItsNodes();
};

void TestStatistics::formatRouteLen_data()
{
    // The column types must be the ones QFETCH asks for and the rows stream in, hence the qint64
    // casts on the literals below.
    QTest::addColumn<qint64>("metres");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("unit");
    QTest::newRow("0") << qint64(0) << "0" << "m";
    QTest::newRow("100") << qint64(100) << "100" << "m";
    // The first value past the metre range: 0.101 km is shown with two decimals at most and no
    // trailing zero, so 0.1.
    QTest::newRow("101") << qint64(101) << "0.1" << "Km";
    QTest::newRow("1234") << qint64(1234) << "1.23" << "Km";
    QTest::newRow("1235") << qint64(1235) << "1.24" << "Km";
    // Large values keep plain digits, not 1e+05, and at most six of them: 123456.789 km in the
    // next row becomes 123457.
    QTest::newRow("1e8") << qint64(100000000) << "100000" << "Km";
    QTest::newRow("123456789") << qint64(123456789) << "123457" << "Km";
}

void TestStatistics::formatRouteLen()
{
    QFETCH(qint64, metres);
    QFETCH(QString, value);
    QFETCH(QString, unit);
    QString v, u;
    EdiModel::formatRouteLen(metres, v, u);
    QCOMPARE(v, value);
    QCOMPARE(u, unit);
}

void TestStatistics::withoutSurveyTablesEverythingIsZero()
{
    WorkDbFixture f;
    QVERIFY(f.ok);
    const QVariantMap pub = f.model->mapPubblicaStatistics();
    // Eight suffixes with a length and a unit each make 16. The size catches an extra key, and the
    // loop catches a missing one, whose empty string differs from "0".
    QCOMPARE(pub.size(), 16);
    for (const char* k : {"", "0", "1", "2", "12", "3", "4", "34"}) {
        QCOMPARE(pub.value(QStringLiteral("routeLen") + k).toString(), QStringLiteral("0"));
        QCOMPARE(pub.value(QStringLiteral("routeUOM") + k).toString(), QStringLiteral("m"));
    }
    const QVariantMap tim = f.model->mapTimStatistics();
    QCOMPARE(tim.value("routeLen").toString(), QStringLiteral("0"));
    QCOMPARE(tim.value("numPozzetto").toInt(), 0);
    QCOMPARE(tim.value("numCameretta").toInt(), 0);
}

void TestStatistics::publicNetworkByStatus()
{
    WorkDbFixture f;
    QVERIFY(f.ok && surveyTables(f));
    // Each is measured end to end, the bend in between not counted; classes round up apart.
    QVERIFY(segment(f, "S1", line32632(*f.model, 500000, 40.2), 1, 11, 1));
    QVERIFY(segment(f, "S2", line32632(*f.model, 501000, 40.2), 1, 11, 2));
    QVERIFY(segment(f, "S3", line32632(*f.model, 502000, 30.5), 1, 11, 3));
    // Status 7 is none of 1 to 4. Its 10.1 m are expected under the suffix 0, rounded up to 11,
    // and in the total.
    QVERIFY(segment(f, "S4", line32632(*f.model, 503000, 10.1), 1, 11, 7));
    // Were this type counted, routeLen1 would be ceil(40.2 + 999) = 1040 m and come out as 1.04
    // Km.
    QVERIFY(segment(f, "S5", line32632(*f.model, 504000, 999), 1, 12, 1)); // another type
    // Expected in the other statistics alone, where 1500 m read 1.5 Km; in the public total it
    // would swamp the 121 m.
    QVERIFY(segment(f, "S6", line32632(*f.model, 505000, 1500), 2, 3, 9)); // owner 2
    // A stored line with a position no map can hold has no length to count.
    QVERIFY(segment(f, "S7", "{\"coordinates\":[[[1e30,0],[1,1]]]}", 1, 11, 1));
    // Types 1 and 2 feed the two node counts, giving 2 and 1. Node d, of type 3, must raise
    // neither.
    QVERIFY(f.exec({"insert into nodes(code,tim_type) values('a',1),('b',1),('c',2),('d',3)"}));
    const QVariantMap pub = f.model->mapPubblicaStatistics();
    QCOMPARE(pub.value("routeLen1").toString(), QStringLiteral("41"));
    QCOMPARE(pub.value("routeLen2").toString(), QStringLiteral("41"));
    QCOMPARE(pub.value("routeLen12").toString(), QStringLiteral("82")); // 41 + 41, not ceil(80.4)
    QCOMPARE(pub.value("routeLen3").toString(), QStringLiteral("31"));
    // No route has status 4, yet its key is still present with a zero.
    QCOMPARE(pub.value("routeLen4").toString(), QStringLiteral("0"));
    QCOMPARE(pub.value("routeLen34").toString(), QStringLiteral("31"));
    QCOMPARE(pub.value("routeLen0").toString(), QStringLiteral("11"));
    QCOMPARE(pub.value("routeLen").toString(), QStringLiteral("0.12")); // ceil(121) m
    QCOMPARE(pub.value("routeUOM").toString(), QStringLiteral("Km"));
    const QVariantMap tim = f.model->mapTimStatistics();
    QCOMPARE(tim.value("routeLen").toString(), QStringLiteral("1.5"));
    QCOMPARE(tim.value("routeUOM").toString(), QStringLiteral("Km"));
    QCOMPARE(tim.value("numPozzetto").toInt(), 2);
    QCOMPARE(tim.value("numCameretta").toInt(), 1);
}

void TestStatistics::nullGeometryIsMeasuredBetweenItsNodes()
{
    WorkDbFixture f;
    QVERIFY(f.ok && surveyTables(f));
    vyk::Proj& proj = f.model->projections();
    double a[2], b[2];
    // The nodes are 50 m apart along the 32632 y axis and, like the routes, stored in 3857.
    proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 600000, 5000000, a);
    proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), 600000, 5000050, b);
    QSqlQuery q(f.db());
    // The placeholders are filled by position: code and geom of the first node, then of the
    // second.
    q.prepare("insert into nodes(code,geom) values(?,?),(?,?)");
    q.addBindValue("A");
    q.addBindValue(vyk::pointToGeoJson(vyk::GPoint(a[0], a[1])));
    q.addBindValue("B");
    q.addBindValue(vyk::pointToGeoJson(vyk::GPoint(b[0], b[1])));
    QVERIFY(q.exec());
    QVERIFY(segment(f, "S1", QVariant(), 2, 1, 1, "A", "B"));
    QVERIFY(segment(f, "S2", QVariant(), 2, 1, 1, "A", "MISSING")); // skipped
    QString json;
    // With no stored line, the route text has to be built from the positions of nodes A and B.
    QVERIFY(f.model->getRouteForCheck("S1", json, true));
    QVERIFY(json.startsWith("{\"type\":\"MultiLineString\",\"coordinates\": [[["));
    QVERIFY(!f.model->getRouteForCheck("S2", json, true));
    // The 50 m come from S1 alone: S2 has one known end, adds nothing, and does not spoil the sum.
    QCOMPARE(f.model->mapTimStatistics().value("routeLen").toString(), QStringLiteral("50"));
}

// Nothing here needs a window, so the test runs under a QCoreApplication.
KV_TEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
