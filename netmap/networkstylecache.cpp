/*
 * Turns four numbers (layer kind, theme, value, subtheme) into the pens, brushes and icons a map
 * feature is drawn with. getStyle looks in m_found by the numbers, then in m_styles by the text
 * key, and otherwise builds the style through nodeStyle, routeStyle or grafoStyle. m_styles owns
 * the styles and m_found holds plain pointers into it, so the two must be emptied together. The
 * builders also read m_format, which is part of neither lookup, so a new format reaches styles
 * already kept only after clear().
 */
#include "networkstylecache.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include "imagefile.h"

namespace {

const QString kIcons = QStringLiteral(":/assets/temi/");

// Gives a null image when the icon cannot be loaded, which the callers take as "no such icon". The
// conversion to ARGB32 guarantees the 32-bit, non-premultiplied pixels that recolour casts to
// QRgb; with premultiplied ones, changing the colour and keeping the alpha would give wrong
// shades.
QImage loadIcon(const QString& path)
{
    QImage image(kIcons + path);
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
}

// Every pixel takes the colour, keeping its own alpha.
void recolour(QImage& image, const QColor& colour)
{
    const QRgb rgb = colour.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(line[x]));
    }
}

// Draws the overlay centred over the icon; a missing overlay draws nothing.
void drawOverlay(QImage& icon, const QString& path)
{
    const QImage overlay = loadIcon(path);
    if (overlay.isNull())
        return;
    QPainter painter(&icon);
    // Each half is rounded down on its own: a 25-pixel icon and a 10-pixel overlay start at 12 - 5
    // = 7. An overlay larger than the icon gets a negative start and is clipped at the icon's
    // edges.
    painter.drawImage(icon.width() / 2 - overlay.width() / 2, icon.height() / 2 - overlay.height() / 2, overlay);
}

// The icon must already be checked for null. The anchor is its middle, which writeLegendImage
// subtracts from the image centre to place the pixmap.
std::unique_ptr<vyk::VectorStyle> iconStyle(const QImage& icon)
{
    auto style = std::make_unique<vyk::VectorStyle>();
    style->pixmap = QPixmap::fromImage(icon);
    style->map_icon_anchor_x = icon.width() / 2;
    style->map_icon_anchor_y = icon.height() / 2;
    style->label_aligment = 36;
    style->label_under_res = 0.5;
    return style;
}

// An owner outside 1 to 5 is black. nodeTypeStyle does not ask for owner 0, whose icon keeps its
// own colours.
QColor ownerColour(int owner)
{
    switch (owner) {
    case 1: return QColor(92, 46, 145);
    case 2: return QColor(255, 116, 0);
    case 3: return QColor(0, 180, 255);
    case 4: return QColor(0, 0, 255);
    case 5: return QColor(255, 0, 255);
    default: return QColor(Qt::black);
    }
}

QPen pen(const QColor& colour, int width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen p(colour);
    p.setWidth(width);
    p.setStyle(style);
    return p;
}

} // namespace

QString NetworkStyleCache::styleKey(int kind, int theme, int value, int subtheme)
{
    // Within these limits value * 10 + subtheme stays below 10000 and cannot reach the theme
    // digit: route theme 8, value 11, subtheme 0 gives 180110. Without the limit, node type 1005
    // of theme 0 would give 10050, the same as theme 1 with value 5.
    if (value >= 0 && value <= 999 && subtheme >= 0 && subtheme <= 9)
        return QString::number(kind * 100000 + theme * 10000 + value * 10 + subtheme);
    return QStringLiteral("%1_%2_%3_%4").arg(kind).arg(theme).arg(value).arg(subtheme);
}

QString NetworkStyleCache::legendFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/legend");
}

QColor NetworkStyleCache::zoneColor(int slot)
{
    static const Qt::GlobalColor colours[] = {Qt::red,      Qt::blue,     Qt::green,       Qt::cyan,
                                              Qt::magenta,  Qt::black,    Qt::darkBlue,    Qt::darkGreen,
                                              Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow};
    // Slots count from 1, so slot 11 reads the last entry, index 10. The invalid colour for other
    // slots lets the callers choose their own fallback: black for nodes, blue for routes.
    return slot >= 1 && slot <= 11 ? QColor(colours[slot - 1]) : QColor();
}

// The returned pointer belongs to the cache and holds until clear() or the cache's destruction;
// adding further styles does not move it, as the map stores each one behind its own unique_ptr.
const vyk::VectorStyle* NetworkStyleCache::getStyle(int kind, int theme, int value, int subtheme)
{
    const Numbers numbers{kind, theme, value, subtheme};
    const auto known = m_found.find(numbers);
    // The test is on the entry, not on the pointer, because a stored null is a valid answer: that
    // combination was tried and is not drawn.
    if (known != m_found.end())
        return known->second;
    const QString key = styleKey(kind, theme, value, subtheme);
    const auto found = m_styles.find(key);
    if (found != m_styles.end())
        return m_found[numbers] = found->second.get();
    std::unique_ptr<vyk::VectorStyle> style;
    switch (kind) {
    case Nodes:
        style = nodeStyle(theme, value, subtheme);
        // A null style is accepted here and writes no image. The file is written when the style is
        // built, so a rebuild after clear() writes it again.
        writeLegendImage(key, 24, 24, kind, style.get());
        break;
    case Routes:
        style = routeStyle(theme, value, subtheme);
        writeLegendImage(key, 60, 20, kind, style.get());
        break;
    case Grafo:
        style = grafoStyle(theme, value);
        break;
    default:
        break;
    }
    // A null style is stored as well, in both maps, so an undrawn combination does not try to load
    // its icon again for each feature.
    return m_found[numbers] = m_styles.emplace(key, std::move(style)).first->second.get();
}

std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::nodeStyle(int theme, int value, int subtheme) const
{
    static const char* const modified[] = {"nd", "modi_si_foto", "da_progetto"};
    static const char* const states[] = {"nd", "modi_no_foto", "modi_si_foto", "da_progetto", "viola"};
    QString icon;
    if (theme == 0)
        return nodeTypeStyle(value, subtheme);
    if (theme == 8)
        return zoneNodeStyle(value);
    // This must come before the shared table below, which also covers theme 2 and would otherwise
    // hide the progress icons.
    if (theme == 2 && m_format != 0)
        return nodeProgressStyle(value, subtheme);
    // The ranges follow the lengths of the two name tables: theme 1 has three values, themes 2 to
    // 7 have five. Theme 3 with value 4, for example, loads "nodi/modi/viola.png". Other values
    // leave the name empty and the node undrawn.
    if (theme == 1 && value >= 0 && value <= 2)
        icon = QLatin1String(modified[value]);
    else if (theme >= 2 && theme <= 7 && value >= 0 && value <= 4)
        icon = QLatin1String(states[value]);
    if (icon.isEmpty())
        return nullptr;
    const QImage image = loadIcon(QStringLiteral("nodi/modi/%1.png").arg(icon));
    if (image.isNull())
        return nullptr;
    auto style = iconStyle(image);
    style->label_field = 1;
    style->label_field_near = -1;
    return style;
}

std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::nodeTypeStyle(int value, int subtheme) const
{
    // From 1000 up the value carries an owner in its thousands: 3012 is category 12 of owner 3,
    // while plain 12 is the same category with no owner.
    const int category = value < 1000 ? value : value % 1000;
    const int owner = value >= 1000 ? value / 1000 : 0;
    // The icon made for the current format wins, and the common one is the fallback: with format 2
    // and category 12, "cat_2_12.png" is tried before "cat_12.png".
    QImage icon = loadIcon(QStringLiteral("nodi/type/categoria/cat_%1_%2.png").arg(m_format).arg(category));
    if (icon.isNull())
        icon = loadIcon(QStringLiteral("nodi/type/categoria/cat_%1.png").arg(category));
    if (icon.isNull())
        return nullptr;
    // Recolouring comes before the overlay is drawn, since it repaints every pixel and would wipe
    // out the overlay's own colours.
    if (owner > 0)
        recolour(icon, ownerColour(owner));
    static const char* const overlays[] = {"giunto",     "giunto_comunale", "roe",
                                           "no_admin",   "giunto_small",    "giunto_edi",
                                           "giunto_edi_no_anag", "giunto_small_poz"};
    // Subthemes count from 1, so 3 picks "roe"; 0 or anything above 8 leaves the icon without an
    // overlay.
    if (subtheme >= 1 && subtheme <= 8)
        drawOverlay(icon, QStringLiteral("nodi/type/rete/%1.png").arg(QLatin1String(overlays[subtheme - 1])));
    auto style = iconStyle(icon);
    style->label_offset = icon.height() / 2 + 2;
    style->label_field = 1;
    style->label_field_near = 2;
    style->label_near_res = 0.05;
    return style;
}

// The value picks the base icon, and a value without one gives null, so the node is not drawn.
// Subthemes 1 and 2 add a second image on top; others leave the base icon as it is.
std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::nodeProgressStyle(int value, int subtheme) const
{
    QImage icon = loadIcon(QStringLiteral("nodi/stato/t_%1.png").arg(value));
    if (icon.isNull())
        return nullptr;
    if (subtheme == 1 || subtheme == 2)
        drawOverlay(icon, QStringLiteral("nodi/stato/t_c_%1.png").arg(subtheme));
    auto style = iconStyle(icon);
    style->label_offset = icon.height() / 2 + 2;
    style->label_field = -1;
    style->label_field_near = -1;
    style->label_near_res = 0.05;
    return style;
}

// No pixmap is set, which makes writeLegendImage draw the shape from the brush, pen and point size
// instead. An unknown slot still gives a style, in black.
std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::zoneNodeStyle(int slot) const
{
    auto style = std::make_unique<vyk::VectorStyle>();
    QColor colour = zoneColor(slot);
    if (!colour.isValid())
        colour = Qt::black;
    style->brush = QBrush(colour, Qt::SolidPattern);
    style->pen = pen(colour.darker(200), 1);
    style->point_size = 6;
    style->shape_type = 0;
    return style;
}

// Within a known theme an unlisted value still gets a fallback pen, so the route stays visible;
// only an unknown theme gives null.
std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::routeStyle(int theme, int value, int subtheme) const
{
    if (theme == 0)
        return m_format == 0 ? routeTypeStyle(value) : routeTypeStyleAb(value);
    auto style = std::make_unique<vyk::VectorStyle>();
    switch (theme) {
    case 1:
        style->pen = pen(value == 1 ? QColor(180, 180, 0) : value == 2 ? QColor(255, 0, 0) : QColor(0, 0, 255), 5);
        style->label_field = 1;
        style->label_under_res = 0.5;
        break;
    case 2:
        style->label_field = -1;
        // Format 0 knows just two outcomes, green for value 1 and red for the rest. Other formats
        // use the longer list below.
        if (m_format == 0) {
            style->pen = pen(value == 1 ? QColor(0, 255, 0) : QColor(255, 0, 0), 5);
            break;
        }
        {
            QColor colour;
            switch (value) {
            case 1: colour = QColor(0, 0, 255); break;
            case 3: colour = QColor(92, 46, 145); break;
            case 4: colour = QColor(0, 148, 255); break;
            case 5: colour = QColor(168, 168, 168); break;
            case 8: colour = QColor(70, 70, 70); break;
            case 9: colour = QColor(0, 0, 0); break;
            case 10: colour = QColor(0, 255, 0); break;
            case 11: colour = QColor(38, 127, 0); break;
            default: break;
            }
            // A colour still invalid here means the value is not in the list: value 2 becomes a
            // thin dashed blue line, while value 1 is a solid blue one of width 7.
            style->pen = colour.isValid() ? pen(colour, 7) : pen(QColor(0, 0, 255), 3, Qt::DashLine);
            // The wide pen goes under the main one: 14 against 7 leaves a border of 3.5 on either
            // side. Values below 2 get no border, whatever the subtheme.
            if (value >= 2 && (subtheme == 1 || subtheme == 2))
                style->pen_el = pen(subtheme == 1 ? QColor(255, 255, 0) : QColor(255, 155, 56), 14);
        }
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
        static const QColor colours[] = {QColor(180, 180, 0), QColor(0, 255, 0), QColor(255, 0, 0), QColor(178, 0, 255)};
        // Values 1 to 4 index the table from 1, so 3 is red; anything else is dashed blue.
        style->pen = value >= 1 && value <= 4 ? pen(colours[value - 1], 2) : pen(QColor(0, 0, 255), 2, Qt::DashLine);
        style->label_field = 1;
        break;
    }
    case 8: {
        const QColor colour = zoneColor(value);
        style->pen = pen(colour.isValid() ? colour : QColor(0, 0, 255), 5);
        break;
    }
    default:
        return nullptr;
    }
    return style;
}

namespace {

std::unique_ptr<vyk::VectorStyle> routeTypeBase()
{
    auto style = std::make_unique<vyk::VectorStyle>();
    style->label_field = 1;
    style->label_field_near = 2;
    style->label_near_res = NetworkStyleCache::kRouteNearResolution;
    style->label_under_res = 0.5;
    return style;
}

} // namespace

// An unlisted value keeps the initial blue and turns dashed. The inner colour stays invalid unless
// a case sets it, and only then is the thin second pen filled in: value 17 gives a dashed grey
// line with a darker dashed one of width 1.
std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::routeTypeStyle(int value) const
{
    auto style = routeTypeBase();
    QColor main(0, 0, 255), inner;
    Qt::PenStyle line = Qt::SolidLine;
    switch (value) {
    case 1: case 2: case 3: main = QColor(0, 176, 80); break;
    case 4: main = QColor(0, 112, 192); break;
    case 5: main = QColor(255, 255, 0); break;
    case 6: main = QColor(255, 192, 0); break;
    case 7: case 8: case 9: case 10: main = QColor(139, 225, 255), inner = QColor(100, 180, 255); break;
    case 11: main = QColor(153, 102, 51); break;
    case 12: case 13: case 14: main = QColor(102, 255, 255), inner = QColor(80, 230, 230); break;
    case 15: main = QColor(234, 210, 124); break;
    case 16: main = QColor(191, 191, 191), inner = QColor(175, 175, 175); break;
    case 17: main = QColor(191, 191, 191), inner = QColor(160, 160, 160), line = Qt::DashLine; break;
    case 18: main = QColor(255, 255, 255), inner = QColor(225, 225, 225); break;
    default: line = Qt::DashLine; break;
    }
    style->pen = pen(main, 5, line);
    if (inner.isValid())
        style->pen_il = pen(inner, 1, line);
    return style;
}

std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::routeTypeStyleAb(int value) const
{
    auto style = routeTypeBase();
    struct Pen { QColor colour; Qt::PenStyle line; bool flat; };
    // Indexed by value - 1, so the order of the rows is the meaning of the values, and the range
    // test below must match their number.
    static const Pen pens[] = {
        {QColor(210, 105, 30), Qt::SolidLine, false}, {QColor(255, 0, 0), Qt::SolidLine, false},
        {QColor(0, 128, 0), Qt::SolidLine, false},    {QColor(225, 225, 0), Qt::SolidLine, false},
        {QColor(255, 0, 0), Qt::DotLine, true},       {QColor(255, 0, 0), Qt::DotLine, true},
        {QColor(255, 0, 0), Qt::DashDotLine, true},   {QColor(255, 116, 0), Qt::SolidLine, false},
        {QColor(0, 180, 255), Qt::SolidLine, false},  {QColor(0, 0, 255), Qt::SolidLine, false},
        {QColor(255, 0, 255), Qt::SolidLine, false},  {QColor(92, 46, 145), Qt::SolidLine, false},
        {QColor(255, 116, 0), Qt::DashLine, true},    {QColor(0, 180, 255), Qt::DashLine, true},
        {QColor(0, 0, 255), Qt::DashLine, true},      {QColor(255, 0, 255), Qt::DashLine, true},
        {QColor(234, 210, 124), Qt::SolidLine, false}, {QColor(191, 191, 191), Qt::SolidLine, false},
    };
    if (value >= 1 && value <= 18) {
        const Pen& p = pens[value - 1];
        style->pen = pen(p.colour, 5, p.line);
        // The flag is set on the broken lines. QPen's default square cap would lengthen every dash
        // or dot by half the pen width at both ends and narrow the gaps.
        if (p.flat)
            style->pen.setCapStyle(Qt::FlatCap);
        // Same width as the dotted pen above it, so it shows in the gaps: grey between the red
        // dots for value 5, black for value 6.
        if (value == 5 || value == 6)
            style->pen_el = pen(value == 5 ? QColor(150, 150, 150) : QColor(0, 0, 0), 5);
    } else {
        style->pen = pen(QColor(0, 0, 255), value == 19 ? 2 : 5, Qt::DashLine);
    }
    return style;
}

std::unique_ptr<vyk::VectorStyle> NetworkStyleCache::grafoStyle(int theme, int value) const
{
    if (theme != 0)
        return nullptr;
    // The value packs three digits: 112 splits into 1, 1 and 2, a dashed line of width 5 in dark
    // yellow, and 3 into 0, 0 and 3, a thin solid red one. A last digit outside 1 to 4 is dark
    // grey.
    const int aerial = value / 100, lowVoltage = (value % 100) / 10, state = value % 10;
    static const QColor states[] = {QColor(0, 255, 0), QColor(180, 180, 0), QColor(255, 0, 0), QColor(0, 255, 255)};
    auto style = std::make_unique<vyk::VectorStyle>();
    style->pen = pen(state >= 1 && state <= 4 ? states[state - 1] : QColor(64, 64, 64), lowVoltage != 0 ? 5 : 2,
                     aerial != 0 ? Qt::DashLine : Qt::SolidLine);
    return style;
}

void NetworkStyleCache::writeLegendImage(const QString& key, int width, int height, int kind,
                                         const vyk::VectorStyle* style)
{
    if (!style || (kind != Nodes && kind != Routes))
        return;
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int cx = width / 2, cy = height / 2;
        if (kind == Routes) {
            painter.setBrush(style->brush);
            // Drawn first so that the main line covers its middle, leaving the border or the gaps
            // visible.
            if (style->pen_el.style() != Qt::NoPen) {
                painter.setPen(style->pen_el);
                painter.drawLine(6, cy, width - 6, cy);
            }
            painter.setPen(style->pen);
            painter.drawLine(6, cy, width - 6, cy);
        } else if (!style->pixmap.isNull()) {
            painter.drawPixmap(cx - style->map_icon_anchor_x, cy - style->map_icon_anchor_y, style->pixmap);
        } else {
            painter.setBrush(style->brush);
            painter.setPen(style->pen);
            // The size is a half-width: 6 gives a circle 12 across. Size 1 is drawn as a single
            // point.
            const int r = style->point_size;
            if (r == 1)
                painter.drawPoint(cx, cy);
            else if (style->shape_type == 0)
                painter.drawEllipse(QPoint(cx, cy), r, r);
            else
                painter.drawRect(cx - r, cy - r, 2 * r, 2 * r);
        }
    }
    const QString folder = legendFolder();
    // The result is not tested, because a folder that cannot be made shows up as a failed save
    // below.
    QDir().mkpath(folder);
    // A failed write only loses the image, and never leaves one cut short for the legend.
    const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".png");
    QString error;
    if (!vyk::saveImageWhole(image, path, &error))
        qDebug() << "NetworkStyleCache: legend image not written:" << path << error;
}
