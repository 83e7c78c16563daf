#pragma once
// Stand-in for the map item: a painted item that draws nothing yet, registered so that
// pages can name it. Replaced by the real map item.

#include <QQuickPaintedItem>

namespace vyk {

class GisMap : public QQuickPaintedItem
{
    Q_OBJECT
public:
    explicit GisMap(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
    void paint(QPainter*) override {}
};

} // namespace vyk
