/*
 * Builds the styles of the two photo themes, once for normal and once for selected photos, and
 * looks them up by key. Until fill has run both maps are empty and style returns null for every
 * key. Running fill again replaces the entries under keys 0 and 1.
 */
#include "photothemestyles.h"

void PhotoThemeStyles::fill(int nodesThemeField, int routesThemeField)
{
    themeFieldNodes = nodesThemeField;
    themeFieldRoutes = routesThemeField;
    // Pass 0 fills the unselected map in black and yellow, pass 1 the selected map in red and dark
    // yellow.
    for (int sel = 0; sel < 2; ++sel) {
        const QColor colour = sel ? QColor(Qt::red) : QColor(Qt::black);
        const QColor fillColour = sel ? QColor(Qt::darkYellow) : QColor(Qt::yellow);
        PhotoThemeClass point;
        point.key = 0;
        point.name = QStringLiteral("FOTO Puntuale");
        point.kind = 0;
        point.style.point_size_vertexes = 8;
        point.style.pen_vertexes = QPen(colour, 1, Qt::SolidLine);
        point.style.brush_vertexes = QBrush(fillColour, Qt::SolidPattern);
        PhotoThemeClass direction;
        direction.key = 1;
        direction.name = QStringLiteral("FOTO Direzionale");
        direction.kind = 1;
        direction.style.pen = QPen(colour, 2, Qt::SolidLine);
        direction.style.brush = QBrush(Qt::NoBrush);
        // Copied after the line's pen is set, so that the arrow outline matches the line.
        direction.style.pen_arrow = direction.style.pen;
        direction.style.brush_arrow = QBrush(fillColour, Qt::SolidPattern);
        QMap<int, PhotoThemeClass>& target = sel ? selected : unselected;
        target.insert(0, point);
        target.insert(1, direction);
    }
}

const vyk::VectorStyle* PhotoThemeStyles::style(int key, bool isSelected) const
{
    const QMap<int, PhotoThemeClass>& map = isSelected ? selected : unselected;
    const auto it = map.constFind(key);
    // The pointer leads into the map's own entry, so it must not be kept across a later fill.
    return it == map.constEnd() ? nullptr : &it.value().style;
}
