// CNO areas: every route row gets the area holding the longest part of its line; sub-route
// and added-piece rows take their route's area; rows in no area get 0.
#include <QtTest>

#include "calccomputo.h"
#include "kvtestmain.h"
#include "logcapture.h"
#include "pricingfixture.h"

namespace {

QString square(double x0, double y0, double x1, double y1)
{
    return QStringLiteral("POLYGON ((%1 %2, %3 %2, %3 %4, %1 %4, %1 %2))").arg(x0).arg(y0).arg(x1).arg(y1);
}

// Row code -> CNO area code, in row order.
QString assignment(const CalcComputo& calc)
{
    QStringList out;
    for (const ComputoRow& r : calc.rows()) {
        const auto it = calc.cnoAreas().find(r.cnoId);
        out << r.infraCode + QLatin1Char('=') + (it == calc.cnoAreas().end() ? QStringLiteral("?") : it->second.code);
    }
    return out.join(',');
}

QString areaCodes(const CalcComputo& calc)
{
    QStringList out;
    for (const auto& [key, area] : calc.cnoAreas())
        out << area.code;
    return out.join(',');
}

} // namespace

class TestCnoAssign : public QObject
{
    Q_OBJECT

private slots:
    void longestPartWins()
    {
        PricingFixture f;
        f.addCno("WEST", square(0, 0, 100, 100));
        f.addCno("EAST", square(100, 0, 200, 100));
        f.addCno("NORTH", square(0, 100, 200, 200)); // its box only touches R4's envelope
        f.addCno("FAR", square(1000, 1000, 1100, 1100));
        f.addRoute("R1", "10 50, 90 50"); // inside WEST
        f.addInfra("R1_I", "R1", 2);
        f.addInfra("R1_S2", "R1_SUB_2");
        f.addInfra("R1_A", "R1_ADDU");
        f.addRoute("R2", "70 50, 200 50"); // 30 in WEST, 100 in EAST
        f.addInfra("R2_I", "R2");
        f.addRoute("R3", "0 300, 50 300"); // outside every area
        f.addInfra("R3_I", "R3");
        f.addRoute("R4", "100 100, 150 150, 150 190"); // touches WEST and EAST at a point, runs in NORTH
        f.addInfra("R4_I", "R4");
        f.addRoute("R5", "10 10, 20 20"); // no own row: its added piece keeps 0
        f.addInfra("R5_A", "R5_ADDU");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 2));
        QCOMPARE(assignment(calc),
                 QStringLiteral("R1_I=WEST,R1_S2=WEST,R1_A=WEST,R2_I=EAST,R3_I=0,R4_I=NORTH,R5_A=0"));
        // Every candidate stays, also one given no row; the far area was never a candidate.
        QCOMPARE(areaCodes(calc), QStringLiteral("0,WEST,EAST,NORTH"));
        QCOMPARE(calc.cnoAreas().at(0).geometry.get(), nullptr);
    }

    void touchingInAPointIsNoOverlap()
    {
        PricingFixture f;
        f.addCno("A", square(0, 0, 10, 10));
        f.addRoute("R1", "10 10, 20 20");
        f.addInfra("R1_I", "R1");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 2));
        QCOMPARE(assignment(calc), QStringLiteral("R1_I=0"));
        QCOMPARE(areaCodes(calc), QStringLiteral("0,A"));
    }

    void equalPartsGoToTheFirstCandidate()
    {
        PricingFixture f;
        const int a = f.addCno("A", square(0, 0, 50, 10));
        const int b = f.addCno("B", square(50, 0, 100, 10));
        f.addRoute("R1", "25 5, 75 5");
        f.addInfra("R1_I", "R1");
        std::vector<int> order;
        f.model->spatialIndex().search(NttSpatialIndex::Cno, vyk::GeoExtent(25, 5, 75, 5), order);
        QCOMPARE(order.size(), size_t(2));
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 2));
        QCOMPARE(calc.rows().at(0).cnoId, order.front());
        QVERIFY(order.front() == a || order.front() == b);
    }

    void noAreasAtAll()
    {
        PricingFixture f;
        f.addRoute("R1", "0 0, 10 0");
        f.addInfra("R1_I", "R1");
        f.addInfra("R1_A", "R1_ADDU");
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 2));
        QCOMPARE(assignment(calc), QStringLiteral("R1_I=0,R1_A=0"));
        QCOMPARE(areaCodes(calc), QStringLiteral("0"));
        // Other bills do not assign areas.
        QVERIFY(calc.fillTratte(QString(), 1));
    }

    void brokenAreasCountAsNoOverlap()
    {
        PricingFixture f;
        f.addCno("BOWTIE", QStringLiteral("POLYGON ((0 0, 100 100, 100 0, 0 100, 0 0))"));
        const int garbage = f.run("insert into cno(code,geom) values('GARBAGE', x'0102')");
        f.model->spatialIndex().insert(NttSpatialIndex::Cno, garbage, 0, 0, 300, 300);
        f.addCno("GOOD", square(200, 0, 300, 100));
        f.addRoute("R1", "10 50, 90 50");
        f.addInfra("R1_I", "R1");
        f.addRoute("R2", "210 50, 290 50");
        f.addInfra("R2_I", "R2");
        LogCapture log;
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(calc.fillTratte(QString(), 2));
        // The overlay refuses the self-intersecting area: no overlap; the unreadable area
        // holds nothing; the assignment goes on.
        QCOMPARE(assignment(calc).section(',', 0, 0), QStringLiteral("R1_I=0"));
        QCOMPARE(log.matching("CalcComputo::assignCNO: intersection with area").size(), 1);
        QCOMPARE(assignment(calc).section(',', 1), QStringLiteral("R2_I=GOOD"));
        QVERIFY(areaCodes(calc).contains(QStringLiteral("GARBAGE")));
    }

    void statementErrorIsReported()
    {
        PricingFixture f;
        f.addRoute("R1", "0 0, 10 0");
        f.addInfra("R1_I", "R1");
        QVERIFY(f.exec({"alter table cno rename to cno_data"}));
        LogCapture log;
        DbLocker lock(f.model.get());
        CalcComputo calc(f.model.get());
        QVERIFY(!calc.fillTratte(QString(), 2));
        QCOMPARE(log.matching("Error on CalcComputo::assignCNO: ").size(), 1);
        QCOMPARE(calc.rows().at(0).cnoId, 0);
    }
};

KV_TEST_GUILESS_MAIN(TestCnoAssign)
#include "tst_cnoassign.moc"
