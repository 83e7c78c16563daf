/*
 * Paints the point and line notes of a stored text onto a device, and keeps the styles they need.
 * paintNotes reads the text into a document and asks getStyle for each note's style, which comes
 * from m_styles or is built by pointStyle or lineStyle. A preset type overrides the note's stored
 * colour, size and style. Note coordinates run upwards from the bottom edge, so painting flips
 * them with the device height.
 */
#include "notesstylecache.h"

#include <QPainter>
#include <QPainterPath>

#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>

#include "gismap.h"
#include "photonotesdocument.h"

namespace {

// Half the side, as paintPoint uses it: a preset point is a square 30 wide.
constexpr int kPresetPointHalfSide = 15;
constexpr int kPresetLineWidth = 3;
constexpr int kDarkerFactor = 200;
constexpr int kLabelAlignment = Qt::AlignHCenter | Qt::AlignTop;

struct PointPreset
{
    QColor fill;
    QColor outline;
};

struct LinePreset
{
    Qt::PenStyle style;
    QColor color;
};

// By type, from 1: "PTE", "AP INTERRATO", "AP AEREO".
const PointPreset kPointPresets[] = {
    {QColor(0, 255, 0), QColor(0, 160, 0)},
    {QColor(255, 0, 0), QColor(160, 0, 0)},
    {QColor(0, 0, 255), QColor(0, 0, 160)},
};

// By type, from 1: "TRATTA AEREA", "CANALINA PROGETTATA", "CANALINA ESISTENTE", "SCAVO PROGETTO".
const LinePreset kLinePresets[] = {
    {Qt::DashLine, QColor(255, 0, 190)},
    {Qt::SolidLine, QColor(255, 0, 0)},
    {Qt::DashLine, QColor(171, 171, 171)},
    {Qt::DashLine, QColor(0, 176, 80)},
};

// Taken from the tables, so a new row widens the range presetType accepts without another edit.
constexpr int kPointPresetCount = int(sizeof kPointPresets / sizeof kPointPresets[0]);
constexpr int kLinePresetCount = int(sizeof kLinePresets / sizeof kLinePresets[0]);

// A type outside the kind's presets draws as user-defined, so it shares that key.
int presetType(int kind, int type)
{
    // The ranges differ by kind: type 4 is a preset for a line but gives 0 for a point.
    if (kind == NotesStyleCache::Point)
        return type >= 1 && type <= kPointPresetCount ? type : 0;
    if (kind == NotesStyleCache::Line)
        return type >= 1 && type <= kLinePresetCount ? type : 0;
    return 0;
}

// A number of Qt's global colour list; the stored text comes from other devices, so an
// unknown number takes the default colour instead of indexing past the list.
QColor globalColor(int number)
{
    if (number < Qt::color0 || number > Qt::transparent)
        number = PhotoNotesDocument::pointDefaults().color;
    return QColor(Qt::GlobalColor(number));
}

Qt::PenStyle penStyle(int number)
{
    // The range stops before Qt::CustomDashLine, which needs a dash pattern of its own; that
    // number takes the default style too.
    if (number < Qt::NoPen || number > Qt::DashDotDotLine)
        return Qt::PenStyle(PhotoNotesDocument::lineDefaults().style);
    return Qt::PenStyle(number);
}

// The type must already have gone through presetType, since a positive one indexes the table
// unchecked.
std::unique_ptr<vyk::VectorStyle> pointStyle(int type, int color, int size, int shape)
{
    auto style = std::make_unique<vyk::VectorStyle>();
    QColor fill;
    QColor outline;
    if (type > 0) {
        const PointPreset& preset = kPointPresets[type - 1];
        fill = preset.fill;
        outline = preset.outline;
        style->point_size = kPresetPointHalfSide;
        style->shape_type = 1;
    } else {
        fill = globalColor(color);
        outline = fill.darker(kDarkerFactor);
        style->point_size = size;
        // Any shape but 0 is a square.
        style->shape_type = shape == 0 ? 0 : 1;
    }
    style->brush = QBrush(fill);
    style->pen = QPen(QBrush(outline), 1);
    style->label_pen = QPen(QBrush(fill), 1);
    style->label_field = NotesStyleCache::kNotesField;
    style->label_fixed = true;
    style->label_aligment = kLabelAlignment;
    // Must follow the choice of point_size above, which differs between presets and user-defined
    // points.
    style->label_offset = style->point_size;
    return style;
}

std::unique_ptr<vyk::VectorStyle> lineStyle(int type, int color, int size, int lineStyle)
{
    auto style = std::make_unique<vyk::VectorStyle>();
    // drawPath also fills with the current brush, so an open line with a real brush would be
    // painted as a filled area.
    style->brush = QBrush(Qt::NoBrush);
    if (type > 0) {
        const LinePreset& preset = kLinePresets[type - 1];
        style->pen = QPen(QBrush(preset.color), kPresetLineWidth, preset.style);
    } else {
        const QColor c = globalColor(color);
        style->pen = QPen(QBrush(c), size, penStyle(lineStyle));
        // User-defined lines alone get this inner pen, a darker line of width 1 that paintLine
        // draws over the main one.
        style->pen_il = QPen(QBrush(c.darker(kDarkerFactor)), 1, Qt::SolidLine);
    }
    return style;
}

void paintPoint(QPainter& painter, const vyk::VectorStyle& style, const QPointF& p, const QString& text)
{
    painter.setBrush(style.brush);
    painter.setPen(style.pen);
    const int n = style.point_size;
    // The size reaches out from the centre both ways, so 5 gives a shape 10 across; 1 is a single
    // point.
    if (n == 1)
        painter.drawPoint(p);
    else if (style.shape_type != 0)
        painter.drawRect(QRectF(p.x() - n, p.y() - n, 2 * n, 2 * n));
    else
        painter.drawEllipse(p, n, n);
    if (text.isEmpty())
        return;
    painter.setPen(style.label_pen);
    painter.setFont(style.label_font);
    vyk::GisMap::drawTextAligned(&painter, p.x(), p.y(), &style, text, nullptr);
}

void paintLine(QPainter& painter, const vyk::VectorStyle& style, const geos::geom::MultiLineString& lines, double h)
{
    QPainterPath path;
    for (std::size_t i = 0; i < lines.getNumGeometries(); ++i) {
        const geos::geom::CoordinateSequence* points = lines.getGeometryN(i)->getCoordinatesRO();
        for (std::size_t j = 0; j < points->size(); ++j) {
            const geos::geom::Coordinate& c = points->getAt(j);
            // Each part starts with moveTo, which keeps separate lines from being joined. The y is
            // flipped: with a height of 100, a note at 30 is drawn at 70.
            if (j == 0)
                path.moveTo(c.x, h - c.y);
            else
                path.lineTo(c.x, h - c.y);
        }
    }
    painter.setBrush(style.brush);
    painter.setPen(style.pen);
    painter.drawPath(path);
    if (style.pen_il.style() != Qt::NoPen) {
        painter.setPen(style.pen_il);
        painter.drawPath(path);
    }
}

} // namespace

QString NotesStyleCache::styleKey(int kind, int type, int color, int size, int style)
{
    const int preset = presetType(kind, type);
    // A preset's key leaves out colour, size and style, as they do not affect it, so notes that
    // differ only there share one style. The user-defined key has four parts and cannot match a
    // two-part one.
    if (preset != 0)
        return QStringLiteral("%1_%2").arg(kind).arg(preset);
    return QStringLiteral("%1_%2_%3_%4").arg(kind).arg(color).arg(size).arg(style);
}

// The style stays owned by the cache and is shared by every note with the same key, so a change
// made through the pointer shows in all of them. An unknown kind gets a default-built style, not
// null.
vyk::VectorStyle* NotesStyleCache::getStyle(int kind, int type, int color, int size, int style)
{
    const QString key = styleKey(kind, type, color, size, style);
    auto it = m_styles.find(key);
    if (it != m_styles.end())
        return it->second.get();
    // Has to be the same reduction styleKey makes, or a style could be stored under a key that
    // describes another one.
    const int preset = presetType(kind, type);
    std::unique_ptr<vyk::VectorStyle> built;
    if (kind == Point)
        built = pointStyle(preset, color, size, style);
    else if (kind == Line)
        built = lineStyle(preset, color, size, style);
    else
        built = std::make_unique<vyk::VectorStyle>();
    return m_styles.emplace(key, std::move(built)).first->second.get();
}

// Returns false when there is no device, the text is not read or painting cannot begin. A text
// that reads well but holds no notes returns true with nothing drawn.
bool NotesStyleCache::paintNotes(QPaintDevice* device, const QString& text)
{
    PhotoNotesDocument document;
    if (!device
        || document.read(text, geos::geom::GeometryFactory::getDefaultInstance())
               != PhotoNotesDocument::ReadResult::Read)
        return false;
    QPainter painter;
    if (!painter.begin(device))
        return false;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const double h = device->height();
    for (const PhotoPointNote& note : document.points) {
        const PhotoNoteValues& v = note.values;
        const vyk::VectorStyle* style = getStyle(Point, v.type, v.color, v.size, v.style);
        paintPoint(painter, *style, QPointF(note.x, h - note.y), v.text);
    }
    // Lines come after the points and so cover them where they cross.
    for (const PhotoLineNote& note : document.lines) {
        const PhotoNoteValues& v = note.values;
        paintLine(painter, *getStyle(Line, v.type, v.color, v.size, v.style), *note.geometry, h);
    }
    painter.end();
    return true;
}
