#include <QtTest>
#include "kvtestmain.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "stripedlines.h"

using namespace vyk;

namespace {

struct Drawn
{
    int pen;
    QPolygonF points;
};

// Lines of every kind a map draws (wide, dashed, hairline, flat and square caps), many
// of them across the stripes' borders and past the image's edges, each pen in use
// several times in a row and then again later, so that order decides which colour ends on
// top where lines cross.
// With `crowd` below 1 they start in that top part of the image only, as a project that
// fills part of the view.
std::vector<Drawn> someLines(int count, const QSizeF& size, int pens, qreal crowd = 1)
{
    QRandomGenerator random(20261215);
    std::vector<Drawn> lines;
    for (int i = 0; i < count; ++i) {
        Drawn line{(i / 3) % pens, {}};
        QPointF at(random.bounded(size.width() * 1.2) - size.width() * 0.1,
                   random.bounded(size.height() * 1.2 * crowd) - size.height() * 0.1);
        const int points = 2 + random.bounded(5);
        for (int k = 0; k < points; ++k) {
            line.points << at;
            at += QPointF(random.bounded(60.0) - 30, random.bounded(60.0) - 30);
        }
        lines.push_back(line);
    }
    return lines;
}

// The wide pens of route styles and selections, and with `hairlines` the one-pixel pens of
// their inner lines; `more` wide pens of other colours and widths after them, as a layer of
// many styles has.
std::vector<QPen> somePens(bool hairlines, int more = 0)
{
    std::vector<QPen> pens;
    QPen wide(QColor(0, 176, 80), 5);
    wide.setJoinStyle(Qt::BevelJoin);
    pens.push_back(wide);
    if (hairlines)
        pens.push_back(QPen(QColor(100, 180, 255), 1));
    pens.push_back(QPen(QColor(191, 191, 191), 5, Qt::DashLine));
    pens.push_back(QPen(QColor(255, 0, 0, 160), 7, Qt::DotLine, Qt::FlatCap, Qt::MiterJoin));
    if (hairlines)
        pens.push_back(QPen(QColor(Qt::yellow), 0));
    pens.push_back(QPen(QColor(Qt::yellow), 12));
    for (int k = 0; k < more; ++k)
        pens.push_back(QPen(QColor::fromHsv(k * 360 / std::max(1, more), 200, 220, 200), 2 + k % 5));
    return pens;
}

QImage background(const QSize& size, qreal ratio)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    // Something below the lines, as an earlier layer leaves it.
    QPainter painter(&image);
    painter.fillRect(QRectF(0, 0, size.width() / ratio / 3, size.height() / ratio), QColor(20, 20, 200, 90));
    return image;
}

// The rows of the pixels that differ.
std::vector<int> rowsThatDiffer(const QImage& a, const QImage& b)
{
    std::vector<int> rows;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] != q[x])
                rows.push_back(y);
        }
    }
    return rows;
}

struct Drawing
{
    QImage expected; // by one painter
    QImage striped;
    int painted = 0; // pixels the lines changed
    std::vector<int> rows; // where the stripes began
};

// The lines drawn by one painter, and in stripes onto the same background.
Drawing drawBothWays(int threads, qreal ratio, const QTransform& view, bool hairlines, qreal crowd, int morePens)
{
    const QSize size(int(331 * ratio), int(257 * ratio));
    const std::vector<QPen> pens = somePens(hairlines, morePens);
    const std::vector<Drawn> lines = someLines(2500 * threads, QSizeF(331, 257), int(pens.size()), crowd);
    Drawing drawing{background(size, ratio), background(size, ratio), 0, {}};
    const QImage below = drawing.expected.copy();
    QTransform device;
    {
        QPainter painter(&drawing.expected);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setTransform(view, true);
        device = painter.deviceTransform();
        for (const Drawn& line : lines) {
            painter.setPen(pens[std::size_t(line.pen)]);
            painter.drawPolyline(line.points);
        }
    }
    StripedLines list;
    for (const Drawn& line : lines)
        list.add(&pens[std::size_t(line.pen)], line.points.constData(), line.points.size());
    if (list.count() != int(lines.size()))
        return {};
    {
        // As the map does it: the painter that drew the layers below stays open.
        QPainter painter(&drawing.striped);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setTransform(view, true);
        if (painter.deviceTransform() != device)
            return {};
        drawing.rows = list.stripeRows(painter.deviceTransform(), size.height(), threads);
        list.paint(drawing.striped, painter.deviceTransform(), threads);
    }
    if (!list.isEmpty())
        return {};
    drawing.painted = int(rowsThatDiffer(below, drawing.expected).size());
    return drawing;
}


} // namespace

class TestStripedLines : public QObject
{
    Q_OBJECT

private slots:
    void stripesDrawWhatOnePainterDraws_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QTransform>("view");
        QTest::addColumn<qreal>("crowd");
        QTest::addColumn<int>("morePens");
        QTest::newRow("one thread") << 1 << 1.0 << QTransform() << 1.0 << 0;
        QTest::newRow("four threads") << 4 << 1.0 << QTransform() << 1.0 << 0;
        QTest::newRow("three threads, odd rows") << 3 << 1.0 << QTransform() << 1.0 << 0;
        QTest::newRow("high-density screen") << 4 << 2.0 << QTransform() << 1.0 << 0;
        QTest::newRow("fractional density, scaled and moved") << 4 << 1.5 << QTransform(1.3, 0, 0, 1.3, 7.5, -3.25)
                                                              << 1.0 << 0;
        QTest::newRow("rotated view") << 4 << 1.0 << QTransform().rotate(17) << 1.0 << 0;
        QTest::newRow("lines crowded at the top") << 4 << 1.0 << QTransform() << 0.3 << 0;
        // More pens than a stripe keeps painters for: the last one changes its pen.
        QTest::newRow("many pens, one thread") << 1 << 1.0 << QTransform() << 1.0 << 40;
        QTest::newRow("many pens, four threads") << 4 << 1.0 << QTransform() << 1.0 << 40;
    }

    // Wide pens are stroked into shapes that are only clipped at a stripe's edge: the same
    // pixels, every one, in the same order.
    void stripesDrawWhatOnePainterDraws()
    {
        QFETCH(int, threads);
        QFETCH(qreal, ratio);
        QFETCH(QTransform, view);
        QFETCH(qreal, crowd);
        QFETCH(int, morePens);
        const Drawing drawing = drawBothWays(threads, ratio, view, false, crowd, morePens);
        QVERIFY(!drawing.expected.isNull());
        QVERIFY(drawing.painted > drawing.expected.width() * drawing.expected.height() * crowd / 4);
        QCOMPARE(int(rowsThatDiffer(drawing.expected, drawing.striped).size()), 0);
    }

    void hairlinesDifferOnlyWhereTheyCrossAStripeEdge_data() { stripesDrawWhatOnePainterDraws_data(); }

    // A one-pixel line is stepped from where it enters the image: one that crosses a
    // stripe's edge may put a few of its pixels a step apart there, within the length of its
    // segment (at most 42 px here), and nowhere else.
    void hairlinesDifferOnlyWhereTheyCrossAStripeEdge()
    {
        QFETCH(int, threads);
        QFETCH(qreal, ratio);
        QFETCH(QTransform, view);
        QFETCH(qreal, crowd);
        QFETCH(int, morePens);
        const Drawing drawing = drawBothWays(threads, ratio, view, true, crowd, morePens);
        QVERIFY(!drawing.expected.isNull());
        QCOMPARE(int(drawing.rows.size()), threads + 1);
        const std::vector<int> rows = rowsThatDiffer(drawing.expected, drawing.striped);
        const double reach = 43 * ratio * 1.3 + 2;
        for (int row : rows) {
            bool nearEdge = false;
            for (int s = 1; s < threads; ++s)
                nearEdge = nearEdge || std::abs(row - drawing.rows[std::size_t(s)]) <= reach;
            QVERIFY2(nearEdge, qPrintable(QStringLiteral("row %1 differs").arg(row)));
        }
        QVERIFY2(int(rows.size()) <= drawing.painted / 20,
                 qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(rows.size()).arg(drawing.painted)));
    }

    // A project that fills the top of the view: even stripes would leave the threads below
    // it idle while the top one draws nearly everything.
    void stripesShareTheLinesWhereverTheyCrowd_data()
    {
        QTest::addColumn<int>("stripes");
        QTest::addColumn<qreal>("crowd");
        QTest::addColumn<QTransform>("view");
        QTest::newRow("top quarter, four stripes") << 4 << 0.25 << QTransform();
        QTest::newRow("top third, three stripes") << 3 << 0.33 << QTransform();
        QTest::newRow("everywhere, four stripes") << 4 << 1.0 << QTransform();
        QTest::newRow("top quarter, scaled to a dense screen") << 4 << 0.25 << QTransform::fromScale(2, 2);
    }

    void stripesShareTheLinesWhereverTheyCrowd()
    {
        QFETCH(int, stripes);
        QFETCH(qreal, crowd);
        QFETCH(QTransform, view);
        const QSizeF size(400, 300);
        const int height = int(size.height() * view.m22());
        QPen pen(Qt::red, 5);
        // Short routes, as a whole town shows them: a few pixels each.
        QRandomGenerator random(7);
        std::vector<Drawn> lines(4000);
        for (Drawn& line : lines) {
            const QPointF at(random.bounded(size.width()), random.bounded(size.height() * crowd));
            line.points << at << at + QPointF(random.bounded(6.0) - 3, random.bounded(6.0) - 3);
        }
        StripedLines list;
        for (const Drawn& line : lines)
            list.add(&pen, line.points.constData(), line.points.size());
        const std::vector<int> rows = list.stripeRows(view, height, stripes);
        QCOMPARE(int(rows.size()), stripes + 1);
        QCOMPARE(rows.front(), 0);
        QCOMPARE(rows.back(), height);
        std::vector<int> inStripe(std::size_t(stripes), 0);
        int onImage = 0;
        for (const Drawn& line : lines) {
            const double centre = view.map(line.points.boundingRect().center()).y();
            if (centre < 0 || centre >= height)
                continue;
            ++onImage;
            const auto after = std::upper_bound(rows.begin(), rows.end(), int(centre));
            ++inStripe[std::size_t(after - rows.begin() - 1)];
        }
        for (int k = 0; k < stripes; ++k) {
            QVERIFY2(rows[std::size_t(k)] < rows[std::size_t(k) + 1], "a stripe without rows");
            QVERIFY2(std::abs(inStripe[std::size_t(k)] - onImage / stripes) <= onImage / stripes / 4,
                     qPrintable(QStringLiteral("stripe %1 (rows %2-%3) holds %4 of %5 lines")
                                    .arg(k).arg(rows[std::size_t(k)]).arg(rows[std::size_t(k) + 1])
                                    .arg(inStripe[std::size_t(k)]).arg(onImage)));
        }
    }

    // A stripe draws a line only as far as its stroke can reach: far enough for every pixel
    // the stroke changes, and not much farther, or lines near a stripe's edge are stroked
    // by both stripes for nothing.
    void reachCoversWhatAStrokePaints_data()
    {
        QTest::addColumn<QPen>("pen");
        QTest::addColumn<QTransform>("view");
        QTest::addColumn<QPolygonF>("points");
        // A diagonal end puts a square cap's corner farthest; a bend of 62 degrees makes a
        // mitre just short of a limit of 2.
        const QPolygonF diagonal(QVector<QPointF>{QPointF(60, 60), QPointF(140, 140)});
        const QPolygonF bend(QVector<QPointF>{QPointF(90, 200), QPointF(150, 100), QPointF(210, 200)});
        QTest::newRow("5 px, square cap") << QPen(Qt::red, 5) << QTransform() << diagonal;
        QTest::newRow("12 px, round cap") << QPen(Qt::red, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                                          << QTransform() << diagonal;
        QTest::newRow("7 px mitre, limit 2") << QPen(Qt::red, 7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                                             << QTransform() << bend;
        QTest::newRow("7 px mitre, scaled twice") << QPen(Qt::red, 7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                                                  << QTransform::fromScale(2, 2) << bend;
        QTest::newRow("5 px dashes, stretched upright") << QPen(Qt::red, 5, Qt::DashLine)
                                                        << QTransform::fromScale(1, 3) << diagonal;
        QTest::newRow("5 px, rotated and stretched") << QPen(Qt::red, 5) << QTransform(0.6, 2.4, -0.8, 0.3, 200, 0)
                                                     << diagonal;
        QTest::newRow("hairline") << QPen(Qt::red, 0) << QTransform::fromScale(3, 3) << diagonal;
    }

    void reachCoversWhatAStrokePaints()
    {
        QFETCH(QPen, pen);
        QFETCH(QTransform, view);
        QFETCH(QPolygonF, points);
        QImage image(900, 900, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setTransform(view);
            painter.setPen(pen);
            painter.drawPolyline(points);
        }
        const QRectF bounds = view.map(points).boundingRect();
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            if (std::any_of(row, row + image.width(), [](QRgb p) { return qAlpha(p) != 0; })) {
                first = first < 0 ? y : first;
                last = y;
            }
        }
        QVERIFY(first > 0 && last < image.height() - 1); // the whole stroke is on the image
        const double painted = std::max(bounds.top() - first, last + 1 - bounds.bottom());
        const double reach = StripedLines::strokeReach(pen, view);
        QVERIFY2(painted <= reach, qPrintable(QStringLiteral("painted %1 rows out, reach %2").arg(painted).arg(reach)));
        QVERIFY2(reach <= painted + 3, qPrintable(QStringLiteral("painted %1 rows out, reach %2").arg(painted).arg(reach)));
        QVERIFY(std::isinf(StripedLines::strokeReach(pen, QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1))));
    }

    // A view or mitre limit that is not a finite number gives a reach no stripe lies beyond:
    // every stripe then draws the line rather than lose it. (A pen refuses such a width.)
    void unboundedNumbersReachEveryStripe()
    {
        const double nan = std::nan("");
        const double inf = std::numeric_limits<double>::infinity();
        const QPen wide(Qt::red, 5);
        QPen mitre(Qt::red, 5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        mitre.setMiterLimit(inf);
        for (const double reach : {StripedLines::strokeReach(wide, QTransform(nan, 0, 0, 1, 0, 0)),
                                   StripedLines::strokeReach(wide, QTransform(1, 0, 0, inf, 0, 0)),
                                   StripedLines::strokeReach(mitre, QTransform())})
            QVERIFY2(!(reach < 1e300), qPrintable(QString::number(reach)));
    }

    // No line on the image, or an image of fewer rows than stripes: each stripe keeps a row.
    void stripeRowsOfNoWorkAreEven()
    {
        StripedLines list;
        QCOMPARE(list.stripeRows(QTransform(), 100, 4), (std::vector<int>{0, 25, 50, 75, 100}));
        QPen pen(Qt::red, 3);
        const QPointF far[] = {QPointF(-500, -500), QPointF(-400, -450)};
        const double nan = std::nan("");
        const QPointF unknown[] = {QPointF(nan, nan), QPointF(nan, 1)};
        list.add(&pen, far, 2);
        list.add(&pen, unknown, 2);
        QCOMPARE(list.stripeRows(QTransform(), 100, 4), (std::vector<int>{0, 25, 50, 75, 100}));
        const QPointF low[] = {QPointF(1, 2.5), QPointF(3, 2.5)};
        list.add(&pen, low, 2);
        QCOMPARE(list.stripeRows(QTransform(), 3, 4), (std::vector<int>{0, 1, 2, 3}));
    }

    void noLinesLeaveTheImageAlone()
    {
        QImage image = background(QSize(40, 30), 1);
        const QImage before = image.copy();
        StripedLines list;
        list.paint(image, QTransform(), 4);
        QCOMPARE(image, before);
        QPen pen(Qt::red, 3);
        const QPointF far[] = {QPointF(-500, -500), QPointF(-400, -450)};
        list.add(&pen, far, 2);
        list.paint(image, QTransform(), 4);
        QCOMPARE(image, before);
    }
};

KV_TEST_MAIN(TestStripedLines)
#include "tst_stripedlines.moc"
