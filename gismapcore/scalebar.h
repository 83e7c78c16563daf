#pragma once

#include <QFont>
#include <QQuickPaintedItem>
#include <QString>

namespace vyk {

// A scale bar with a 1-2-5 value and up to two lines of map notes, painted over the map.
class ScaleBar : public QQuickPaintedItem
{
    Q_OBJECT
public:
    explicit ScaleBar(QQuickItem* parent = nullptr);
    ~ScaleBar() override = default;

    void setResolution(double metresPerPixel, double pixelRatio);
    double resolution() const { return m_resolution; }
    void setText(const QString& note, const QString& noteAlt);
    const QString& note() const { return m_note; }
    const QString& noteAlt() const { return m_noteAlt; }
    void paint(QPainter* painter) override;

    // The first 1-2-5 value whose bar reaches targetLength pixels.
    static void chooseBar(double metresPerPixel, double targetLength, double& value, QString& unit,
                          int& length);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont m_valueFont;
    QFont m_textFont;
    double m_resolution = 0;
    double m_pixelRatio = 1;
    double m_targetLength = 100;
    QString m_note;
    QString m_noteAlt;
};

} // namespace vyk
