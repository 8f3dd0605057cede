/*
 * Paints the bound session's stage progress as four boxes. `setSession` ties the session's change
 * signal to a repaint, and each repaint reads the values again, so the widget keeps no copy that
 * could go stale. Placement and appearance are worked out by two free functions that depend only
 * on their arguments.
 */
#include "app/stage_progress_bar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const char* const kStageNames[4] = {"数据导入", "空三", "重建", "二维重建"};
}

QRectF stageBoxRect(int i, double w, double h)
{
    // Margins of 8 px at both ends and three gaps of 6 px.
    const double b = (w - 16 - 18) / 4;
    const double y = (h - StageProgressBar::kBoxHeight) / 2;
    // For w = 434 each box is 100 wide and they start at 8, 114, 220 and 326; the last ends at
    // 426, leaving the right margin of 8.
    return QRectF(8 + i * (b + 6), y, b, StageProgressBar::kBoxHeight);
}

StageBoxLook stageBoxLook(const QString& name, bool enabled, int p)
{
    StageBoxLook look;
    look.text = name;
    if (!enabled) {
        look.box = QColor(0x14, 0x16, 0x1b);
        look.textColour = QColor(0x8b, 0x8f, 0x99);
        return look;
    }
    look.box = QColor(0x26, 0x2a, 0x33);
    if (p > 0) {
        look.fill = p < 100 ? QColor(0x37, 0xb4, 0x5d) : QColor(0x2a, 0x9d, 0x4e);
        // The cap keeps the fill inside the box for values above 100. A value of 45 fills 0.45 of
        // the width, 0 shows " 0%" without a fill, and a negative value shows the name alone.
        look.fillFraction = std::min(p, 100) / 100.0;
    }
    if (p >= 100)
        look.text += QStringLiteral(" ✓");
    else if (p >= 0)
        look.text += QStringLiteral(" %1%").arg(p);
    look.textColour = p > 0 ? QColor(0xff, 0xff, 0xff) : QColor(0xd6, 0xd8, 0xde);
    return look;
}

StageProgressBar::StageProgressBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stageBar"));
    setFixedHeight(kHeight);
}

void StageProgressBar::setSession(ProjectSession* s)
{
    // Without this the former session would go on triggering repaints, and binding the same
    // session twice would connect it twice.
    if (session)
        disconnect(session, nullptr, this, nullptr);
    session = s;
    if (session)
        connect(session, &ProjectSession::stageProgressChanged, this, qOverload<>(&QWidget::update));
    update();
}

void StageProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(11);
    painter.setFont(f);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const QRectF box = stageBoxRect(i, width(), height());
        // The `QPointer` turns null when the session is destroyed, and the boxes are then drawn as
        // disabled.
        const bool enabled = session && session->stageEnabled()[size_t(i)];
        const int p = session ? session->stageProgress()[size_t(i)] : -1;
        const StageBoxLook look = stageBoxLook(QString::fromUtf8(kStageNames[i]), enabled, p);
        // The pass before left the text colour in the pen, which would outline this box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.box);
        painter.drawRoundedRect(box, 4, 4);
        if (look.fill.isValid()) {
            painter.setBrush(look.fill);
            painter.drawRoundedRect(QRectF(box.x(), box.y(), box.width() * look.fillFraction, box.height()), 4, 4);
        }
        painter.setPen(look.textColour);
        painter.drawText(box, Qt::AlignCenter, look.text);
    }
}
