/*
 * Drives the geometry editing of GisMap by direct calls, without a window or input events. Points
 * go in one by one or as WKT and are kept separately for each edit type; the tests read them back
 * as WKT text, vertex counts or handles. The click mode decides which geometry shows handles, and
 * finding the nearest point on a line has to come before splitting it. Bad input is expected to be
 * dropped or ignored, not to throw.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QPainter>
#include <QRegularExpression>

#include <geos/io/WKTReader.h>

#include "mapitemtestutil.h"

using namespace vyk;

class TestMapEdit : public QObject
{
    Q_OBJECT

private slots:
    // Sends the standard paths to Qt's test locations, so a run does not touch the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void wktRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("written");
        QTest::newRow("line") << int(GisMap::EditLineString)
                              << "LINESTRING(1.000000 2.000000,3.000000 4.000000)";
        QTest::newRow("box") << int(GisMap::EditBox) << "MULTIPOINT((0.000000 0.000000),(10.500000 -3.250000))";
        QTest::newRow("point") << int(GisMap::EditPoint) << "POINT(5.000000 6.000000)";
    }

    void wktRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(QString, written);
        TestMap map;
        // The same text is input and expected output, so the rows must be written just as
        // editGetKWT writes them: six decimals and no blank after a comma.
        map.editSetKWT(type, written);
        QCOMPARE(map.editGetKWT(type), written);
    }

    void lineWktFromAddedPoints()
    {
        TestMap map;
        map.editAddPoint(GisMap::EditLineString, 1, 2);
        map.editAddPoint(GisMap::EditLineString, 3, 4);
        QCOMPARE(map.editGetKWT(GisMap::EditLineString), QString("LINESTRING(1.000000 2.000000,3.000000 4.000000)"));
    }

    void foreignWktForms()
    {
        TestMap map;
        map.editSetKWT(GisMap::EditPoint, "POINT(5 6)");
        QCOMPARE(map.editCountVertexes(GisMap::EditPoint), 1);
        QCOMPARE(map.editGetKWT(GisMap::EditPoint), QString("POINT(5.000000 6.000000)"));
        // A coordinate that is not a number is read as 0 and its point is kept, so "x 5" becomes
        // (0, 5).
        map.editSetKWT(GisMap::EditLineString, "LINESTRING (1 2, 3 4, x 5)"); // blank after commas
        QCOMPARE(map.editGetKWT(GisMap::EditLineString),
                 QString("LINESTRING(1.000000 2.000000,3.000000 4.000000,0.000000 5.000000)"));
        // Text without brackets gives no points but still replaces the old geometry: the three
        // vertexes set above are gone. An empty geometry is written as an empty string.
        map.editSetKWT(GisMap::EditLineString, "LINESTRING 1 2, 3 4"); // no brackets
        QCOMPARE(map.editCountVertexes(GisMap::EditLineString), 0);
        QCOMPARE(map.editGetKWT(GisMap::EditLineString), QString());
    }

    void polygonWktHasItsRingClosed()
    {
        TestMap map;
        QCOMPARE(map.editGetKWT(GisMap::EditPolygon), QString());
        map.editAddPoint(GisMap::EditPolygon, 0, 0);
        map.editAddPoint(GisMap::EditPolygon, 10, 0);
        map.editAddPoint(GisMap::EditPolygon, 10, 10);
        const QString wkt = map.editGetKWT(GisMap::EditPolygon);
        // The writer repeats the first point at the end, so three stored vertexes give four
        // coordinate pairs.
        QCOMPARE(wkt, QString("POLYGON((0.000000 0.000000,10.000000 0.000000,10.000000 10.000000,0.000000 0.000000))"));
        // A WKT reader accepts it (an open ring is refused).
        geos::io::WKTReader reader;
        // Half of a 10 by 10 square, hence 50.
        QCOMPARE(reader.read(wkt.toStdString())->getArea(), 50.0);
        QCOMPARE(map.editCountVertexes(GisMap::EditPolygon), 3); // stored open
    }

    void unsupportedCallsAreLoggedNotThrown()
    {
        TestMap map;
        map.editAddPoint(GisMap::EditPolygon, 1, 1);
        // Polygon text is not read, and the call also drops the vertex added before, so the count
        // is 0 and not 1.
        map.editSetKWT(GisMap::EditPolygon, "POLYGON((0 0,1 0,1 1,0 0))");
        QCOMPARE(map.editCountVertexes(GisMap::EditPolygon), 0);
        QSignalSpy mode(&map, &GisMap::clickModeChanged);
        map.setClickMode(GisMap::ClickEditVertexes, GisMap::EditBox);
        // The mode is taken over and signalled even though a box is no geometry for vertex
        // editing.
        QCOMPARE(mode.count(), 1);
        QCOMPARE(map.clickMode(), GisMap::ClickEditVertexes);
        map.editAddPoint(GisMap::EditPolarMove, 0, 0);
        map.setClickMode(GisMap::ClickFindNearest, GisMap::EditPolarMove);
        map.handleMapClick(10, 10); // nearest point on something that is not a line
        // One point is stored, but this type has no WKT form, so the text is empty. An unknown
        // type such as 99 counts as having no vertexes.
        QCOMPARE(map.editGetKWT(GisMap::EditPolarMove), QString());
        QCOMPARE(map.editCountVertexes(99), 0);
    }

    // A drawn line is measured in metres and shown beside the scale bar with two decimals
    // and a point.
    void drawnLineLengthBesideTheScaleBar()
    {
        TestMap map;
        map.setSize(QSizeF(400, 300));
        map.setCenter(0, 0);
        // Called by hand because the map is created from C++; for an item created in QML the
        // engine does this.
        map.componentComplete();
        map.editAddPoint(GisMap::EditLineString, 0, 0);
        map.editAddPoint(GisMap::EditLineString, 0, 25);
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            map.paint(&painter);
        }
        const QString note = map.scaleBar()->note();
        // Demands a decimal point and exactly two digits after it, so a number written with a
        // decimal comma fails here.
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("^Lunghezza: (\\d+\\.\\d\\d)$")).match(note);
        QVERIFY2(m.hasMatch(), qPrintable(note));
        // 25 map units at the equator, measured in the UTM zone of northern Italy.
        QVERIFY2(qAbs(m.captured(1).toDouble() - 25.0) < 1.0, qPrintable(note));
        QCOMPARE(map.scaleBar()->noteAlt(), QString());
    }

    void boxThirdCornerReplacesTheNearer_data()
    {
        QTest::addColumn<QPointF>("added");
        QTest::addColumn<QString>("expected");
        // A box keeps two corners, and a third point replaces the one closer to it. (9, 9) has
        // squared distance 162 to corner 0 and 2 to corner 1; (5, 5) has 50 to both; (1, -1) has 2
        // and 202.
        QTest::newRow("near corner 1") << QPointF(9, 9) << "MULTIPOINT((0.000000 0.000000),(9.000000 9.000000))";
        QTest::newRow("tie goes to corner 1") << QPointF(5, 5) << "MULTIPOINT((0.000000 0.000000),(5.000000 5.000000))";
        QTest::newRow("near corner 0") << QPointF(1, -1) << "MULTIPOINT((1.000000 -1.000000),(10.000000 10.000000))";
    }

    void boxThirdCornerReplacesTheNearer()
    {
        QFETCH(QPointF, added);
        QFETCH(QString, expected);
        TestMap map;
        map.editAddPoint(GisMap::EditBox, 0, 0);
        map.editAddPoint(GisMap::EditBox, 10, 10);
        map.editAddPoint(GisMap::EditBox, added.x(), added.y());
        QCOMPARE(map.editGetKWT(GisMap::EditBox), expected);
        // Undo takes no corner away from a complete box.
        map.editUndo(GisMap::EditBox);
        QCOMPARE(map.editCountVertexes(GisMap::EditBox), 2);
    }

    void undoRemovesTheLastPoint()
    {
        TestMap map;
        map.editAddPoint(GisMap::EditLineString, 1, 1);
        map.editAddPoint(GisMap::EditLineString, 2, 2);
        map.editUndo(GisMap::EditLineString);
        QCOMPARE(map.editGetKWT(GisMap::EditLineString), QString("LINESTRING(1.000000 1.000000)"));
        map.editUndo(GisMap::EditLineString);
        // The line is already empty here; one more undo must leave it so.
        map.editUndo(GisMap::EditLineString);
        QCOMPARE(map.editCountVertexes(GisMap::EditLineString), 0);
        map.editAddPoint(GisMap::EditPoint, 3, 3);
        // A point geometry holds one vertex, so the second point does not add to the count and a
        // single undo empties it.
        map.editAddPoint(GisMap::EditPoint, 4, 4);
        QCOMPARE(map.editCountVertexes(GisMap::EditPoint), 1);
        map.editUndo(GisMap::EditPoint);
        QCOMPARE(map.editCountVertexes(GisMap::EditPoint), 0);
    }

    void handlesOfLineAndPolygon()
    {
        TestMap map;
        // Both geometries get the same points, so their handles differ only by the closing edge of
        // the polygon.
        for (const QPointF& p : {QPointF(0, 0), QPointF(10, 0), QPointF(10, 10)}) {
            map.editAddPoint(GisMap::EditLineString, p.x(), p.y());
            map.editAddPoint(GisMap::EditPolygon, p.x(), p.y());
        }
        map.setClickMode(GisMap::ClickEditVertexes, GisMap::EditLineString);
        const std::vector<EditHandle> line = map.editHandles();
        QCOMPARE(int(line.size()), 5);
        // Pairs of index and midpoint flag. Each vertex after the first is followed by the
        // midpoint of the segment ending there, and that midpoint carries the index of the
        // segment's first vertex: {0, 1} lies between vertexes 0 and 1.
        const QList<QPair<int, int>> lineOrder = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(qMakePair(line[std::size_t(i)].index, line[std::size_t(i)].midpoint), lineOrder[i]);
        QCOMPARE(line[2].position, QPointF(5, 0));

        map.setClickMode(GisMap::ClickEditVertexes, GisMap::EditPolygon);
        const std::vector<EditHandle> polygon = map.editHandles();
        // Three vertexes and three midpoints. The last one belongs to the closing edge from vertex
        // 2 at (10, 10) back to vertex 0 at (0, 0), so its index is 2 and its position (5, 5).
        QCOMPARE(int(polygon.size()), 6);
        QCOMPARE(polygon.back().index, 2);
        QCOMPARE(polygon.back().midpoint, 1);
        QCOMPARE(polygon.back().position, QPointF(5, 5));

        map.setClickMode(GisMap::ClickNotify);
        QVERIFY(map.editHandles().empty());
        QCOMPARE(map.editCountVertexes(GisMap::EditLineString), 3); // geometry kept
    }

    void splitIsRefusedForShortPieces_data()
    {
        QTest::addColumn<double>("clickX");
        QTest::addColumn<bool>("splits");
        // The line is 100 units long and both pieces must be longer than 5. A click at 3 or 5
        // leaves the first piece too short, 97 leaves 3 for the second, and 40 gives pieces of 40
        // and 60.
        QTest::newRow("3 units from the start") << 3.0 << false;
        QTest::newRow("exactly 5 units") << 5.0 << false;
        QTest::newRow("97 units: second piece 3") << 97.0 << false;
        QTest::newRow("in the middle") << 40.0 << true;
    }

    void splitIsRefusedForShortPieces()
    {
        QFETCH(double, clickX);
        QFETCH(bool, splits);
        TestMap map;
        map.editAddPoint(GisMap::EditLineString, 0, 0);
        map.editAddPoint(GisMap::EditLineString, 50, 0);
        map.editAddPoint(GisMap::EditLineString, 100, 0);
        // The odd point in first is a marker that shows whether a refused split has written to the
        // output.
        std::vector<QPointF> first{QPointF(-1, -1)}, second;
        QPointF at;
        QVERIFY(!map.splitEditLine(first, second, at)); // no point found yet
        map.setClickMode(GisMap::ClickFindNearest, GisMap::EditLineString);
        // The click lies 7 units off the line and is projected onto it, so the point found is
        // (clickX, 0).
        map.clickFindNearest(QPointF(clickX, 7));
        QCOMPARE(int(map.editHandles().size()), 1);
        QCOMPARE(map.editHandles()[0].position, QPointF(clickX, 0));
        QCOMPARE(map.splitEditLine(first, second, at), splits);
        // The split point is reported even when the split is refused.
        QCOMPARE(at, QPointF(clickX, 0));
        if (splits) {
            QCOMPARE(first, (std::vector<QPointF>{QPointF(0, 0), QPointF(40, 0)}));
            // The split point ends the first piece and starts the second; the old vertex at 50
            // stays in the second.
            QCOMPARE(second, (std::vector<QPointF>{QPointF(40, 0), QPointF(50, 0), QPointF(100, 0)}));
        } else {
            QCOMPARE(first, std::vector<QPointF>{QPointF(-1, -1)}); // untouched
        }
    }

    // Points of the edited geometries become stored geometry: one no map can hold is not
    // taken, from a page or from a WKT text.
    void unusablePointsAreNotEdited()
    {
        TestMap map;
        map.editAddPoint(GisMap::EditLineString, 1, 2);
        map.editAddPoint(GisMap::EditLineString, qQNaN(), 2);
        map.editAddPoint(GisMap::EditLineString, 1, 1e300);
        map.editAddPoint3D(GisMap::EditLineString, -qInf(), 0, 0);
        // Being finite is not enough: this value and the 1e300 above are refused because they are
        // out of range.
        map.editAddPoint(GisMap::EditPoint, 21000001, 0);
        QCOMPARE(map.editCountVertexes(GisMap::EditLineString), 1);
        QCOMPARE(map.editCountVertexes(GisMap::EditPoint), 0);
        // Only the unusable points are dropped, so two of the four remain. Unlike "x" in
        // foreignWktForms, "nan" is not turned into 0.
        map.editSetKWT(GisMap::EditLineString, "LINESTRING (1 2, nan 5, 3 4, 1e300 0)");
        QCOMPARE(map.editGetKWT(GisMap::EditLineString), QString("LINESTRING(1.000000 2.000000,3.000000 4.000000)"));
    }

    void polarMove()
    {
        TestMap map;
        map.editAddPoint(GisMap::EditPolarMove, 0, 1);
        map.editAddPoint(GisMap::EditPolarMove, 0, 0);
        // The angle runs from the second point to the first, counterclockwise from the x axis:
        // from (0, 0) to (0, 1) is 90. With fewer than two points it is 0.
        QCOMPARE(map.editSuggestAngle(GisMap::EditPolarMove), 90);
        map.editSetDist(GisMap::EditPolarMove, 1, 5); // only index 0 exists for two points
        map.editSetDist(GisMap::EditPolarMove, -1, 5);
        map.editSetDist(GisMap::EditPolarMove, 0, 7.5);
        map.editClear(GisMap::EditPolarMove);
        QCOMPARE(map.editCountVertexes(GisMap::EditPolarMove), 0);
        QCOMPARE(map.editSuggestAngle(GisMap::EditPolarMove), 0);
        map.editAddPoint(GisMap::EditPolarMove, 0, 0);
        map.editAddPoint(GisMap::EditPolarMove, 1, 1); // from (1,1) to (0,0): 225 degrees
        QCOMPARE(map.editSuggestAngle(GisMap::EditPolarMove), 225);
    }
};

KV_TEST_MAIN(TestMapEdit)

#include "tst_mapedit.moc"
