#include <QtTest>
#include "kvtestmain.h"

#include <QPainter>

#include <iostream>
#include <random>
#include <sstream>
#include <utility>

#include <geos/io/WKTReader.h>

#include "lbl/labelengine.h"
#include "lbl/layer.h"
#include "logcapture.h"
#include "vykfeature.h"
#include "mapitemtestutil.h"

using namespace vyk;

namespace {

const QColor kIvory(QStringLiteral("ivory"));

// A 400 x 300 map centred on (0, 0) at zoom 15: a raster basemap source, a vector polygon
// layer that covers the left half of the view, a line layer and an overlay point layer.
struct PaintScene
{
    TestMap map;
    Source* base = nullptr;
    Source* areas = nullptr;
    Source* roads = nullptr;
    Source* marks = nullptr;
    QImage image{400, 300, QImage::Format_ARGB32_Premultiplied};

    PaintScene()
    {
        map.setSize(QSizeF(400, 300));
        map.setCenter(0, 0);
        base = map.sources().createSourceOfType("base", false, SourceLoader());
        base->setLoadMode(0);
        map.layers().createLayerRaster("base", base, "basemap");
        LayerVector* areaLayer = addVectorLayer(map, "areas", geos::geom::GEOS_POLYGON, "vectormap");
        areaLayer->defaultStyle.brush = QBrush(Qt::red);
        areaLayer->defaultStyle.pen = QPen(Qt::NoPen);
        areas = areaLayer->getSource();
        addFeature(areas, "POLYGON((-5000 -5000,0 -5000,0 5000,-5000 5000,-5000 -5000))");
        roads = addVectorLayer(map, "roads", geos::geom::GEOS_LINESTRING, "vectormap")->getSource();
        LayerVector* markLayer = addVectorLayer(map, "marks", geos::geom::GEOS_POINT, "overlay");
        markLayer->setOverlay(true);
        marks = markLayer->getSource();
        map.componentComplete();
    }

    void frame()
    {
        image.fill(Qt::white);
        QPainter painter(&image);
        map.paint(&painter);
    }
    QColor at(int x, int y) const { return image.pixelColor(x, y); }
};

bool isRed(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// The gap between two convex outlines: the widest separation of their projections on the
// normals of their edges (0 or less when they meet).
double outlineGap(const QPolygonF& a, const QPolygonF& b)
{
    double widest = -HUGE_VAL;
    for (const QPolygonF* p : {&a, &b})
        for (int i = 0; i < p->size(); ++i) {
            const QPointF edge = p->at((i + 1) % p->size()) - p->at(i);
            const double length = std::hypot(edge.x(), edge.y());
            if (length <= 0)
                continue;
            const QPointF normal(-edge.y() / length, edge.x() / length);
            double aMin = HUGE_VAL, aMax = -HUGE_VAL, bMin = HUGE_VAL, bMax = -HUGE_VAL;
            for (const QPointF& q : a) {
                const double d = QPointF::dotProduct(q, normal);
                aMin = std::min(aMin, d);
                aMax = std::max(aMax, d);
            }
            for (const QPointF& q : b) {
                const double d = QPointF::dotProduct(q, normal);
                bMin = std::min(bMin, d);
                bMax = std::max(bMax, d);
            }
            widest = std::max(widest, std::max(bMin - aMax, aMin - bMax));
        }
    return widest;
}

// Whether the point lies inside the convex outline, or within `tolerance` of it.
bool insideConvex(const QPolygonF& outline, const QPointF& p, double tolerance)
{
    int left = 0, right = 0;
    for (int i = 0; i < outline.size(); ++i) {
        const QPointF a = outline.at(i), edge = outline.at((i + 1) % outline.size()) - a;
        const double length = std::hypot(edge.x(), edge.y());
        if (length <= 0)
            continue;
        const double side = (edge.x() * (p.y() - a.y()) - edge.y() * (p.x() - a.x())) / length;
        left += side >= -tolerance;
        right += side <= tolerance;
    }
    return left == outline.size() || right == outline.size();
}

// Routes of a street grid as the project map draws them: a line per stretch between two
// manholes, vertical and horizontal, each labelled twice (its notes in one layer, its length
// in another, over the same lines), the manholes labelled with their notes, and photo notes
// beside them in the overlay pass. 800 x 800 pixels around (0, 0).
struct StreetGrid
{
    PaintScene s;
    LayerVector* notes = nullptr;
    LayerVector* lengths = nullptr;
    LayerVector* manholes = nullptr;
    LayerVector* photos = nullptr;
    int features = 0;

    StreetGrid()
    {
        s.map.setSize(QSizeF(800, 800));
        notes = addVectorLayer(s.map, "notes", geos::geom::GEOS_LINESTRING, "vectormap", "text");
        lengths = addVectorLayer(s.map, "lengths", geos::geom::GEOS_LINESTRING, "vectormap", "text");
        manholes = addVectorLayer(s.map, "manholes", geos::geom::GEOS_POINT, "vectormap", "text");
        for (LayerVector* layer : {notes, lengths, manholes}) {
            layer->defaultStyle.label_field = 0;
            layer->defaultStyle.pen = QPen(Qt::blue, 2);
        }
        manholes->defaultStyle.point_size = 6;
        // Notes of the overlay pass, placed in a problem of their own after the vector pass.
        photos = addVectorLayer(s.map, "photos", geos::geom::GEOS_POINT, "overlay", "text");
        photos->setOverlay(true);
        photos->defaultStyle.label_field = 0;
        static const char* const texts[] = {"Accesso dal cortile condominiale",
                                            "Marciapiede in porfido, ripristino a regola d'arte",
                                            "Tubo ostruito a metà tratta",
                                            "Chiusino danneggiato, da sostituire",
                                            "Attraversamento stradale all'incrocio",
                                            "Infrastruttura esistente riutilizzabile",
                                            "Lavori sospesi per il mercato settimanale",
                                            "Pozzetto coperto da auto in sosta"};
        const int n = int(sizeof texts / sizeof texts[0]);
        int k = 0;
        // Streets every 60 m, manholes every 30 m along them.
        for (int street = -3; street <= 3; ++street)
            for (int step = -4; step < 4; ++step) {
                const double c = street * 60.0, a = step * 30.0, b = a + 30.0;
                for (const bool vertical : {true, false}) {
                    const std::string wkt = vertical
                        ? QStringLiteral("LINESTRING(%1 %2,%1 %3)").arg(c).arg(a).arg(b).toStdString()
                        : QStringLiteral("LINESTRING(%2 %1,%3 %1)").arg(c).arg(a).arg(b).toStdString();
                    addFeature(notes->getSource(), wkt, {QString::fromUtf8(texts[k++ % n])});
                    addFeature(lengths->getSource(), wkt,
                               {QStringLiteral("%1,%2 m").arg(29 + k % 3).arg(10 + (k * 7) % 89)});
                    features += 2;
                }
                addFeature(manholes->getSource(), pointWkt(QPointF(c, a)).toStdString(), {QString::fromUtf8(texts[k % n])});
                addFeature(photos->getSource(), pointWkt(QPointF(c + 4, a + 15)).toStdString(), {QStringLiteral("Foto %1").arg(k)});
                features += 2;
            }
        s.map.layers().refreshIfDirty();
    }
};

} // namespace

class TestMapPaint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void redrawFollowsChangeCounters()
    {
        PaintScene s;
        s.frame();
        PaintStats last = s.map.paintStats();
        QCOMPARE(last.basemapRedraws, 1); // after the first layer refresh
        QCOMPARE(last.vectorRedraws, 1);

        s.frame();
        QCOMPARE(s.map.paintStats().basemapRedraws, last.basemapRedraws);
        QCOMPARE(s.map.paintStats().vectorRedraws, last.vectorRedraws);

        addFeature(s.marks, "POINT(10 10)"); // overlay: no pixmap
        s.frame();
        QCOMPARE(s.map.paintStats().basemapRedraws, last.basemapRedraws);
        QCOMPARE(s.map.paintStats().vectorRedraws, last.vectorRedraws);

        addFeature(s.roads, "LINESTRING(0 0,100 100)"); // vector only
        s.frame();
        QCOMPARE(s.map.paintStats().basemapRedraws, last.basemapRedraws);
        QCOMPARE(s.map.paintStats().vectorRedraws, last.vectorRedraws + 1);

        FeatureRaster* tile = s.base->createFeatureRaster(geos::geom::Envelope(0, 500, 0, 500), 0);
        QImage green(16, 16, QImage::Format_ARGB32);
        green.fill(Qt::green);
        tile->setFromImage(green);
        s.base->addFeature(tile); // basemap only
        s.frame();
        QCOMPARE(s.map.paintStats().basemapRedraws, last.basemapRedraws + 1);
        QCOMPARE(s.map.paintStats().vectorRedraws, last.vectorRedraws + 1);
        // The tile lies right of the centre and above it: green there.
        QCOMPARE(s.at(250, 100), QColor(Qt::green));
    }

    // A source held by someone else (a loader) is skipped without waiting and without
    // touching its flag; its change is drawn on the first frame after it is released.
    void painterSkipsABusySourceAndDrawsItLater()
    {
        PaintScene s;
        s.frame();
        QVERIFY(isRed(s.at(100, 150)));
        QVERIFY(!isRed(s.at(300, 150)));

        s.map.sources().lockSource(s.areas);
        addFeature(s.areas, "POLYGON((0 -5000,5000 -5000,5000 5000,0 5000,0 -5000))");
        s.frame();
        QCOMPARE(s.areas->busyValue(), int(SourceBag::BusyGui));
        QVERIFY(!isRed(s.at(300, 150)));
        const int redraws = s.map.paintStats().vectorRedraws;

        s.map.sources().unlockSource(s.areas);
        s.frame();
        QCOMPARE(s.map.paintStats().vectorRedraws, redraws + 1);
        QVERIFY(isRed(s.at(300, 150)));
        QVERIFY(isRed(s.at(100, 150)));
        QCOMPARE(s.areas->busyValue(), 0);
    }

    // A large line layer of wide pens, some dashed and translucent, a few lines selected:
    // drawn in stripes by several threads it gives the very picture one thread draws.
    void largeLineLayerDrawsTheSameInStripes()
    {
        const auto scene = [](PaintScene& s, bool striped) {
            s.map.setStripedLinesAtLeast(striped ? 1000 : std::numeric_limits<int>::max());
            auto* layer = dynamic_cast<LayerVector*>(s.map.layers().getLayer(QStringLiteral("roads")));
            QVERIFY(layer);
            static std::vector<VectorStyle> styles(3);
            styles[0].pen = QPen(QColor(0, 176, 80), 5);
            styles[1].pen = QPen(QColor(191, 191, 191), 5, Qt::DashLine);
            styles[2].pen = QPen(QColor(255, 0, 0, 150), 7, Qt::SolidLine, Qt::FlatCap);
            styles[2].pen_el = QPen(QColor(0, 0, 0), 9);
            layer->styleCallback = [](Layer*, Feature* f) { return &styles[std::size_t(f->id % 3)]; };
            layer->selectedStyle.pen = QPen(Qt::yellow, 6);
            std::mt19937 random(15);
            std::uniform_real_distribution<double> across(-1100, 1100), step(-120, 120);
            for (int i = 0; i < 6000; ++i) {
                double x = across(random), y = across(random);
                std::ostringstream wkt;
                wkt << "LINESTRING(" << x << ' ' << y;
                for (int k = 0; k < 3; ++k)
                    wkt << ',' << (x += step(random)) << ' ' << (y += step(random));
                wkt << ')';
                const int id = addFeature(s.roads, wkt.str());
                if (id % 97 == 0)
                    s.roads->selectFeature(id);
            }
            s.frame();
        };
        PaintScene one;
        scene(one, false);
        PaintScene several;
        scene(several, true);
        QCOMPARE(one.map.paintStats().stripedLines, 0);
        QVERIFY2(several.map.paintStats().stripedLines >= 5000,
                 qPrintable(QString::number(several.map.paintStats().stripedLines)));
        int painted = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 200; x < 400; ++x)
                painted += one.image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        }
        QVERIFY(painted > 200 * 300 / 2);
        QCOMPARE(several.image, one.image);
    }

    void dragShowsCachedImagesAndRedrawsNothing()
    {
        PaintScene s;
        s.frame();
        QVERIFY(isRed(s.at(190, 100)));
        QCOMPARE(s.at(215, 100), kIvory);
        const PaintStats before = s.map.paintStats();

        QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        s.map.mousePressEvent(&press);
        QMouseEvent move(QEvent::MouseMove, QPointF(130, 100), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        s.map.mouseMoveEvent(&move);
        addFeature(s.roads, "LINESTRING(0 0,100 100)"); // changed, yet not redrawn while dragging
        s.frame();
        QCOMPARE(s.map.paintStats().basemapRedraws, before.basemapRedraws);
        QCOMPARE(s.map.paintStats().vectorRedraws, before.vectorRedraws);
        QVERIFY(isRed(s.at(220, 100))); // shifted by the drag offset
        QCOMPARE(s.at(235, 100), kIvory);

        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(130, 100), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        s.map.mouseReleaseEvent(&release);
        s.frame();
        QCOMPARE(s.map.paintStats().vectorRedraws, before.vectorRedraws + 1);
        QVERIFY(isRed(s.at(220, 100))); // the view moved by the same amount
        QCOMPARE(s.at(235, 100), kIvory);
    }

    void wheelGestureScalesCachedImagesAboutTheAnchor()
    {
        PaintScene s;
        s.frame();
        const PaintStats before = s.map.paintStats();
        QWheelEvent wheel(QPointF(100, 150), QPointF(100, 150), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        s.map.wheelEvent(&wheel);
        QCOMPARE(s.map.pendingZoomSteps(), 2);
        s.frame();
        QCOMPARE(s.map.paintStats().vectorRedraws, before.vectorRedraws);
        // The polygon's edge at x 200 is now at 100 + 4 * 100 = 500: off the right side.
        QVERIFY(isRed(s.at(380, 100)));
    }

    void basemapMaskShowsBasemapInsideTheCircle()
    {
        PaintScene s;
        s.map.setBasemapMask(true);
        s.frame();
        QCOMPARE(s.at(170, 120), kIvory); // inside the circle: the basemap
        QVERIFY(isRed(s.at(40, 120)));     // outside: the vector layer
        s.map.setBasemapMask(false);
        s.frame();
        QVERIFY(isRed(s.at(170, 120)));
    }

    void labelsArePlacedOncePerFeature()
    {
        PaintScene s;
        LayerVector* names = addVectorLayer(s.map, "names", geos::geom::GEOS_POINT, "vectormap", "name");
        names->defaultStyle.label_field = 0;
        names->defaultStyle.point_size = 3;
        addFeature(names->getSource(), "POINT(200 100)", {QStringLiteral("Alfa")});
        LayerVector* cables = addVectorLayer(s.map, "cables", geos::geom::GEOS_MULTILINESTRING, "vectormap", "name");
        cables->defaultStyle.label_field = 0;
        // Two parts, one feature: registered once in the "_L" engine layer.
        addFeature(cables->getSource(), "MULTILINESTRING((-300 -300,300 -300),(-300 -400,300 -400))",
                   {QStringLiteral("Cavo 1")});
        LayerVector* deep = addVectorLayer(s.map, "deep", geos::geom::GEOS_POINT, "vectormap", "name");
        deep->defaultStyle.label_field = 0;
        deep->setMinZoom(18); // below its minimum zoom: neither drawn nor labelled
        addFeature(deep->getSource(), "POINT(-200 200)", {QStringLiteral("Deep")});
        s.map.layers().refreshIfDirty();

        s.frame();
        // A second registration of the cable would raise in the engine and lose the whole
        // pass; both parts of the one registered cable may carry a label.
        const int placed = s.map.paintStats().labelsPlaced;
        QVERIFY2(placed == 2 || placed == 3, qPrintable(QString::number(placed)));
        s.frame(); // nothing changed: the cached vector image keeps its labels
        QCOMPARE(s.map.paintStats().labelsPlaced, placed);

        // Below its minimum zoom the "deep" layer adds no label even when it alone changes.
        names->setVisible(false);
        cables->setVisible(false);
        s.map.layers().refreshIfDirty();
        s.frame();
        QCOMPARE(s.map.paintStats().labelsPlaced, placed);
    }

    // The label engine's diagnostics (the feature count of a pass, the engine's time at its
    // end) go to the log's label category, off unless asked for; never to standard output.
    void labelDiagnosticsGoToTheLogOnly_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::newRow("default") << false;
        QTest::newRow("kv.map.labels.debug=true") << true;
    }
    void labelDiagnosticsGoToTheLogOnly()
    {
        QFETCH(bool, asked);
        QLoggingCategory::setFilterRules(asked ? QStringLiteral("kv.map.labels.debug=true") : QString());
        LogCapture log;
        std::ostringstream out;
        std::streambuf* stdoutBuffer = std::cout.rdbuf(out.rdbuf());
        {
            PaintScene s;
            LayerVector* names = addVectorLayer(s.map, "names", geos::geom::GEOS_POINT, "vectormap", "name");
            names->defaultStyle.label_field = 0;
            addFeature(names->getSource(), "POINT(200 100)", {QStringLiteral("Alfa")});
            s.map.layers().refreshIfDirty();
            s.frame();
            QCOMPARE(s.map.paintStats().labelsPlaced, 1);
        }
        std::cout.rdbuf(stdoutBuffer);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(QString::fromStdString(out.str()), QString());
        QCOMPARE(log.matching(QStringLiteral("NbFt : 1")).size(), asked ? 1 : 0);
        QCOMPARE(log.matching(QStringLiteral("Acces/Concvert time: ")).size(), asked ? 1 : 0);
    }

    // A crowded view: the label pass is recorded (one outline per label drawn, none of them
    // overlapping another) and a second full redraw of the same view places the same set.
    void crowdedLabelPassIsRepeatable()
    {
        PaintScene s;
        LayerVector* names = addVectorLayer(s.map, "names", geos::geom::GEOS_POINT, "vectormap", "name");
        names->defaultStyle.label_field = 0;
        const geos::geom::Envelope& view = s.map.view().getEnvelope();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> ux(view.getMinX(), view.getMaxX()), uy(view.getMinY(), view.getMaxY());
        for (int i = 0; i < 300; ++i)
            addFeature(names->getSource(), QStringLiteral("POINT(%1 %2)").arg(ux(rng), 0, 'f', 3).arg(uy(rng), 0, 'f', 3).toStdString(),
                       {QStringLiteral("N%1").arg(i)});
        s.map.layers().refreshIfDirty();

        int before = s.map.paintStats().labelsPlaced;
        s.frame();
        const PaintStats first = s.map.paintStats();
        const int placed = first.labelsPlaced - before;
        QVERIFY2(placed > 10 && placed < 300, qPrintable(QString::number(placed)));
        QCOMPARE(static_cast<int>(first.labelOutlines.size()), placed);
        for (size_t a = 0; a < first.labelOutlines.size(); ++a)
            for (size_t b = a + 1; b < first.labelOutlines.size(); ++b) {
                const QRectF common = first.labelOutlines[a].boundingRect() & first.labelOutlines[b].boundingRect();
                QVERIFY2(common.width() * common.height() < 1e-9, qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
            }

        s.map.sourcesChanged(); // a full redraw of the same view
        before = s.map.paintStats().labelsPlaced;
        s.frame();
        QCOMPARE(s.map.paintStats().labelsPlaced - before, placed);
        QCOMPARE(s.map.paintStats().labelSetHash, first.labelSetHash);
        QCOMPARE(s.map.paintStats().labelOutlines, first.labelOutlines);
    }

    // Labels registered in a frame are kept for the next: only a feature whose geometry was
    // replaced is registered again; a new text changes the label's size; features that leave
    // the view, the source or a visible layer leave the label engine.
    void labelRegistrationIsKeptAcrossFrames()
    {
        PaintScene s;
        LayerVector* names = addVectorLayer(s.map, "names", geos::geom::GEOS_POINT, "vectormap", "name");
        names->defaultStyle.label_field = 0;
        Source* source = names->getSource();
        std::vector<int> ids;
        for (int i = 0; i < 10; ++i)
            ids.push_back(addFeature(source, pointWkt(QPointF(-600 + 300 * (i % 5), i < 5 ? -200 : 200)).toStdString(),
                                     {QStringLiteral("N%1").arg(i)}));
        s.map.layers().refreshIfDirty();
        const auto frame = [&s] {
            const PaintStats before = s.map.paintStats();
            s.map.sourcesChanged(); // a full redraw of the view
            s.frame();
            return std::make_pair(s.map.paintStats().labelsRegistered - before.labelsRegistered,
                                  s.map.paintStats().labelsPlaced - before.labelsPlaced);
        };
        // The width of the label whose corner 0 (its lower left) lies on the point: in this
        // sparse view each label takes the place above and right of its point.
        const auto widthOf = [&s](double x, double y) {
            for (const QPolygonF& outline : s.map.paintStats().labelOutlines)
                if (std::abs(outline.at(0).x() - x) < 1e-6 && std::abs(outline.at(0).y() - y) < 1e-6)
                    return outline.boundingRect().width();
            return -1.0;
        };
        QCOMPARE(frame(), std::make_pair(10, 10));
        const quint64 first = s.map.paintStats().labelSetHash;
        const double width = widthOf(-600, -200);
        QVERIFY(width > 0);
        QCOMPARE(frame(), std::make_pair(0, 10));
        QCOMPARE(s.map.paintStats().labelSetHash, first);

        geos::io::WKTReader reader(source->getGeometryFactory());
        source->replaceFeatureGeometry(ids[0], reader.read(pointWkt(QPointF(-630, -200)).toStdString()).release());
        QCOMPARE(frame(), std::make_pair(1, 10));
        QVERIFY(s.map.paintStats().labelSetHash != first);
        QVERIFY(widthOf(-630, -200) > 0);
        QCOMPARE(widthOf(-600, -200), -1.0);

        source->getFeatureById(ids[1])->values.setValue(0, QStringLiteral("Nome 1"));
        QCOMPARE(frame(), std::make_pair(0, 10));
        // The longer label may move to another place around its point; it still stands on it.
        double longer = -1;
        for (const QPolygonF& outline : s.map.paintStats().labelOutlines) {
            const QRectF r = outline.boundingRect();
            if (r.left() <= -300 && r.right() >= -300 && r.top() <= -200 && r.bottom() >= -200)
                longer = r.width();
        }
        QVERIFY2(longer > 2 * width, qPrintable(QStringLiteral("%1 %2").arg(longer).arg(width)));

        source->removeFeature(ids[2]);
        QCOMPARE(frame(), std::make_pair(0, 9));
        lbl::Layer* engineLayer = s.map.labelEngine().layerByName("names_P");
        QVERIFY(engineLayer);
        QCOMPARE(engineLayer->features().size(), size_t(9));

        // The view moves right: the features left of it go from the engine, the others stay.
        s.map.setCenter(700, 0);
        QCOMPARE(frame().first, 0);
        QCOMPARE(engineLayer->features().size(), size_t(5));
        s.map.setCenter(0, 0);
        QCOMPARE(frame().first, 4);

        names->setVisible(false);
        s.map.layers().refreshIfDirty();
        s.frame();
        QVERIFY(!s.map.labelEngine().layerByName("names_P"));
    }

    // Layers of one pass with different label fonts: each label's box is its text in its own
    // layer's font, also when the font changes from layer to layer and back, and when a
    // layer's font changes between frames.
    void labelBoxesFollowEachLayersFont()
    {
        PaintScene s;
        const int sizes[3] = {10, 30, 10};
        LayerVector* layers[3] = {};
        for (int k = 0; k < 3; ++k) {
            LayerVector* layer = addVectorLayer(s.map, QStringLiteral("names%1").arg(k), geos::geom::GEOS_POINT,
                                                "vectormap", "name");
            layers[k] = layer;
            layer->defaultStyle.label_field = 0;
            QFont font = layer->defaultStyle.label_font;
            font.setPixelSize(sizes[k]);
            layer->defaultStyle.label_font = font;
            addFeature(layer->getSource(), pointWkt(QPointF(-600 + 500 * k, -200)).toStdString(),
                       {QStringLiteral("Nome")});
        }
        s.map.layers().refreshIfDirty();
        s.frame();
        QCOMPARE(static_cast<int>(s.map.paintStats().labelOutlines.size()), 3);
        // Each label takes the place above and right of its point.
        const auto widthAt = [&s](double x) {
            for (const QPolygonF& outline : s.map.paintStats().labelOutlines)
                if (std::abs(outline.at(0).x() - x) < 1e-6)
                    return outline.boundingRect().width();
            return -1.0;
        };
        const double small = widthAt(-600), large = widthAt(-100), smallAgain = widthAt(400);
        QVERIFY(small > 0);
        QVERIFY2(large > 2 * small, qPrintable(QStringLiteral("%1 %2").arg(large).arg(small)));
        QCOMPARE(smallAgain, small);

        // A layer's font changes between frames: its label, kept from the frame before with
        // the same text, takes the new size, and the old one again when the font comes back.
        const QFont smallFont = layers[0]->defaultStyle.label_font;
        layers[0]->defaultStyle.label_font = layers[1]->defaultStyle.label_font;
        s.map.sourcesChanged();
        s.frame();
        QCOMPARE(widthAt(-600), large);
        layers[0]->defaultStyle.label_font = smallFont;
        s.map.sourcesChanged();
        s.frame();
        QCOMPARE(widthAt(-600), small);
    }

    void labelText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("onoff");
        QTest::addColumn<double>("underRes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("double gets two decimals") << QVariant(3.14159) << QVariant() << 99999.0 << "3.14";
        QTest::newRow("text") << QVariant("N12") << QVariant() << 99999.0 << "N12";
        QTest::newRow("null value") << QVariant(QVariant::String) << QVariant() << 99999.0 << "";
        QTest::newRow("empty text") << QVariant("") << QVariant() << 99999.0 << "";
        QTest::newRow("coarser than label_under_res") << QVariant("N12") << QVariant() << 5.0 << "";
        QTest::newRow("switched off") << QVariant("N12") << QVariant(0) << 99999.0 << "";
        QTest::newRow("switched on") << QVariant("N12") << QVariant(2) << 99999.0 << "N12";
        QTest::newRow("switch null") << QVariant("N12") << QVariant(QVariant::Int) << 99999.0 << "";
        // The switch is on from 1 up, whatever type holds it.
        QTest::newRow("switch fraction below 1") << QVariant("N12") << QVariant(0.6) << 99999.0 << "";
        QTest::newRow("switch fraction above 1") << QVariant("N12") << QVariant(1.5) << 99999.0 << "N12";
        QTest::newRow("switch as text") << QVariant("N12") << QVariant("1") << 99999.0 << "N12";
        QTest::newRow("switch negative") << QVariant("N12") << QVariant(-3) << 99999.0 << "";
    }

    void labelText()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, onoff);
        QFETCH(double, underRes);
        QFETCH(QString, expected);
        TestMap map;
        map.setSize(QSizeF(400, 300));
        const double centre[2] = {200, 150};
        map.view().zoomAt(14 - map.view().getZoom(), centre); // about 9.55 m per pixel
        VectorStyle style;
        style.label_field = 0;
        style.label_under_res = underRes;
        Feature feature(1, nullptr);
        feature.values.setValue(0, value);
        if (onoff.isValid()) {
            style.label_onoff_field = 1;
            feature.values.setValue(1, onoff);
        }
        QString text;
        QCOMPARE(map.labelText(&style, &feature, text), !expected.isEmpty());
        if (!expected.isEmpty())
            QCOMPARE(text, expected);
    }

    void nearFieldAtFineResolution()
    {
        TestMap map;
        map.setSize(QSizeF(400, 300));
        VectorStyle style;
        style.label_field = 0;
        style.label_field_near = 1;
        style.label_near_res = 5;
        Feature feature(1, nullptr);
        feature.values.setValue(0, QStringLiteral("short"));
        feature.values.setValue(1, QStringLiteral("long name"));
        QString text;
        QVERIFY(map.labelText(&style, &feature, text)); // zoom 15: 4.78 m per pixel
        QCOMPARE(text, QString("long name"));
        map.zoomOut();
        QVERIFY(map.labelText(&style, &feature, text));
        QCOMPARE(text, QString("short"));
    }

    // The labels as painted: on street-grid scenes at the zooms of both base maps, at device
    // pixel ratios 1 and 2 and in a turned view, no two painted texts meet (a gap of a pixel
    // at least, so that two labels never read as one), and each painted text lies inside the
    // box the label engine placed for it.
    void paintedLabelsKeepApart_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("rotation");
        QTest::newRow("zoom 19, ratio 1") << 19 << 1.0 << 0.0;
        QTest::newRow("zoom 19, ratio 2") << 19 << 2.0 << 0.0;
        QTest::newRow("zoom 20, ratio 1") << 20 << 1.0 << 0.0;
        QTest::newRow("zoom 20, ratio 2") << 20 << 2.0 << 0.0;
        QTest::newRow("zoom 21, ratio 2") << 21 << 2.0 << 0.0;
        QTest::newRow("zoom 20, turned view") << 20 << 1.0 << 30.0;
    }
    void paintedLabelsKeepApart()
    {
        QFETCH(int, zoom);
        QFETCH(double, ratio);
        QFETCH(double, rotation);
        StreetGrid grid;
        TestMap& map = grid.s.map;
        map.view().setMaxZoom(22);
        while (map.view().getZoom() < zoom)
            map.zoomIn();
        QCOMPARE(map.view().getZoom(), zoom);
        map.setRotation(rotation);
        map.view().setSize(800, 800, 96, ratio);
        grid.s.image = QImage(800, 800, QImage::Format_ARGB32_Premultiplied);
        map.sourcesChanged();
        grid.s.frame();

        const PaintStats& stats = map.paintStats();
        std::vector<QPolygonF> painted;
        for (const auto& pass : stats.paintedLabelOutlines)
            painted.insert(painted.end(), pass.begin(), pass.end());
        QVERIFY2(painted.size() > 8, qPrintable(QString::number(painted.size())));
        QVERIFY(!stats.paintedLabelOutlines[2].empty());
        for (int pass = 0; pass < 3; ++pass) {
            const auto& boxes = stats.placedLabelBoxes[pass];
            const auto& texts = stats.paintedLabelOutlines[pass];
            QCOMPARE(texts.size(), boxes.size());
            for (std::size_t i = 0; i < texts.size(); ++i)
                for (const QPointF& p : texts[i])
                    QVERIFY2(insideConvex(boxes[i], p, 0.01),
                             qPrintable(QStringLiteral("pass %1, label %2 painted beyond its box: %3 not in %4")
                                            .arg(pass)
                                            .arg(i)
                                            .arg(QStringLiteral("(%1 %2)").arg(p.x()).arg(p.y()))
                                            .arg(QStringLiteral("(%1 %2, %3 %4, %5 %6, %7 %8)")
                                                     .arg(boxes[i][0].x()).arg(boxes[i][0].y())
                                                     .arg(boxes[i][1].x()).arg(boxes[i][1].y())
                                                     .arg(boxes[i][2].x()).arg(boxes[i][2].y())
                                                     .arg(boxes[i][3].x()).arg(boxes[i][3].y()))));
        }
        for (std::size_t a = 0; a < painted.size(); ++a)
            for (std::size_t b = a + 1; b < painted.size(); ++b)
                QVERIFY2(outlineGap(painted[a], painted[b]) >= 1,
                         qPrintable(QStringLiteral("labels %1 and %2 %3 px apart").arg(a).arg(b).arg(outlineGap(painted[a], painted[b]))));
    }

    void textAlignmentAroundAPoint()
    {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        VectorStyle style;
        QRectF centred, leftAligned;
        GisMap::drawTextAligned(&painter, 100, 100, &style, "MMMM", &centred);
        style.label_aligment = Qt::AlignLeft | Qt::AlignTop;
        style.label_offset = 5;
        GisMap::drawTextAligned(&painter, 100, 100, &style, "MMMM", &leftAligned);
        QVERIFY(qAbs(centred.center().x() - 100) < 1.0);
        QVERIFY(qAbs(centred.center().y() - 100) < 1.0);
        QCOMPARE(leftAligned.left(), 105.0);
        QCOMPARE(leftAligned.top(), 105.0);
    }
};

KV_TEST_MAIN(TestMapPaint)

#include "tst_mappaint.moc"
