#include "app/session_tab_style.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QTabBar>

SessionTabStyle::SessionTabStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void SessionTabStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                                   bool enabled, const QString& text, QPalette::ColorRole textRole) const
{
    // The style sheet puts its one tab colour into the palette and draws the label through here;
    // the text of a tab with a colour of its own goes out in that colour.
    if (const auto* bar = dynamic_cast<const QTabBar*>(painter->device())) {
        const int index = bar->tabAt(rect.center());
        const QColor colour = index >= 0 ? bar->tabTextColor(index) : QColor();
        if (colour.isValid() && textRole != QPalette::NoRole) {
            QPalette own(palette);
            own.setColor(textRole, colour);
            QProxyStyle::drawItemText(painter, rect, flags, own, enabled, text, textRole);
            return;
        }
    }
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
}

void useSessionTabStyle(QTabBar* bar)
{
    static QPointer<SessionTabStyle> shared;
    if (!shared) {
        shared = new SessionTabStyle;
        shared->setParent(qApp);
    }
    bar->setStyle(shared);
}
