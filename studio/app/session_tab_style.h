#pragma once
// How the project tabs are drawn: each tab's text in its own colour (the run state's, set with
// `QTabBar::setTabTextColor`) rather than the style sheet's one colour for every tab. A tab
// without a colour of its own (the start tab) keeps the sheet's grey, hover and selected colours;
// the selected tab keeps the sheet's underline in every case.

#include <QProxyStyle>

class QTabBar;

class SessionTabStyle : public QProxyStyle {
    Q_OBJECT
public:
    SessionTabStyle();

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

// Gives a tab bar the drawing above: one style shared by every such bar, alive as long as the
// application.
void useSessionTabStyle(QTabBar* bar);
