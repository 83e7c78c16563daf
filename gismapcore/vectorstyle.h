#pragma once
// How the features of a vector layer are drawn and labelled. Fields are named after the
// JSON keys that set them ("label_aligment" is spelled so in the style texts).

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QPen>
#include <QPixmap>
#include <QString>

class QPainter;

namespace vyk {

class Feature;

class VectorStyle
{
public:
    VectorStyle();

    // Resets, then applies the keys of the text; false (style unchanged) when the text
    // is not a JSON document.
    bool parseJson(const QString& text);
    void reset();
    void applyLabelFont(QPainter* painter) const;

    // The label of a feature at a resolution (metres per pixel); empty for none.
    QString labelText(const Feature& feature, double resolution) const;
    // labelMetrics' width of the text, remembered: a labelled frame measures every label of
    // the view, and the next frame mostly the same texts again.
    qreal labelWidth(const QString& text) const;

    static bool readBrush(const QJsonValue& value, QBrush& brush);
    static bool readPen(const QJsonValue& value, QPen& pen);
    static bool readFont(const QJsonValue& value, QFont& font);
    static bool readColor(const QJsonObject& object, const QString& key, QColor& color);

    QBrush brush;
    QPen pen;
    QPen pen_el;
    QPen pen_il;
    QPen label_pen;
    int label_aligment = 132;
    int label_offset = 0;
    int label_field = -1;
    int label_field_near = -1;
    int label_onoff_field = -1;
    double label_near_res = 1;
    double label_under_res = 99999;
    bool label_fixed = false;
    int point_size = 1;
    int shape_type = 0;
    QBrush brush_vertexes;
    QPen pen_vertexes;
    int point_size_vertexes = 1;
    QPixmap pixmap;
    int map_icon_anchor_x = 0;
    int map_icon_anchor_y = 0;
    int radius = 0;
    QPen pen_arrow;
    QBrush brush_arrow;
    int arrow_head_len = 15;
    int arrow_flags = 4;
    int point_arrow_length_field = -1;
    double point_arrow_length = 15;
    bool point_arrow_length_is_in_px = false;
    int point_arrow_rotation_field = -1;
    double point_arrow_rotation = 0;
    QFont label_font;
    QFontMetricsF labelMetrics;

private:
    // Widths by labelMetrics as it was when they were measured (m_measuredWith).
    mutable QHash<QString, qreal> m_labelWidths;
    mutable QFontMetricsF m_measuredWith{QFont()};
};

} // namespace vyk
