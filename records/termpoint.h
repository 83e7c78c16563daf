#pragma once
// One line the project map draws for a termination to a building or an as-built drop.

#include <QtGlobal>

#include <vector>

#include "geometryhelpers.h"

struct TermPoint
{
    std::vector<vyk::GPoint> points; // vertices in drawing order (EPSG:3857)
    qint32 distanza_acc_cm = 0; // 0 for as-built drops
    qint32 num_ui = 0; // 0 for as-built drops
    qint32 pkid = 0; // the key the map gives the line: a termination's own pkid
};
