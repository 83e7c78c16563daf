#pragma once
// Styles of the two photo layers of the project map, keyed by the photo's "theme" value
// (0 a point photo, 1 a photo with a direction). Owned by the model so that it outlives
// any map item; the map's style callbacks only read it.

#include <QMap>
#include <QString>

#include "vectorstyle.h"

struct PhotoThemeClass
{
    int key = 0;
    QString name;
    QString text1;
    QString text2;
    vyk::VectorStyle style;
    int kind = 0;
};

struct PhotoThemeStyles
{
    int themeFieldNodes = -1;
    int themeFieldRoutes = -1;
    QMap<int, PhotoThemeClass> unselected;
    QMap<int, PhotoThemeClass> selected;

    void fill(int nodesThemeField, int routesThemeField);
    // The style of the key, or null (the layer's own style) when there is none.
    const vyk::VectorStyle* style(int key, bool isSelected) const;
};
