/*
 * Exercises MapViewport's zoom, centre, rotation, envelope and drawing buffers, and the way
 * ScaleBar picks and paints its bar. The viewport tests build a fresh MapViewport on a counting
 * map, change it through setters or view text, and read the result back through getters,
 * transforms or toJson. The counting map is a member shared by the test functions and is not
 * reset, so later tests compare with a count taken beforehand. The scale bar tests need no
 * viewport.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <random>

#include "gismapnotifications.h"
#include "mapviewport.h"
#include "scalebar.h"

using namespace vyk;

namespace {
struct ViewportCountingMap : GisMapNotifications
{
    int views = 0;
    void viewChanged() override { ++views; }
};
} // namespace

class TestMapViewport : public QObject
{
    Q_OBJECT

    Proj m_proj;
    ViewportCountingMap m_map;

private slots:
    // Has to stay the first test: it expects a notification count of zero, and Qt Test runs the
    // slots in declaration order on one object, so counts from earlier slots would carry over.
    void resolutionAndScaleAtZoom15()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        QCOMPARE(v.getZoom(), 15);
        // Resolution halves with each zoom level: 156543.03 m per pixel at zoom 0, divided by 2^15
        // = 32768, is about 4.7773.
        QVERIFY(std::abs(v.getResolution() - 156543.03 / 32768) < 1e-12);
        QVERIFY(std::abs(v.getResolution() - 4.7773) < 1e-4);
        // With 96 dots per inch the denominator is 4.7773 x 96 / 0.0254, about 18056.
        QVERIFY(std::abs(v.getScaleDenominator() - 18056) < 1);
        QCOMPARE(v.toJson(), QStringLiteral("{\"x\":0.000000,\"y\":0.000000,\"zoom\":15,\"rotation\":0.000000}"));
        QCOMPARE(v.getMapProjection().epsg, 3857);
        QCOMPARE(m_map.views, 0); // construction does not notify
    }

    void worldScreenRoundTrips_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("rotation");
        QTest::newRow("z3") << 3 << 0.0;
        QTest::newRow("z12 rotated 30") << 12 << 30.0;
        QTest::newRow("z17 rotated -135") << 17 << -135.0;
        QTest::newRow("z19 rotated 90") << 19 << 90.0;
    }

    void worldScreenRoundTrips()
    {
        QFETCH(int, zoom);
        QFETCH(double, rotation);
        MapViewport v(&m_map, nullptr, m_proj);
        v.setSize(800, 600, 96, 1);
        v.fromJson(QStringLiteral("{\"x\":1000000,\"y\":5000000,\"zoom\":%1,\"rotation\":%2}").arg(zoom).arg(rotation));
        double centre[2];
        v.getTransform(0).map(v.getCenter(), centre);
        // Half of 800 x 600. The view turns about its centre, so this holds in the rotated rows
        // too.
        QVERIFY(std::abs(centre[0] - 400) < 1e-6 && std::abs(centre[1] - 300) < 1e-6);
        // Seeding with the zoom gives each row the same points on every run, so a failure can be
        // repeated.
        std::mt19937 rng(zoom);
        std::uniform_real_distribution<double> d(-5000, 5000);
        for (int i = 0; i < 100; ++i) {
            const double wx = 1000000 + d(rng), wy = 5000000 + d(rng);
            double s[2], w[2];
            // Argument 0 selects world to screen and 1 the inverse; the pair has to cancel out to
            // within a micrometre at coordinates of several million metres.
            v.getTransform(0).map(wx, wy, s);
            v.getTransform(1).map(s[0], s[1], w);
            QVERIFY(std::abs(w[0] - wx) < 1e-6 && std::abs(w[1] - wy) < 1e-6);
        }
        // Screen y grows downwards: north of the centre is above it (without rotation).
        if (rotation == 0.0) {
            double s[2];
            // 100 pixels' worth of metres north of the centre: 300 - 100 = 200 on screen.
            v.getTransform(0).map(1000000, 5000000 + 100 * v.getResolution(), s);
            QVERIFY(std::abs(s[1] - 200) < 1e-6);
        }
    }

    void zoomAtKeepsPointUnderCursor()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        v.setSize(640, 480, 96, 1);
        v.setCenter(1234567, 4567890);
        // A rotated view makes the test stricter: the centre shift that holds the point still must
        // take the angle into account.
        v.setRotation(25);
        const double at[2] = {100, 400};
        double before[2], after[2];
        v.getTransform(1).map(at[0], at[1], before);
        QVERIFY(v.zoomAt(2, at));
        QCOMPARE(v.getZoom(), 17);
        v.getTransform(1).map(at[0], at[1], after);
        QVERIFY(std::abs(after[0] - before[0]) < 1e-6 && std::abs(after[1] - before[1]) < 1e-6);
        // The result tells whether the zoom changed, so a delta of 0 gives false.
        QVERIFY(!v.zoomAt(0, at));
    }

    void zoomLimits()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        v.fromJson("{\"zoom\":18}");
        // Only one of the three steps is available, from 18 to 19. A shortened step still counts
        // as a change and returns true; at the limit itself the result is false.
        QVERIFY(v.zoomIn(3));
        QCOMPARE(v.getZoom(), 19);
        QVERIFY(!v.zoomIn(1));
        int delta = 5;
        // The delta is changed in place to what the range still allows: at zoom 19, 5 becomes 0
        // and -30 becomes -19.
        v.clampZoomDelta(delta);
        QCOMPARE(delta, 0);
        delta = -30;
        v.clampZoomDelta(delta);
        QCOMPARE(delta, -19);
        QVERIFY(v.zoomOut(25));
        QCOMPARE(v.getZoom(), 0);
        QVERIFY(!v.zoomOut(1));
        const int views = m_map.views;
        v.setMaxZoom(10); // below the current zoom limit only
        QCOMPARE(m_map.views, views);
        // The limit is 10 at this point, yet view text may go past it. Setting a limit of 21 then
        // pulls 25 down to 21, and together the two calls add two notifications.
        v.fromJson("{\"zoom\":25}"); // not clamped
        QCOMPARE(v.getZoom(), 25);
        v.setMaxZoom(21);
        QCOMPARE(v.getZoom(), 21);
        QCOMPARE(m_map.views, views + 2);
    }

    void fitEnvelopeAndRotatedEnvelope()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        v.setSize(100, 50, 96, 1);
        // Exactly the width that 100 pixels cover at zoom 2. An envelope that fills the view to
        // the edge gets the next zoom out, hence 1.
        const double z2 = 156543.03 / 4 * 100;
        v.fitEnvelope(0, 0, z2, 10);
        QCOMPARE(v.getZoom(), 1);
        v.fitEnvelope(0, 0, 1000, 500);
        QCOMPARE(v.getZoom(), 13); // 19.1 m/px x 100 px holds 1000 m; zoom 14 (9.6) does not
        QCOMPARE(v.getCenter().x, 500.0);

        v.setRotation(0);
        const double w0 = v.getEnvelope().getWidth();
        v.setRotation(90);
        // The view is 100 x 50 pixels, so after a quarter turn the box around it is 50 pixels wide
        // in world terms.
        QVERIFY(std::abs(v.getEnvelope().getWidth() - w0 / 2) < 1e-6); // follows the height
    }

    void viewStateText()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        QVERIFY(v.fromJson("{\"x\":12.5,\"y\":-3,\"zoom\":9,\"rotation\":45}"));
        QCOMPARE(v.toJson(), QStringLiteral("{\"x\":12.500000,\"y\":-3.000000,\"zoom\":9,\"rotation\":45.000000}"));
        // The centre is taken as a pair: without "y" the given "x" of 99 is ignored as well, while
        // zoom and rotation still apply.
        QVERIFY(v.fromJson("{\"x\":99,\"zoom\":4,\"rotation\":10}")); // no "y": centre kept
        QCOMPARE(v.getCenter().x, 12.5);
        QCOMPARE(v.getZoom(), 4);
        QCOMPARE(v.getRotation(), 10.0);
        QVERIFY(!v.fromJson("not json"));
        QCOMPARE(v.getZoom(), 4);
    }

    // The view's centre, envelope and rotation never take a value no map can hold, whether
    // set by a page, fitted to features or read from a stored view: the view stays as it was.
    void unusableViewValuesAreRefused()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        v.setSize(200, 100, 96, 1);
        v.setCenter(100, 200);
        v.setRotation(30);
        const QString before = v.toJson();
        v.setCenter(qQNaN(), 0);
        v.setCenter(0, 1e300);
        v.pan(-qInf(), 0);
        v.setRotation(qQNaN());
        v.fitEnvelope(0, 0, qInf(), 10);
        // -3e7 is finite but lies beyond the web mercator edge at about -20037508 m.
        v.fitEnvelope(-3e7, 0, 0, 10);
        // Each value is judged by itself: the centre is refused, the zoom is cut to 30, and the
        // text still counts as read.
        QVERIFY(v.fromJson("{\"x\":1e300,\"y\":5,\"zoom\":99999,\"rotation\":30}"));
        QCOMPARE(v.getZoom(), 30);
        QVERIFY(v.fromJson("{\"zoom\":-4}"));
        QCOMPARE(v.getZoom(), 0);
        // Puts the starting zoom back, so that the comparison of the whole text shows centre and
        // rotation untouched by the calls above.
        QVERIFY(v.fromJson("{\"zoom\":15}"));
        QCOMPARE(v.toJson(), before);
        const geos::geom::Envelope e = v.getEnvelope();
        QVERIFY(std::isfinite(e.getMinX()) && std::isfinite(e.getMaxY()));
    }

    void buffersFollowSize()
    {
        MapViewport v(&m_map, nullptr, m_proj);
        QVERIFY(!v.getRasterPixmap());
        v.setSize(100, 80, 96, 1.5);
        // Buffers are sized in device pixels: 100 x 1.5 = 150.
        QCOMPARE(v.getRasterPixmap()->width(), 150);
        QCOMPARE(v.getVectorImage()->devicePixelRatio(), 1.5);
        QPixmap* before = v.getRasterPixmap();
        const int views = m_map.views;
        // A resolution difference this small counts as no change, so the same pixmap stays and the
        // map is not told.
        v.setSize(100, 80, 96.00001, 1.5);
        QCOMPARE(v.getRasterPixmap(), before);
        QCOMPARE(m_map.views, views);
        v.setSize(0, 80, 96, 1);
        QVERIFY(!v.getRasterPixmap());
    }

    void scaleBarChoosesOneTwoFive_data()
    {
        QTest::addColumn<double>("resolution");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("length");
        // In the three measurable rows the value is the smallest of the 1-2-5 series that reaches
        // the requested 100 pixels: 477.73 m goes up to 500 m, and 500 / 4.7773 rounds to 105
        // pixels. The bar can therefore be longer than asked for.
        QTest::newRow("zoom 15") << 4.7773 << 500.0 << "m" << 105;
        QTest::newRow("kilometres") << 100.0 << 10.0 << "km" << 100;
        QTest::newRow("millimetres") << 0.0003 << 50.0 << "mm" << 167;
        // No resolution to measure with: no bar, and the choice ends.
        QTest::newRow("resolution not a number") << qQNaN() << 0.0 << "m" << 0;
        QTest::newRow("infinite resolution") << qInf() << 0.0 << "m" << 0;
        QTest::newRow("zero resolution") << 0.0 << 0.0 << "m" << 0;
    }

    void scaleBarChoosesOneTwoFive()
    {
        QFETCH(double, resolution);
        QFETCH(double, value);
        QFETCH(QString, unit);
        QFETCH(int, length);
        double v = 0;
        QString u;
        int l = 0;
        ScaleBar::chooseBar(resolution, 100, v, u, l);
        QCOMPARE(v, value);
        // The unit starts as a null string, so the rows without a bar also check that "m" is
        // written.
        QCOMPARE(u, unit);
        QCOMPARE(l, length);
    }

    void scaleBarPaintsOnlyWithResolution()
    {
        ScaleBar bar;
        bar.setSize(QSizeF(300, 70));
        QImage image(300, 70, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; the alpha checks need a known start.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read.
            QPainter p(&image);
            bar.paint(&p);
        }
        QCOMPARE(image.pixelColor(2, 40).alpha(), 0);
        bar.setResolution(4.7773, 1);
        bar.setText("nota", QString());
        {
            QPainter p(&image);
            bar.paint(&p);
        }
        QVERIFY(image.pixelColor(2, 50).alpha() > 0); // bar box at y 35
        QVERIFY(image.pixelColor(200, 50).alpha() > 0); // note box right of it
    }
};

KV_TEST_MAIN(TestMapViewport)
#include "tst_mapviewport.moc"
