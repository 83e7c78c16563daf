// Styles of the project map and their legend images.
#include <QtTest>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <QImage>

#include "networkstylecache.h"

namespace {

// Both icon helpers convert to ARGB32 because QImage comparison also looks at the format; equal
// pixels in two formats could otherwise count as different.
QImage resourceIcon(const QString& path)
{
    return QImage(QStringLiteral(":/assets/temi/") + path).convertToFormat(QImage::Format_ARGB32);
}

// Dereferences the style at once, so callers check the pointer with QVERIFY first.
QImage styleIcon(const vyk::VectorStyle* style)
{
    return style->pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

QString legendFile(const QString& key)
{
    return NetworkStyleCache::legendFolder() + QLatin1Char('/') + key + QStringLiteral(".png");
}

} // namespace

// Each test starts with a fresh cache, but the legend folder on disk is shared by them all. It is
// emptied once at the start and images then stay, so a test that expects a file to be absent must
// use a key that no earlier test has drawn, such as 40 or 100.
class TestNetworkStyleCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before the first legendFolder() call: without test mode, the removal below
        // would work on the user's real folder.
        QStandardPaths::setTestModeEnabled(true);
        QDir(NetworkStyleCache::legendFolder()).removeRecursively(); // the test mode's own folder
    }

    void resourceIconsHaveTheirSizes()
    {
        // Pins the number of icons, so one dropped from the resource file is noticed here and not
        // as an empty spot on the map.
        QCOMPARE(QDir(QStringLiteral(":/assets/temi/nodi/type/categoria")).entryList().size(), 46);
        QCOMPARE(resourceIcon("nodi/type/categoria/cat_5.png").size(), QSize(32, 24));
        QCOMPARE(resourceIcon("nodi/modi/viola.png").size(), QSize(12, 12));
        QCOMPARE(resourceIcon("nodi/stato/t_11.png").size(), QSize(24, 24));
        QCOMPARE(QColor(resourceIcon("nodi/modi/viola.png").pixel(6, 6)), QColor(178, 0, 255));
    }

    void typeIconsByFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("icon");
        // Format 1 prefers the icon with the extra "1_" in its name and falls back to the plain
        // one where there is no such variant, as for value 6.
        QTest::newRow("format 1 variant") << 1 << 51 << "cat_1_51.png";
        QTest::newRow("format 0 plain") << 0 << 51 << "cat_51.png";
        QTest::newRow("no variant: fallback") << 1 << 6 << "cat_6.png";
    }
    void typeIconsByFormat()
    {
        QFETCH(int, format);
        QFETCH(int, value);
        QFETCH(QString, icon);
        NetworkStyleCache cache;
        cache.setFormat(format);
        const vyk::VectorStyle* style = cache.getStyle(0, 0, value, 0);
        QVERIFY(style);
        QCOMPARE(styleIcon(style), resourceIcon("nodi/type/categoria/" + icon));
        QCOMPARE(style->map_icon_anchor_x, 12);
        QCOMPARE(style->label_offset, 14);
        QCOMPARE(style->label_field_near, 2);
        // The key puts the theme and the value before a one-digit subtheme, so value 51 of object
        // 0 and theme 0 becomes 510.
        QVERIFY(QFile::exists(legendFile(QString::number(value * 10))));
    }

    // A legend image that does not fit is absent, never cut short; an older one of the key
    // stays as it was.
    void legendImageOnFullDiskIsWholeOrAbsent()
    {
        QVERIFY(QDir().mkpath(NetworkStyleCache::legendFolder()));
        const QString older = legendFile(QStringLiteral("50"));
        {
            // The inner block closes the file, so its five bytes are on disk before the size limit
            // starts.
            QFile f(older);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("older") == 5);
        }
        {
            // The limit must already hold when the styles are built, and it ends with this block,
            // so the checks afterwards run without it.
            kvtest::FileSizeLimit full(64);
            // If the limit could not be set, the images would be written normally, so the test
            // stops here.
            QVERIFY(full.active());
            NetworkStyleCache cache;
            // The style itself is still returned: a legend image that cannot be saved does not
            // keep the map from drawing.
            QVERIFY(cache.getStyle(0, 0, 4, 0)); // key 40: a new image
            QVERIFY(cache.getStyle(0, 0, 5, 0)); // key 50: over the older one
        }
        QVERIFY(!QFile::exists(legendFile(QStringLiteral("40"))));
        QFile f(older);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("older"));
        const QStringList left = QDir(NetworkStyleCache::legendFolder()).entryList(QDir::Files);
        // Looks for leftovers of an interrupted write. The pattern wants at least one character
        // after ".png", so the older 50.png does not match.
        QVERIFY2(left.filter(QRegularExpression("^(40|50)\\.png.+")).isEmpty(), qPrintable(left.join(' ')));
        // These five bytes are no image, so they must not stay behind as the legend of key 50.
        QVERIFY(QFile::remove(older));
    }

    void missingIconsDrawNothing()
    {
        NetworkStyleCache cache;
        QVERIFY(!cache.getStyle(0, 0, 10, 0)); // category without icon
        // The repeated request has to give null again, so a failed lookup must not leave a usable
        // entry in the cache.
        QVERIFY(!cache.getStyle(0, 0, 10, 0));
        QVERIFY(!QFile::exists(legendFile(QStringLiteral("100"))));
        QVERIFY(!cache.getStyle(0, 1, 3, 0)); // modified theme knows 0 to 2
        // An unknown theme, an unknown object kind, and kind 10 with theme 1 all give null and not
        // some default style.
        QVERIFY(!cache.getStyle(0, 9, 0, 0));
        QVERIFY(!cache.getStyle(2, 0, 0, 0));
        QVERIFY(!cache.getStyle(10, 1, 111, 0));
    }

    // Owner-coded values are recoloured and keep a key of their own.
    void ownerValuesAndTheirKeys()
    {
        NetworkStyleCache cache;
        const vyk::VectorStyle* owned = cache.getStyle(0, 0, 2007, 1);
        QVERIFY(owned);
        const QImage icon = styleIcon(owned);
        // Value 2007 is drawn from the icon of category 7, so that plain icon is the reference.
        const QImage plain = resourceIcon("nodi/type/categoria/cat_7.png");
        QCOMPARE(QColor(icon.pixel(12, 12)).rgb(), QColor(255, 116, 0).rgb()); // inside the overlay ring
        // Alpha is compared separately because QColor drops it when built from a pixel value. The
        // corner lies outside the ring and must keep its transparency.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), qAlpha(plain.pixel(0, 0)));
        // The short key is kind * 100000 + theme * 10000 + value * 10 + subtheme. Value 2007 would
        // give 20070 + 1 = 20071, the same as theme 2 with value 7 and subtheme 1 on the next
        // line, so it takes the form with underscores.
        QCOMPARE(NetworkStyleCache::styleKey(0, 0, 2007, 1), QStringLiteral("0_0_2007_1"));
        QCOMPARE(NetworkStyleCache::styleKey(0, 2, 7, 1), QStringLiteral("20071"));
        QCOMPARE(NetworkStyleCache::styleKey(1, 3, 2, 0), QStringLiteral("130020"));
        // A two-digit subtheme does not fit either: 180030 + 12 = 180042 would be the key of value
        // 4 with subtheme 2.
        QCOMPARE(NetworkStyleCache::styleKey(1, 8, 3, 12), QStringLiteral("1_8_3_12"));
        const vyk::VectorStyle* progress = cache.getStyle(0, 2, 7, 1);
        // With a shared key the second request would return the first style.
        QVERIFY(progress != owned);
        QVERIFY(QFile::exists(legendFile(QStringLiteral("0_0_2007_1"))));
    }

    void routePens_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("subtheme");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("line");
        // An invalid colour in the last two columns means that the style must not have that extra
        // pen at all.
        QTest::addColumn<QColor>("inner");
        QTest::addColumn<QColor>("casing");
        QTest::newRow("type 13, format 0") << 0 << 0 << 13 << 0 << QColor(102, 255, 255) << 5 << int(Qt::SolidLine)
                                           << QColor(80, 230, 230) << QColor();
        QTest::newRow("type 13, format 1") << 1 << 0 << 13 << 0 << QColor(255, 116, 0) << 5 << int(Qt::DashLine)
                                           << QColor() << QColor();
        QTest::newRow("type 19, format 1") << 1 << 0 << 19 << 0 << QColor(0, 0, 255) << 2 << int(Qt::DashLine)
                                           << QColor() << QColor();
        QTest::newRow("type 5, format 1") << 1 << 0 << 5 << 0 << QColor(255, 0, 0) << 5 << int(Qt::DotLine) << QColor()
                                          << QColor(150, 150, 150);
        // In the progress theme the value sets the main pen and the subtheme the casing: yellow
        // for 1, orange for 2.
        QTest::newRow("progress 3 at site 1") << 1 << 2 << 3 << 1 << QColor(92, 46, 145) << 7 << int(Qt::SolidLine)
                                              << QColor() << QColor(255, 255, 0);
        QTest::newRow("progress 6 at site 2") << 1 << 2 << 6 << 2 << QColor(0, 0, 255) << 3 << int(Qt::DashLine)
                                              << QColor() << QColor(255, 155, 56);
        // The same subtheme as two rows above, yet no casing: value 1 does not show the site.
        QTest::newRow("progress 1: no site") << 1 << 2 << 1 << 1 << QColor(0, 0, 255) << 7 << int(Qt::SolidLine)
                                             << QColor() << QColor();
        QTest::newRow("zone 11") << 1 << 8 << 11 << 0 << QColor(Qt::darkYellow) << 5 << int(Qt::SolidLine) << QColor()
                                 << QColor();
        QTest::newRow("permit other") << 0 << 4 << 0 << 0 << QColor(0, 0, 255) << 2 << int(Qt::DashLine) << QColor()
                                      << QColor();
    }
    void routePens()
    {
        QFETCH(int, format);
        QFETCH(int, theme);
        QFETCH(int, value);
        QFETCH(int, subtheme);
        QFETCH(QColor, colour);
        QFETCH(int, width);
        QFETCH(int, line);
        QFETCH(QColor, inner);
        QFETCH(QColor, casing);
        NetworkStyleCache cache;
        cache.setFormat(format);
        const vyk::VectorStyle* style = cache.getStyle(1, theme, value, subtheme);
        QVERIFY(style);
        QCOMPARE(style->pen.color(), colour);
        QCOMPARE(style->pen.width(), width);
        QCOMPARE(int(style->pen.style()), line);
        // Checked in both directions, so an extra pen that no row asks for fails too.
        QCOMPARE(style->pen_il.style() != Qt::NoPen, inner.isValid());
        if (inner.isValid())
            QCOMPARE(style->pen_il.color(), inner);
        QCOMPARE(style->pen_el.style() != Qt::NoPen, casing.isValid());
        if (casing.isValid())
            QCOMPARE(style->pen_el.color(), casing);
        // Square or round caps would lengthen every dash by half the pen width at both ends and
        // narrow the gaps.
        if (format == 1 && theme == 0 && value == 13)
            QCOMPARE(style->pen.capStyle(), Qt::FlatCap);
    }

    void routeLegendImage()
    {
        NetworkStyleCache cache;
        QVERIFY(cache.getStyle(1, 1, 2, 0)); // red, width 5
        const QImage image(legendFile(QStringLiteral("110020")));
        QCOMPARE(image.size(), QSize(60, 20));
        // The line runs along the middle row and must reach columns 8 and 51 but not 2 or 57,
        // which leaves a white margin on each side. At width 5 it also stays well clear of row 2.
        QCOMPARE(QColor(image.pixel(30, 10)), QColor(255, 0, 0));
        QCOMPARE(QColor(image.pixel(8, 10)), QColor(255, 0, 0));
        QCOMPARE(QColor(image.pixel(51, 10)), QColor(255, 0, 0));
        QCOMPARE(QColor(image.pixel(2, 10)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(57, 10)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(30, 2)), QColor(Qt::white));
    }

    void nodeStylesByTheme()
    {
        NetworkStyleCache cache;
        cache.setFormat(1);
        const vyk::VectorStyle* overlaid = cache.getStyle(0, 2, 1, 2);
        QVERIFY(overlaid);
        QCOMPARE(QColor(styleIcon(overlaid).pixel(12, 1)).rgb(), QColor(255, 155, 56).rgb()); // orange ring on t_1
        QCOMPARE(overlaid->label_field, -1);

        const vyk::VectorStyle* zone = cache.getStyle(0, 8, 3, 0);
        // Zone nodes have no icon; they are dots made from brush, pen and point_size.
        QVERIFY(zone && zone->pixmap.isNull());
        QCOMPARE(zone->brush.color(), QColor(Qt::green));
        // darker(200) halves the brightness, so the rim is (0, 127, 0) around a (0, 255, 0) dot.
        QCOMPARE(zone->pen.color(), QColor(Qt::green).darker(200));
        QCOMPARE(zone->point_size, 6);
        // The legend has to be drawn from the dot here, as there is no pixmap to save.
        const QImage legend(legendFile(QStringLiteral("80030")));
        QCOMPARE(legend.size(), QSize(24, 24));
        QCOMPARE(QColor(legend.pixel(12, 12)), QColor(Qt::green));

        const vyk::VectorStyle* modified = cache.getStyle(0, 1, 1, 0);
        QVERIFY(modified);
        QCOMPARE(styleIcon(modified), resourceIcon("nodi/modi/modi_si_foto.png"));
        QCOMPARE(modified->map_icon_anchor_x, 6);
    }

    void streetGraph()
    {
        NetworkStyleCache cache;
        const vyk::VectorStyle* aerialKo = cache.getStyle(10, 0, 213, 0);
        QVERIFY(aerialKo);
        QCOMPARE(aerialKo->pen.style(), Qt::DashLine);
        QCOMPARE(aerialKo->pen.width(), 5);
        QCOMPARE(aerialKo->pen.color(), QColor(255, 0, 0));
        const vyk::VectorStyle* waiting = cache.getStyle(10, 0, 4, 0);
        QCOMPARE(waiting->pen.style(), Qt::SolidLine);
        QCOMPARE(waiting->pen.width(), 2);
        QCOMPARE(waiting->pen.color(), QColor(0, 255, 255));
        // Kind 10 writes no legend images; by the key formula this one would be 10 * 100000 + 4 *
        // 10 = 1000040.
        QVERIFY(!QFile::exists(legendFile(QStringLiteral("1000040"))));
    }
};

KV_TEST_MAIN(TestNetworkStyleCache)
#include "tst_networkstylecache.moc"
