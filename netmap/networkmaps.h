#pragma once
// Stand-ins for the network map items built on the map engine: registered so that pages
// can name them; they draw nothing yet. Each reaches the model through a class-wide
// pointer set by start-up before any QML exists.

#include "gismap.h"
#include "offlinemap.h"

class EdiModel;

namespace vyk {

class GeneralMap : public GisMap
{
    Q_OBJECT
public:
    explicit GeneralMap(QQuickItem* parent = nullptr) : GisMap(parent) {}
    static EdiModel* model;
};

} // namespace vyk
