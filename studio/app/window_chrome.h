#pragma once
// The frameless main window's own chrome: the title bar (the project tabs it is handed, the "＋"
// button, the caption buttons), the maximise glyph that follows the window state, the frame hit
// test, the resize cursor over the border, and the presses on the title area and the border that
// go to the window system as moves and resizes (`WindowSystemActions`).

#include "workflow/window_frame.h"

#include <QObject>
#include <QPoint>
#include <QString>

class QTabBar;
class QToolButton;
class QWidget;

// Makes the window draw through OpenGL from its first show. The project views are OpenGL widgets,
// and the first one added to a window that shows without one makes Qt destroy and create the
// native window again (the window manager then places it anew and the window jumps); a hidden
// OpenGL child from the start gives the window that kind of surface before it is created.
void composeWithOpenGLFromTheStart(QWidget* window);

class WindowChrome : public QObject {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 38;
    static constexpr int kCaptionButtonWidth = 46;

    // Caption glyphs, in the code points of the caption font they stand for.
    static constexpr ushort kGlyphMinimize = 0xE921;
    static constexpr ushort kGlyphMaximize = 0xE922;
    static constexpr ushort kGlyphRestore = 0xE923;
    static constexpr ushort kGlyphClose = 0xE8BB;

    // Builds the title bar into `window` around `tabs` (the tabs stay another room's: the chrome
    // only asks where they lie) and watches the window's input.
    WindowChrome(QWidget* window, QTabBar* tabs);
    ~WindowChrome() override;

    // The window's menu widget.
    QWidget* titleBar() const { return bar; }

    // The frame code of a point in window coordinates: the border table, then the caption for
    // the title bar's empty area and the tab bar beside its tabs.
    int hitTest(QPoint p) const;

    void toggleMaximized();

signals:
    // The title bar's "＋".
    void newProjectRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* makeTitleBarButton(ushort glyph, const QString& objectName, const QString& toolTip);
    void syncMaxButton();
    // The resize cursor over the border, shown while the pointer is there.
    void showFrameCursor(int code);

    QWidget* window = nullptr;
    QTabBar* tabs = nullptr;
    QWidget* bar = nullptr;
    QToolButton* maxButton = nullptr;
    int frameCursorCode = HitClient;
    bool windowFilterInstalled = false;
};
