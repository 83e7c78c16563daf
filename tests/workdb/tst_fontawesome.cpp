/*
 * Checks the icon table and the fonts of FontAwesome. The icon names are read from the
 * meta-object, so an added icon is checked for order, range and uniqueness without being listed
 * here. All tests but the last share one object, whose three fonts initTestCase registers first;
 * the style and glyph tests depend on that. Glyphs are compared by drawing them into an image and
 * counting dark pixels, which needs a GUI application.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "fontawesome.h"

namespace {

// Starting at propertyOffset skips what QObject declares, and the prefix skips properties such as
// family. The names keep their order of declaration, which the order test relies on.
QStringList iconProperties(const QObject& o)
{
    QStringList names;
    const QMetaObject* mo = o.metaObject();
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QString name = QString::fromLatin1(mo->property(i).name());
        if (name.startsWith("fa_"))
            names << name;
    }
    return names;
}

// Number of pixels a glyph paints in the given family and weight.
int inkOf(const QString& text, const QString& family)
{
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(family);
    // A size in pixels does not depend on the screen's resolution, so the glyph fits the 64 pixel
    // square everywhere.
    f.setPixelSize(40);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, text);
    // Painting has to end before the pixels are read.
    p.end();
    int ink = 0;
    // With black on white, a smoothed edge pixel counts only if it is darker than middle grey. The
    // comparison adds 1 or 0.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += qGray(img.pixel(x, y)) < 128;
    return ink;
}

} // namespace

class TestFontAwesome : public QObject
{
    Q_OBJECT
    FontAwesome fa;

private slots:
    void initTestCase()
    {
        QVERIFY(fa.registerFont(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        QVERIFY(fa.registerFont(":/vrelt/font-awesome-qml/fa-regular-400.ttf"));
        QVERIFY(fa.registerFont(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));
    }

    void tableHasEveryIconOnceInOrder()
    {
        const QStringList names = iconProperties(fa);
        QCOMPARE(names.size(), 1394);
        QCOMPARE(FontAwesome::iconCount, 1394);
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        // QString compares by code unit, so digits sort before letters and fa_500px comes first.
        QCOMPARE(names, sorted);
        QCOMPARE(names.first(), QString("fa_500px"));
        QCOMPARE(names.last(), QString("fa_zhihu"));

        QSet<QChar> seen;
        for (const QString& name : names) {
            const QString value = fa.property(name.toLatin1()).toString();
            // The codes lie below 0x10000, so each icon is a single UTF-16 unit and at(0) is the
            // whole character.
            QCOMPARE(value.size(), 1);
            const ushort code = value.at(0).unicode();
            QVERIFY2(code >= 0xF000 && code <= 0xF8E8, qPrintable(name));
            QVERIFY2(!seen.contains(value.at(0)), qPrintable(name + " repeats a code point"));
            seen.insert(value.at(0));
        }
    }

    // Fixed samples from both ends and the middle catch codes given to the wrong names, which the
    // order and uniqueness checks would let pass.
    void knownIcons_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("500px") << QByteArray("fa_500px") << 0xF26E;
        QTest::newRow("bars") << QByteArray("fa_bars") << 0xF0C9;
        QTest::newRow("sign-in-alt") << QByteArray("fa_sign_in_alt") << 0xF2F6;
        QTest::newRow("angle-double-left") << QByteArray("fa_angle_double_left") << 0xF100;
        QTest::newRow("font-awesome-logo-full") << QByteArray("fa_font_awesome_logo_full") << 0xF4E6;
        QTest::newRow("otter") << QByteArray("fa_otter") << 0xF700;
        QTest::newRow("zhihu") << QByteArray("fa_zhihu") << 0xF63F;
    }

    void knownIcons()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, code);
        QCOMPARE(fa.property(name).toString(), QString(QChar(code)));
    }

    void eachStyleSelectsItsOwnFont()
    {
        QVERIFY(!fa.solid().isEmpty());
        QVERIFY(!fa.regular().isEmpty());
        QVERIFY(!fa.brands().isEmpty());
        // A set merges equal names, so a size of 3 means that no two styles share a family.
        QCOMPARE(QSet<QString>({fa.solid(), fa.regular(), fa.brands()}).size(), 3);
        QCOMPARE(fa.property("family").toString(), fa.solid());
        QVERIFY(fa.brands().contains("Brands"));
    }

    void solidOnlyGlyphRenders()
    {
        // "otter" exists only in the solid font, "github" only in brands.
        const QString otter = fa.property("fa_otter").toString();
        const QRawFont solid = QRawFont::fromFont(QFont(fa.solid()));
        const QRawFont regular = QRawFont::fromFont(QFont(fa.regular()));
        // Qt may silently substitute another font for a family it cannot find. Comparing the names
        // first makes sure that the answers below come from the fonts meant.
        QCOMPARE(solid.familyName(), fa.solid());
        QCOMPARE(regular.familyName(), fa.regular());
        QVERIFY(solid.supportsCharacter(otter.at(0)));
        QVERIFY(!regular.supportsCharacter(otter.at(0)));
        // The image has 4096 pixels; more than 50 dark ones rule out a blank drawing.
        QVERIFY(inkOf(otter, fa.solid()) > 50);
        const QString github = fa.property("fa_github").toString();
        QVERIFY(QFontMetrics(QFont(fa.brands())).inFont(github.at(0)));
        // The regular and solid "square" differ: the outline paints less ink.
        const QString square = fa.property("fa_square").toString();
        QVERIFY(inkOf(square, fa.regular()) < inkOf(square, fa.solid()));
    }

    void missingFontIsRefused()
    {
        // A new object is needed, because the shared one already has its families set.
        FontAwesome other;
        // The expected message must be announced before the call that logs it, and QtTest fails
        // the test if it does not come.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Error on.*FontAwesome::registerFont"));
        QVERIFY(!other.registerFont(":/no/such/font.ttf"));
        QVERIFY(other.solid().isEmpty());
        // A failed registration must not spoil the object: a valid font still registers
        // afterwards.
        QVERIFY(other.registerFont(":/vrelt/font-awesome-qml/fa-brands-400.ttf"));
        QVERIFY(!other.brands().isEmpty());
    }
};

KV_TEST_MAIN(TestFontAwesome)
#include "tst_fontawesome.moc"
