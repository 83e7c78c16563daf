/*
 * Holds the drawing settings of a layer and works out which label a feature gets and how wide it
 * is. parseJson() starts from the constructor's defaults, lets the static readers change the
 * properties the text names, and last rebuilds the metrics from the font just read. Painting
 * labels needs that same font, set through applyLabelFont(), or the measured widths do not fit the
 * drawn text. Widths are cached in the object and dropped when labelMetrics changes.
 */
#include "vectorstyle.h"

#include <QJsonDocument>
#include <QPainter>

#include "vykfeature.h"

namespace vyk {

namespace {

QFont defaultLabelFont()
{
    return QFont(QStringLiteral("Helvetica"), 12);
}

// A JSON null counts as an absent key, so it leaves the default in place.
bool present(const QJsonValue& v)
{
    return !v.isUndefined() && !v.isNull();
}

} // namespace

// Only the main pen and the label pen draw by default; the other pens and the brushes start with a
// style that paints nothing. labelMetrics is built from label_font, so label_font must stay
// declared before it in the class: members are initialised in declaration order.
VectorStyle::VectorStyle()
    : brush(Qt::NoBrush),
      pen(QBrush(Qt::blue), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
      pen_el(Qt::NoPen),
      pen_il(Qt::NoPen),
      label_pen(QBrush(Qt::black), 1),
      brush_vertexes(Qt::NoBrush),
      pen_vertexes(Qt::NoPen),
      pen_arrow(Qt::NoPen),
      brush_arrow(Qt::NoBrush),
      label_font(defaultLabelFont()),
      labelMetrics(label_font)
{
}

// Const, yet it writes the cache without a lock, so two threads must not measure with the same
// style object at once.
qreal VectorStyle::labelWidth(const QString& text) const
{
    // labelMetrics may be replaced at any time (it is a public member).
    constexpr int kMaxRemembered = 1 << 16;
    if (!(labelMetrics == m_measuredWith)) {
        m_labelWidths.clear();
        m_measuredWith = labelMetrics;
    }
    auto it = m_labelWidths.constFind(text);
    if (it != m_labelWidths.constEnd())
        return it.value();
    // Emptying the whole cache at 65536 texts bounds its memory without tracking which entries are
    // old; the texts still in use are simply measured again.
    if (m_labelWidths.size() >= kMaxRemembered)
        m_labelWidths.clear();
    const qreal width = labelMetrics.horizontalAdvance(text);
    m_labelWidths.insert(text, width);
    return width;
}

// Also clears what no JSON key sets, such as pixmap and radius, so these have to be assigned after
// parseJson(), not before.
void VectorStyle::reset()
{
    *this = VectorStyle();
}

bool VectorStyle::parseJson(const QString& text)
{
    // A JSON array is a document too: it gets past the check, its object() is empty, and the style
    // ends up with plain defaults.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isNull())
        return false;
    // Comes after the parse check, so a malformed text leaves the current style as it was.
    reset();
    const QJsonObject o = doc.object();

    readBrush(o.value(QLatin1String("brush")), brush);
    readBrush(o.value(QLatin1String("brush_vertexes")), brush_vertexes);
    readBrush(o.value(QLatin1String("brush_arrow")), brush_arrow);
    readPen(o.value(QLatin1String("pen")), pen);
    readPen(o.value(QLatin1String("pen_il")), pen_il);
    readPen(o.value(QLatin1String("pen_el")), pen_el);
    readPen(o.value(QLatin1String("label_pen")), label_pen);
    readPen(o.value(QLatin1String("pen_vertexes")), pen_vertexes);
    readPen(o.value(QLatin1String("pen_arrow")), pen_arrow);
    readFont(o.value(QLatin1String("label_font")), label_font);

    // Pairs each integer key with its member. An absent key keeps the member's default, while a
    // present value that is not a number becomes 0: "label_field": "3" selects field 0, not field
    // 3.
    const struct
    {
        const char* key;
        int* field;
    } ints[] = {
        {"label_aligment", &label_aligment},
        {"label_offset", &label_offset},
        {"label_field", &label_field},
        {"label_field_near", &label_field_near},
        {"label_onoff_field", &label_onoff_field},
        {"point_size", &point_size},
        {"shape_type", &shape_type},
        {"point_size_vertexes", &point_size_vertexes},
        {"map_icon_anchor_x", &map_icon_anchor_x},
        {"map_icon_anchor_y", &map_icon_anchor_y},
        {"arrow_head_len", &arrow_head_len},
        {"arrow_flags", &arrow_flags},
        {"point_arrow_length_field", &point_arrow_length_field},
        {"point_arrow_rotation_field", &point_arrow_rotation_field},
    };
    for (const auto& item : ints) {
        const QJsonValue v = o.value(QLatin1String(item.key));
        if (present(v))
            *item.field = v.toInt();
    }

    QJsonValue v = o.value(QLatin1String("label_near_res"));
    if (present(v))
        label_near_res = v.toDouble();
    v = o.value(QLatin1String("label_under_res"));
    if (present(v))
        label_under_res = v.toDouble();
    v = o.value(QLatin1String("label_fixed"));
    if (present(v))
        label_fixed = v.toBool();
    v = o.value(QLatin1String("point_arrow_length_is_in_px"));
    if (present(v))
        point_arrow_length_is_in_px = v.toInt() != 0;
    v = o.value(QLatin1String("point_arrow_length"));
    if (present(v))
        point_arrow_length = v.toInt();
    v = o.value(QLatin1String("point_arrow_rotation"));
    if (present(v))
        point_arrow_rotation = v.toInt();

    // The metrics do not follow label_font by themselves. They are rebuilt once readFont() has
    // run, and code that changes label_font later has to do the same.
    labelMetrics = QFontMetricsF(label_font);
    return true;
}

void VectorStyle::applyLabelFont(QPainter* painter) const
{
    painter->setFont(label_font);
}

QString VectorStyle::labelText(const Feature& feature, double resolution) const
{
    // The default of 99999 means no limit. With a limit of 5, a label still shows at resolution 5
    // and disappears at 5.1.
    if (label_under_res < 99999 && resolution > label_under_res)
        return QString();
    // With label_field 3, label_field_near 7 and label_near_res 1, resolution 0.5 reads field 7
    // and resolution 2 reads field 3. A negative index means no field.
    const int field = label_field_near >= 0 && resolution <= label_near_res ? label_field_near : label_field;
    if (field < 0)
        return QString();
    // The switch field hides the label unless its value is a number of 1 or more; null, 0 and text
    // that is not a number all hide it.
    if (label_onoff_field >= 0) {
        const QVariant onoff = feature.values.value(label_onoff_field);
        if (!onoff.isValid() || onoff.isNull() || onoff.toDouble() < 1)
            return QString();
    }
    const QVariant value = feature.values.value(field);
    if (!value.isValid() || value.isNull())
        return QString();
    // Doubles get two decimals and a point, so 2.0 reads "2.00", while an integer 2 stays "2".
    if (value.type() == QVariant::Double)
        return QString::number(value.toDouble(), 'f', 2);
    return value.toString();
}

// The result tells whether a value was present, not whether it changed the brush: a value that is
// not an object returns true and changes nothing. A colour alone leaves the style as it was, so a
// brush still at Qt::NoBrush keeps painting nothing.
bool VectorStyle::readBrush(const QJsonValue& value, QBrush& brush)
{
    if (!present(value))
        return false;
    if (!value.isObject())
        return true;
    const QJsonObject o = value.toObject();
    if (o.contains(QLatin1String("style")))
        brush.setStyle(Qt::BrushStyle(o.value(QLatin1String("style")).toInt()));
    QColor color;
    if (readColor(o, QStringLiteral("color"), color))
        brush.setColor(color);
    return true;
}

// Properties missing from the object keep what the pen already had, so the caller's pen supplies
// the defaults. The result follows the same rule as readBrush().
bool VectorStyle::readPen(const QJsonValue& value, QPen& pen)
{
    if (!present(value))
        return false;
    if (!value.isObject())
        return true;
    const QJsonObject o = value.toObject();
    if (o.contains(QLatin1String("style")))
        pen.setStyle(Qt::PenStyle(o.value(QLatin1String("style")).toInt()));
    if (o.contains(QLatin1String("width")))
        pen.setWidthF(o.value(QLatin1String("width")).toDouble());
    if (o.contains(QLatin1String("cap")))
        pen.setCapStyle(Qt::PenCapStyle(o.value(QLatin1String("cap")).toInt()));
    if (o.contains(QLatin1String("join")))
        pen.setJoinStyle(Qt::PenJoinStyle(o.value(QLatin1String("join")).toInt()));
    QColor color;
    if (readColor(o, QStringLiteral("color"), color))
        pen.setColor(color);
    return true;
}

bool VectorStyle::readFont(const QJsonValue& value, QFont& font)
{
    if (!present(value))
        return false;
    if (!value.isObject())
        return true;
    const QJsonObject o = value.toObject();
    if (o.contains(QLatin1String("family")))
        font.setFamily(o.value(QLatin1String("family")).toString());
    if (o.contains(QLatin1String("size")))
        font.setPointSizeF(o.value(QLatin1String("size")).toDouble());
    if (o.contains(QLatin1String("weight")))
        font.setWeight(o.value(QLatin1String("weight")).toInt());
    if (o.contains(QLatin1String("italic")))
        font.setItalic(o.value(QLatin1String("italic")).toBool());
    // Read after the weight, so it wins when both are given: a weight of 63 with "bold": false
    // ends as QFont::Normal.
    if (o.contains(QLatin1String("bold")))
        font.setWeight(o.value(QLatin1String("bold")).toBool() ? QFont::Bold : QFont::Normal);
    return true;
}

bool VectorStyle::readColor(const QJsonObject& object, const QString& key, QColor& color)
{
    if (!object.contains(key))
        return false;
    const QJsonObject c = object.value(key).toObject();
    // The colour is built afresh, not merged into the old one: {"r": 255} gives opaque pure red
    // whatever the colour was before, since missing channels are 0 and a missing alpha is 255.
    QColor result;
    if (c.contains(QLatin1String("a")))
        result.setAlpha(c.value(QLatin1String("a")).toInt());
    if (c.contains(QLatin1String("r")))
        result.setRed(c.value(QLatin1String("r")).toInt());
    if (c.contains(QLatin1String("g")))
        result.setGreen(c.value(QLatin1String("g")).toInt());
    if (c.contains(QLatin1String("b")))
        result.setBlue(c.value(QLatin1String("b")).toInt());
    color = result;
    return true;
}

} // namespace vyk
