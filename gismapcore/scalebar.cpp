/*
 * Draws a map scale bar with a round length and up to two notes. The setters store resolution and
 * texts and request a repaint; paint then asks chooseBar for a value from the series 1, 2, 5 times
 * a power of ten, with its unit and pixel length, and lays out the boxes around the result.
 */
#include "scalebar.h"
#include "geometryhelpers.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "logcategories.h"

namespace vyk {

ScaleBar::ScaleBar(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      m_valueFont(QStringLiteral("Helvetica"), 12),
      m_textFont(QStringLiteral("Helvetica"), 11)
{
    setFlag(ItemHasContents, true);
}

void ScaleBar::setResolution(double metresPerPixel, double pixelRatio)
{
    m_resolution = metresPerPixel;
    m_pixelRatio = pixelRatio;
    // The wanted length shrinks as the ratio grows: a ratio of 2 gives 50. The ratio must not be
    // 0.
    m_targetLength = 100.0 / pixelRatio;
    update();
}

void ScaleBar::setText(const QString& note, const QString& noteAlt)
{
    if (note == m_note && noteAlt == m_noteAlt)
        return;
    m_note = note;
    m_noteAlt = noteAlt;
    update();
}

void ScaleBar::chooseBar(double metresPerPixel, double targetLength, double& value, QString& unit, int& length)
{
    // A resolution or length that is no finite positive number has no bar to draw.
    if (!(metresPerPixel > 0) || !std::isfinite(metresPerPixel) || !(targetLength > 0)
        || !std::isfinite(targetLength)) {
        value = 0;
        unit = QStringLiteral("m");
        length = 0;
        return;
    }
    double u = metresPerPixel;
    // The ground distance covered by the wanted length picks the unit, and u becomes units per
    // pixel: 20 m per pixel over 100 pixels is 2000 m, so km with u = 0.02.
    const double span = u * targetLength;
    if (span < 0.001) {
        unit = QStringLiteral("μm");
        u *= 1000000;
    } else if (span < 1) {
        unit = QStringLiteral("mm");
        u *= 1000;
    } else if (span < 1000) {
        unit = QStringLiteral("m");
    } else {
        unit = QStringLiteral("km");
        u /= 1000;
    }
    // k counts the steps 1, 2, 5, three to a decade, starting at the decade at or below the span.
    // With 0.5 m per pixel and a wanted length of 100, the span is 50 and k starts at 3: 10 m is
    // 20 pixels, 20 m is 40, and 50 m is 100, which ends the loop.
    int k = 3 * floorToInt(std::log10(targetLength * u));
    static const int steps[3] = {1, 2, 5};
    do {
        // C++ gives a negative remainder for negative k, so it is shifted into 0..2: k = -1 gives
        // step 5 in decade -1, that is 0.5.
        const int rem = ((k % 3) + 3) % 3;
        const int decade = (k - rem) / 3;
        value = std::pow(10.0, decade) * steps[rem];
        length = saturatedInt(std::round(value / u));
        ++k;
    } while (length < targetLength);
}

void ScaleBar::paint(QPainter* painter)
{
    if (m_resolution <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    double value = 0;
    QString unit;
    int length = 0;
    chooseBar(m_resolution, m_targetLength, value, unit, length);
    const QString text = QStringLiteral("%1 %2").arg(QString::number(value, 'g', 6), unit);

    // Without the lower note the bar moves down 35 into that note's row. The extra 10 in width
    // leaves 5 on either side of the line.
    const QRectF bar(0, m_noteAlt.isEmpty() ? 35 : 0, length + 10, 30);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(119, 165, 197, 180));
    painter->drawRoundedRect(bar, 5, 5);
    painter->setPen(QPen(Qt::white, 2));
    painter->setBrush(Qt::NoBrush);
    const QPointF line[4] = {{bar.left() + 5, bar.top() + 5},
                             {bar.left() + 5, bar.top() + 25},
                             {bar.left() + 5 + length, bar.top() + 25},
                             {bar.left() + 5 + length, bar.top() + 5}};
    painter->drawPolyline(line, 4);
    painter->setFont(m_valueFont);
    painter->drawText(bar, Qt::AlignCenter, text);

    auto drawNote = [&](const QRectF& box, const QString& note) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(89, 135, 167, 210));
        painter->drawRoundedRect(box, 5, 5);
        painter->setPen(Qt::white);
        painter->setFont(m_textFont);
        painter->drawText(box, Qt::AlignCenter, note);
    };
    // This note shares the bar's row and takes the width left beside it, so a longer bar leaves it
    // less room; the other note gets a full row below.
    if (!m_note.isEmpty())
        drawNote(QRectF(bar.right() + 5, bar.top(), width() - (bar.right() + 5), 30), m_note);
    if (!m_noteAlt.isEmpty())
        drawNote(QRectF(bar.left(), bar.top() + 35, width() - bar.left(), 30), m_noteAlt);
}

void ScaleBar::mousePressEvent(QMouseEvent* event)
{
    qCDebug(lcMapInput) << "mousePressEvent on layers";
    event->accept();
}

void ScaleBar::mouseReleaseEvent(QMouseEvent* event)
{
    qCDebug(lcMapInput) << "mouseReleaseEvent on layers";
    event->accept();
}

} // namespace vyk
