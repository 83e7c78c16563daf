/*
 * Checks how a VectorStyle is filled from JSON and how it then chooses and measures labels.
 * parseJson starts from the defaults and overlays the keys it finds, so the tests compare its
 * fields with the defaults and with values of the wrong JSON type. The label tests go on from a
 * parsed style to labelWidth, which remembers widths, and labelText, which picks a feature's value
 * by resolution.
 */
#include <QtTest>
#include "kvtestmain.h"

#include "vykfeature.h"
#include "vectorstyle.h"

using namespace vyk;

class TestVectorStyle : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAreTheDocumentedOnes()
    {
        VectorStyle s;
        QCOMPARE(s.brush.style(), Qt::NoBrush);
        QCOMPARE(s.pen.style(), Qt::SolidLine);
        QCOMPARE(s.pen.color(), QColor(Qt::blue));
        QCOMPARE(s.pen.widthF(), 1.0);
        QCOMPARE(s.pen.capStyle(), Qt::SquareCap);
        QCOMPARE(s.pen.joinStyle(), Qt::BevelJoin);
        QCOMPARE(s.pen_el.style(), Qt::NoPen);
        QCOMPARE(s.pen_il.style(), Qt::NoPen);
        QCOMPARE(s.label_pen.color(), QColor(Qt::black));
        QCOMPARE(s.label_aligment, int(Qt::AlignCenter));
        // Fields are numbered from 0, as the label text test uses them, so -1 names no field.
        QCOMPARE(s.label_field, -1);
        QCOMPARE(s.label_under_res, 99999.0);
        QCOMPARE(s.point_size, 1);
        QCOMPARE(s.arrow_head_len, 15);
        QCOMPARE(s.arrow_flags, 4);
        QCOMPARE(s.point_arrow_length, 15.0);
        QVERIFY(s.pixmap.isNull());
        QCOMPARE(s.radius, 0);
        QCOMPARE(s.label_font.family(), QStringLiteral("Helvetica"));
        QCOMPARE(s.label_font.pointSize(), 12);
    }

    void emptyObjectResetsAndNonJsonKeepsStyle()
    {
        VectorStyle s;
        QVERIFY(s.parseJson(R"({"point_size":10,"label_field":3})"));
        QCOMPARE(s.point_size, 10);
        // Text that is not JSON is refused before any field changes, so the 10 stays. The empty
        // object below is valid JSON and brings the defaults back.
        QVERIFY(!s.parseJson("x"));
        QCOMPARE(s.point_size, 10);
        QVERIFY(s.parseJson("{}"));
        QCOMPARE(s.point_size, 1);
        QCOMPARE(s.label_field, -1);
    }

    void valuesAreReadByTheirJsonType_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // This flag is read as a JSON boolean, so the number 1 does not count as true.
        QTest::newRow("label_fixed as number reads false") << R"({"label_fixed":1})" << "label_fixed" << QVariant(false);
        QTest::newRow("label_fixed true") << R"({"label_fixed":true})" << "label_fixed" << QVariant(true);
        // This flag is read as a number, the reverse of label_fixed: true gives false and 1 gives
        // true.
        QTest::newRow("px flag as boolean reads false") << R"({"point_arrow_length_is_in_px":true})"
                                                        << "point_arrow_length_is_in_px" << QVariant(false);
        QTest::newRow("px flag as 1 reads true") << R"({"point_arrow_length_is_in_px":1})"
                                                 << "point_arrow_length_is_in_px" << QVariant(true);
        // A present value of the wrong kind overwrites the default with 0: point_size becomes 0,
        // not 1 and not 2. A null, as in the arrow_head_len row, leaves the default in place.
        QTest::newRow("fractional integer reads 0") << R"({"point_size":2.5})" << "point_size" << QVariant(0);
        QTest::newRow("text integer reads 0") << R"({"label_offset":"7"})" << "label_offset" << QVariant(0);
        QTest::newRow("null keeps default") << R"({"arrow_head_len":null})" << "arrow_head_len" << QVariant(15);
        QTest::newRow("misspelt alignment key") << R"({"label_aligment":33})" << "label_aligment" << QVariant(33);
        // The field is a double but the JSON value is read as an integer, so 7.5 has no whole
        // value and gives 0.0.
        QTest::newRow("arrow length stored as integer") << R"({"point_arrow_length":7.5})" << "point_arrow_length"
                                                        << QVariant(0.0);
        QTest::newRow("resolution as number") << R"({"label_near_res":2.5})" << "label_near_res" << QVariant(2.5);
    }

    void valuesAreReadByTheirJsonType()
    {
        QFETCH(QString, json);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        VectorStyle s;
        QVERIFY(s.parseJson(json));
        QVariant actual;
        // A new row in the data table needs a branch here as well; without one, actual stays
        // invalid and the comparison fails.
        if (field == "label_fixed") actual = s.label_fixed;
        else if (field == "point_arrow_length_is_in_px") actual = s.point_arrow_length_is_in_px;
        else if (field == "point_size") actual = s.point_size;
        else if (field == "label_offset") actual = s.label_offset;
        else if (field == "arrow_head_len") actual = s.arrow_head_len;
        else if (field == "label_aligment") actual = s.label_aligment;
        else if (field == "point_arrow_length") actual = s.point_arrow_length;
        else if (field == "label_near_res") actual = s.label_near_res;
        QCOMPARE(actual, expected);
    }

    void penBrushAndColourObjects()
    {
        VectorStyle s;
        // Styles, caps and joins are the numbers of Qt's enums: pen style 2 is a dashed line, cap
        // 32 and join 128 are round.
        QVERIFY(s.parseJson(R"({"brush":{"style":1,"color":{"r":192,"g":192,"b":192}},
                               "pen":{"style":1,"color":{"r":0,"g":0,"b":255}},
                               "pen_el":{"width":4,"color":{"r":255}},
                               "pen_il":{"style":2,"width":2,"cap":32,"join":128,"color":{"a":100,"g":255}},
                               "point_size":10})"));
        QCOMPARE(s.brush.style(), Qt::SolidPattern);
        QCOMPARE(s.brush.color(), QColor(192, 192, 192));
        QCOMPARE(s.pen.color(), QColor(0, 0, 255));
        QCOMPARE(s.pen_el.style(), Qt::NoPen); // no style given: stays invisible
        QCOMPARE(s.pen_el.widthF(), 4.0);
        QCOMPARE(s.pen_el.color(), QColor(255, 0, 0, 255)); // only "r": opaque red
        QCOMPARE(s.pen_il.style(), Qt::DashLine);
        QCOMPARE(s.pen_il.capStyle(), Qt::RoundCap);
        QCOMPARE(s.pen_il.joinStyle(), Qt::RoundJoin);
        QCOMPARE(s.pen_il.color(), QColor(0, 255, 0, 100));
        QCOMPARE(s.point_size, 10);

        QPen pen;
        // The answer tells whether a value was there, not whether it was a usable object: null
        // gives false, the number 3 gives true.
        QVERIFY(!VectorStyle::readPen(QJsonValue(), pen));
        QVERIFY(VectorStyle::readPen(QJsonValue(3), pen));
        QColor c(Qt::green);
        // A missing key leaves the caller's colour as it was, so defaults survive.
        QVERIFY(!VectorStyle::readColor(QJsonObject(), "color", c));
        QCOMPARE(c, QColor(Qt::green));
    }

    void fontBoldComesAfterWeight()
    {
        VectorStyle s;
        // Weight 87 is set first and then bold false resets it to the normal weight, 50. In the
        // other order the font would stay at 87.
        QVERIFY(s.parseJson(R"({"label_font":{"family":"Courier","size":9,"weight":87,"italic":true,"bold":false}})"));
        QCOMPARE(s.label_font.family(), QStringLiteral("Courier"));
        QCOMPARE(s.label_font.pointSizeF(), 9.0);
        QCOMPARE(s.label_font.weight(), 50);
        QVERIFY(s.label_font.italic());
        QCOMPARE(s.labelMetrics.height(), QFontMetricsF(s.label_font).height());
    }

    // Label widths are remembered per text, and forgotten when the metrics are replaced (by a
    // parsed style or directly), also in a copy of the style.
    void labelWidthFollowsTheMetrics()
    {
        VectorStyle s;
        const QString text = QStringLiteral("Pozzetto 12");
        // The first call measures the text and the second may answer from memory; both must agree
        // with the metrics.
        QCOMPARE(s.labelWidth(text), s.labelMetrics.horizontalAdvance(text));
        QCOMPARE(s.labelWidth(text), s.labelMetrics.horizontalAdvance(text));
        const qreal before = s.labelWidth(text);

        QFont wide = s.label_font;
        wide.setPointSizeF(wide.pointSizeF() * 3);
        s.label_font = wide;
        // Replacing the metrics directly must drop the remembered width. At three times the size
        // the text is well over twice as wide, so a stale width would fail.
        s.labelMetrics = QFontMetricsF(wide);
        QVERIFY(s.labelWidth(text) > 2 * before);
        QCOMPARE(s.labelWidth(text), QFontMetricsF(wide).horizontalAdvance(text));

        VectorStyle copy = s;
        QCOMPARE(copy.labelWidth(text), s.labelWidth(text));
        // The empty object returns the copy to the default font, so its width is the first one
        // again.
        QVERIFY(copy.parseJson(QStringLiteral("{}")));
        QCOMPARE(copy.labelWidth(text), before);
        QCOMPARE(copy.labelWidth(QStringLiteral("P")), copy.labelMetrics.horizontalAdvance(QStringLiteral("P")));
    }

    void labelTextFollowsResolutionAndSwitch()
    {
        VectorStyle s;
        QVERIFY(s.parseJson(R"({"label_field":0,"label_field_near":1,"label_near_res":2,
                               "label_onoff_field":2,"label_under_res":5})"));
        Feature f(1, nullptr);
        f.values.setValue(0, QStringLiteral("far"));
        f.values.setValue(1, 12.345);
        f.values.setValue(2, 1);
        // Resolution 4 is coarser than label_near_res, so field 0 is used. At exactly 2 the near
        // field takes over, and its number is printed with two decimals: 12.345 gives 12.35.
        QCOMPARE(s.labelText(f, 4.0), QStringLiteral("far"));
        QCOMPARE(s.labelText(f, 2.0), QStringLiteral("12.35"));
        QCOMPARE(s.labelText(f, 5.5), QString()); // above label_under_res
        // Field 2 is the feature's own switch; 0 hides a label that the resolution would allow.
        f.values.setValue(2, 0);
        QCOMPARE(s.labelText(f, 4.0), QString());

        VectorStyle always;
        QVERIFY(always.parseJson(R"({"label_field":0})"));
        QCOMPARE(always.labelText(f, 1e6), QStringLiteral("far")); // 99999 never hides
    }
};

KV_TEST_MAIN(TestVectorStyle)
#include "tst_vectorstyle.moc"
