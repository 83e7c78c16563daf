// The styles of photo notes and the painter that draws a notes document onto a photo.
#include <QtTest>
#include "kvtestmain.h"

#include <QImage>

#include "notesstylecache.h"

namespace {

// A new QImage holds undefined pixels, so without the fill neither the white checks nor the
// whole-image comparisons would mean anything.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

QColor at(const QImage& image, int column, int row)
{
    return image.pixelColor(column, row);
}

// Leaves a few levels of room per channel, so a trace of antialiasing at an edge does not count as
// ink.
bool isWhite(const QColor& c)
{
    return c.red() > 250 && c.green() > 250 && c.blue() > 250;
}

// The box of every non-white pixel in the rows from `fromRow` down.
QRect inkBelow(const QImage& image, int fromRow)
{
    // Starts as a null rectangle, whose union with another is that other one. An image without ink
    // therefore returns an invalid box, which callers can test with isValid().
    QRect box;
    for (int y = fromRow; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!isWhite(at(image, x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The extra members are pasted directly behind the position, so a non-empty text has to begin with
// its own comma.
QString point(double x, double y, const QString& members)
{
    return QStringLiteral("{\"pos\":\"POINT (%1 %2)\"%3}").arg(x).arg(y).arg(members);
}

// Several objects go in as one text already joined by commas. The two-argument arg() fills both
// places in one pass, so a percent sign in the points is not taken for a marker.
QString document(const QString& points, const QString& lines = QString())
{
    return QStringLiteral("{\"points\":[%1],\"lines\":[%2]}").arg(points, lines);
}

} // namespace

// Positions in a document count y upwards while the pixel checks use image rows, so row = height -
// y. Many points sit at half the height, where both numbers agree; yCountsUpFromTheBottomEdge is
// the test that tells them apart.
class TestNotesPaint : public QObject
{
    Q_OBJECT

private slots:
    void presetPointIsASquareOfItsColourWhateverItsOwnMembers()
    {
        QImage image = blank(200, 200);
        NotesStyleCache cache;
        // Type 2 ("AP INTERRATO"): a red square of half side 15, not a white circle of 5.
        QVERIFY(cache.paintNotes(&image, document(point(100, 100, ",\"type\":2,\"c\":3,\"w\":5,\"s\":0"))));
        QCOMPARE(at(image, 100, 100), QColor(255, 0, 0));
        // 12 px off on both axes is about 17 px from the centre, so a circle of radius 15 would
        // leave this pixel white.
        QCOMPARE(at(image, 88, 88), QColor(255, 0, 0)); // a corner: square, not circle
        QCOMPARE(at(image, 112, 112), QColor(255, 0, 0));
        QVERIFY(isWhite(at(image, 100, 118)));
        QVERIFY(isWhite(at(image, 118, 100)));
        // Checked as a range because antialiasing may blend the thin outline with the fill or the
        // background.
        const QColor edge = at(image, 100, 85); // the 1 px outline, rgb(160, 0, 0)
        QVERIFY2(edge.red() < 230 && edge.red() > 120 && edge.green() < 40, qPrintable(edge.name()));
    }

    void userPointIsACircleWithDarkerOutlineAndTextBelow()
    {
        QImage image = blank(300, 300);
        NotesStyleCache cache;
        QVERIFY(cache.paintNotes(&image,
                                 document(point(150, 150, ",\"notes\":\"NOTA\",\"type\":0,\"c\":7,\"w\":12,\"s\":0"))));
        QCOMPARE(at(image, 150, 150), QColor(255, 0, 0));
        QCOMPARE(at(image, 156, 156), QColor(255, 0, 0)); // 8.5 px from the centre
        QVERIFY(isWhite(at(image, 160, 160))); // 14 px: outside a circle of radius 12
        // Across the rim the darkest red pixel is the outline, rgb(127, 0, 0) blended.
        QColor outline = Qt::red;
        // The rim of radius 12 crosses this row near column 162, so the scan covers 4 px on either
        // side.
        for (int x = 158; x <= 166; ++x) {
            const QColor c = at(image, x, 150);
            if (c.green() < 60 && c.red() < outline.red())
                outline = c;
        }
        QVERIFY2(outline.red() > 90 && outline.red() < 200 && outline.green() < 40, qPrintable(outline.name()));

        // The text: nothing between the circle and 12 px below the point, then the label
        // centred on the point's column.
        const QRect text = inkBelow(image, 163);
        QVERIFY(text.isValid());
        QVERIFY2(text.top() >= 162 && text.top() <= 168, qPrintable(QString::number(text.top())));
        QVERIFY2(std::abs(text.center().x() - 150) <= 3, qPrintable(QString::number(text.center().x())));
        // The middle of the label may fall between two strokes, so white is accepted; any ink
        // found there has to be reddish.
        const QColor ink = at(image, text.center().x(), text.center().y());
        QVERIFY(isWhite(ink) || (ink.red() > ink.green() && ink.red() > ink.blue()));
    }

    void yCountsUpFromTheBottomEdge()
    {
        // Much taller than wide and with the point off centre: y = 200 lands on row 600 - 200 =
        // 400, and row 200 would be hit only if y counted downwards.
        QImage image = blank(200, 600);
        NotesStyleCache cache;
        QVERIFY(cache.paintNotes(&image, document(point(100, 200, ",\"type\":1"))));
        QCOMPARE(at(image, 100, 400), QColor(0, 255, 0));
        QVERIFY(isWhite(at(image, 100, 200)));
    }

    void missingMembersPaintWithTheMapDefaults()
    {
        // A bare point is a yellow circle of radius 8, a bare line a solid yellow 2 px line.
        QImage image = blank(200, 100);
        NotesStyleCache cache;
        QVERIFY(cache.paintNotes(&image, document(point(50, 50, QString()),
                                                  "{\"pos\":\"MULTILINESTRING ((100 20, 190 20))\"}")));
        QCOMPARE(at(image, 50, 50), QColor(255, 255, 0));
        // 5 px from the centre is inside the radius of 8, and row 61 below is 11 px away and
        // outside.
        QCOMPARE(at(image, 55, 50), QColor(255, 255, 0));
        QVERIFY(isWhite(at(image, 50, 61)));
        // The line at y = 20 lies on row 100 - 20 = 80. Its exact shade depends on how the 2 px
        // spread over the rows, so only a clear yellow is asked for.
        const QColor line = at(image, 150, 80);
        QVERIFY2(line.red() > 100 && line.green() > 100 && line.blue() < 80, qPrintable(line.name()));
        QVERIFY(isWhite(at(image, 150, 84)));
    }

    void userLineHasItsDarkerCentreLine()
    {
        QImage image = blank(200, 100);
        NotesStyleCache cache;
        // The half in 50.5 puts the axis at 100 - 50.5 = 49.5, the middle of row 49, so the thin
        // centre line fills that row without blending. At width 8 the line spans 45.5 to 53.5,
        // which makes row 46 pure blue and leaves row 40 white.
        QVERIFY(cache.paintNotes(&image, document(QString(),
                                                  "{\"pos\":\"MULTILINESTRING ((10 50.5, 190 50.5))\","
                                                  "\"type\":0,\"c\":9,\"w\":8,\"s\":1}")));
        QCOMPARE(at(image, 100, 49), QColor(0, 0, 127)); // Qt's darker(200) of blue
        QCOMPARE(at(image, 100, 46), QColor(0, 0, 255));
        QVERIFY(isWhite(at(image, 100, 40)));
    }

    void plainLineStringDrawsLikeOnePartMultiLine()
    {
        NotesStyleCache cache;
        QImage plain = blank(200, 100);
        QImage multi = blank(200, 100);
        QVERIFY(cache.paintNotes(&plain, document(QString(), "{\"pos\":\"LINESTRING (10 50, 100 80, 190 50)\",\"type\":2}")));
        QVERIFY(cache.paintNotes(&multi, document(QString(),
                                                  "{\"pos\":\"MULTILINESTRING ((10 50, 100 80, 190 50))\",\"type\":2}")));
        // Two images left blank would also be equal, so this rules out that neither line was
        // drawn.
        QVERIFY(plain != blank(200, 100));
        QCOMPARE(plain, multi);
        // The middle vertex (100, 80) appears on row 100 - 80 = 20.
        QCOMPARE(at(plain, 100, 20), QColor(255, 0, 0));
    }

    void unreadableLineIsSkippedOthersDrawn()
    {
        QImage image = blank(200, 100);
        NotesStyleCache cache;
        // The first line's text breaks off and the second holds a point instead of a line. Both
        // are passed over, and the call still reports success.
        QVERIFY(cache.paintNotes(&image, document(point(50, 50, ",\"type\":3"),
                                                  "{\"pos\":\"MULTILINESTRING ((10 \",\"type\":2},"
                                                  "{\"pos\":\"POINT (10 10)\",\"type\":2}")));
        QCOMPARE(at(image, 50, 50), QColor(0, 0, 255));
        const QRect ink = inkBelow(image, 0); // the square alone, no line
        // Converted to QRectF because the centre of a QRect is rounded to whole pixels; a stray
        // mark on one side would shift it.
        QCOMPARE(QRectF(ink).center(), QPointF(50, 50));
        // Twice the half side of 15 plus the outline, with a little room for antialiasing.
        QVERIFY2(ink.width() >= 30 && ink.width() <= 33, qPrintable(QString::number(ink.width())));
    }

    void nothingToDrawLeavesTheImage_data()
    {
        QTest::addColumn<QString>("text");
        // The result tells whether the text could be read as a document, not whether anything was
        // painted: empty arrays give true, broken JSON false.
        QTest::addColumn<bool>("result");
        QTest::newRow("empty arrays") << QStringLiteral("{\"points\":[],\"lines\":[]}") << true;
        QTest::newRow("empty text") << QString() << false;
        QTest::newRow("not JSON") << QStringLiteral("{\"points\":[") << false;
        // The position lacks its parentheses, so this one point is dropped while the document as a
        // whole still counts as read.
        QTest::newRow("point without a position")
            << QStringLiteral("{\"points\":[{\"pos\":\"POINT 1 2\",\"type\":2}],\"lines\":[]}") << true;
    }

    void nothingToDrawLeavesTheImage()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QImage image = blank(100, 100);
        NotesStyleCache cache;
        QCOMPARE(cache.paintNotes(&image, text), result);
        QCOMPARE(image, blank(100, 100));
    }

    void oneStylePerKey_data()
    {
        // Both lists hold the arguments of getStyle in order: kind (1 point, 0 line), type,
        // colour, width and line style. sameAs is a second request that must end at the same
        // style.
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QList<int>>("sameAs");
        QTest::addColumn<QString>("key");
        // A preset type fixes the look, so colour, width and style are left out of the key: 2, 8,
        // 0 and 7, 15, 1 both give "1_3".
        QTest::newRow("point preset") << QList<int>{1, 3, 2, 8, 0} << QList<int>{1, 3, 7, 15, 1} << "1_3";
        QTest::newRow("user point") << QList<int>{1, 0, 7, 12, 0} << QList<int>{1, 0, 7, 12, 0} << "1_7_12_0";
        QTest::newRow("user dashed line") << QList<int>{0, 0, 9, 5, 2} << QList<int>{0, 0, 9, 5, 2} << "0_9_5_2";
        // Type 9 has no preset, so the key is built from the other members and equals that of type
        // 0.
        QTest::newRow("unknown point type is user-defined")
            << QList<int>{1, 9, 7, 12, 0} << QList<int>{1, 0, 7, 12, 0} << "1_7_12_0";
        QTest::newRow("line preset") << QList<int>{0, 4, 2, 2, 1} << QList<int>{0, 4, 5, 8, 3} << "0_4";
    }

    void oneStylePerKey()
    {
        QFETCH(QList<int>, values);
        QFETCH(QList<int>, sameAs);
        QFETCH(QString, key);
        NotesStyleCache cache;
        QCOMPARE(NotesStyleCache::styleKey(values[0], values[1], values[2], values[3], values[4]), key);
        vyk::VectorStyle* first = cache.getStyle(values[0], values[1], values[2], values[3], values[4]);
        QVERIFY(first);
        // The pointers are compared, so an equal copy would not do; the count below confirms that
        // the second request added nothing.
        QCOMPARE(cache.getStyle(sameAs[0], sameAs[1], sameAs[2], sameAs[3], sameAs[4]), first);
        QCOMPARE(cache.styleCount(), 1);
    }

    void stylesFollowTheirTables()
    {
        NotesStyleCache cache;
        const vyk::VectorStyle* pte = cache.getStyle(NotesStyleCache::Point, 1, 0, 0, 0);
        QCOMPARE(pte->brush.color(), QColor(0, 255, 0));
        QCOMPARE(pte->pen.color(), QColor(0, 160, 0));
        QCOMPARE(pte->label_pen.color(), QColor(0, 255, 0));
        QCOMPARE(pte->point_size, 15);
        QCOMPARE(pte->label_field, NotesStyleCache::kNotesField);
        QVERIFY(pte->label_fixed);
        // Equal to the half side of the square, so the label starts at its lower edge.
        QCOMPARE(pte->label_offset, 15);

        const vyk::VectorStyle* aerial = cache.getStyle(NotesStyleCache::Line, 1, 0, 0, 0);
        QCOMPARE(aerial->pen.color(), QColor(255, 0, 190));
        QCOMPARE(aerial->pen.style(), Qt::DashLine);
        QCOMPARE(aerial->pen.widthF(), 3.0);
        // Preset lines have no centre line; the user-defined one below has.
        QCOMPARE(aerial->pen_il.style(), Qt::NoPen);

        // Colour and style numbers are Qt's own enum values: 14 is Qt::darkGreen and 3 is
        // Qt::DotLine.
        const vyk::VectorStyle* dotted = cache.getStyle(NotesStyleCache::Line, 0, 14, 5, 3);
        QCOMPARE(dotted->pen.color(), QColor(Qt::darkGreen));
        QCOMPARE(dotted->pen.style(), Qt::DotLine);
        QCOMPARE(dotted->pen.widthF(), 5.0);
        QCOMPARE(dotted->pen_il.color(), QColor(Qt::darkGreen).darker(200));

        // Numbers from another device outside Qt's lists take the defaults.
        const vyk::VectorStyle* odd = cache.getStyle(NotesStyleCache::Line, 0, 99, 2, 42);
        QCOMPARE(odd->pen.color(), QColor(Qt::yellow));
        QCOMPARE(odd->pen.style(), Qt::SolidLine);
        // A kind that is neither point nor line still gets a style object, one with an untouched
        // default pen, so the result can be dereferenced.
        QCOMPARE(cache.getStyle(7, 0, 1, 1, 1)->pen, vyk::VectorStyle().pen);
    }
};

KV_TEST_MAIN(TestNotesPaint)
#include "tst_notespaint.moc"
