/*
 * Draws in the pixel coordinates of the area it is handed and formats picked positions as text.
 * Painting and hit testing share compassCentre and one radius, so a click is tested against the
 * circle that was drawn. Both painting functions save the painter first and restore it last, so
 * their pens, fonts and rotation do not reach the caller's later drawing.
 */
#include "scene/views/view_overlays.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

constexpr double kCompassRadius = 22;
constexpr double kCompassInsetRight = 40;
constexpr double kCompassInsetTop = 44;

} // namespace

QPointF compassCentre(const QRect& area)
{
    // QRect::right() is left + width - 1, so an 800 px wide area at (0, 0) puts the centre at
    // (759, 44).
    return QPointF(area.right() - kCompassInsetRight, area.top() + kCompassInsetTop);
}

bool isOnCompass(const QRect& area, const QPointF& pos)
{
    const QPointF d = pos - compassCentre(area);
    // Squared distances spare the root; the rim counts as a hit: offset (22, 0) gives 484 <= 484.
    return d.x() * d.x() + d.y() * d.y() <= kCompassRadius * kCompassRadius;
}

void drawCompass(QPainter& painter, const QRect& area, float headingDeg)
{
    const QPointF c = compassCentre(area);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPen ring(QColor(255, 255, 255, 70), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(ring);
    painter.setBrush(QColor(20, 24, 32, 140));
    painter.drawEllipse(c, kCompassRadius, kCompassRadius);

    // From here the origin is the compass centre with y pointing down, so needle and letter are
    // plain offsets that turn together. At 90 degrees the red tip (0, -17) lands at (17, 0), right
    // of the centre.
    painter.translate(c);
    painter.rotate(headingDeg);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(226, 74, 74, 255));
    painter.drawPolygon(QPolygonF({QPointF(0, -17), QPointF(-5, 0), QPointF(5, 0)}), Qt::OddEvenFill);
    painter.setBrush(QColor(200, 205, 214, 170));
    painter.drawPolygon(QPolygonF({QPointF(0, 17), QPointF(-5, 0), QPointF(5, 0)}), Qt::OddEvenFill);

    QFont font = painter.font();
    font.setPointSizeF(7.5);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 220));
    painter.drawText(QRectF(-8, -23, 16, 10), Qt::AlignCenter, QStringLiteral("N"));
    painter.restore();
}

QString formatEnu(const float point[3])
{
    return formatEnu(double(point[0]), double(point[1]), double(point[2]));
}

QString formatEnu(double east, double north, double up)
{
    return QStringLiteral("E %1  N %2  U %3 m")
        .arg(QString::number(east, 'f', 2), QString::number(north, 'f', 2), QString::number(up, 'f', 2));
}

void drawPickLabel(QPainter& painter, const QRect& area, const QString& label)
{
    painter.save();
    QFont font = painter.font();
    font.setPointSizeF(8.5);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal h = metrics.height();
    const qreal w = metrics.horizontalAdvance(label);
    // The size comes from the font set above, so the text fits with 6 px to spare left and right,
    // 3 above and below. With bottom() 599 and a text height of 14 the box runs from y 573 to 593.
    const QRectF box(area.left() + 8, area.bottom() - h - 12, w + 12, h + 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(12, 14, 18, 160));
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(QColor(255, 214, 64, 255));
    painter.drawText(box, Qt::AlignCenter, label);
    painter.restore();
}
