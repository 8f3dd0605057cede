/*
 * Paints a static backdrop from back to front: background, glow, perspective grid, horizon line,
 * then the two texts. Everything is placed from the current widget size, so no layout is stored
 * between paints.
 */
#include "scene/views/placeholder_widget.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

PlaceholderWidget::PlaceholderWidget(const QString& message, QWidget* parent) : QWidget(parent), m_message(message) {}

PlaceholderWidget::~PlaceholderWidget() = default;

void PlaceholderWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const qreal w = width();
    const qreal h = height();
    p.fillRect(rect(), QColor(20, 22, 27));

    QRadialGradient glow(QPointF(0.5 * w, 0.55 * h), 0.7 * std::max(w, h));
    glow.setColorAt(0, QColor(45, 140, 240, 22));
    glow.setColorAt(1, QColor(45, 140, 240, 0));
    p.fillRect(rect(), glow);

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    const qreal horizon = 0.42 * h;
    // The lines fan out from the vanishing point at mid-width. Those for -5 and 5 end in the
    // bottom corners; the outer ones run past the sides and fill the areas beside them.
    for (int i = -14; i <= 14; ++i)
        p.drawLine(QPointF(0.5 * w + i * w / 10, h), QPointF(0.5 * w, horizon));
    for (int i = 1; i <= 14; ++i) {
        const qreal t = i / 14.0;
        const qreal y = horizon + (h - horizon) * t * t;
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    p.drawLine(QPointF(0, horizon), QPointF(w, horizon));

    QFont title = font();
    title.setPointSizeF(26);
    title.setWeight(QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255, 26));
    p.drawText(QRectF(0, horizon - 110, w, 60), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Tessaly"));

    QFont body = font();
    body.setPointSizeF(10);
    p.setFont(body);
    p.setPen(QColor(139, 143, 153));
    p.drawText(QRectF(0, horizon - 40, w, 80), Qt::AlignHCenter | Qt::AlignTop, m_message);
}
