#pragma once
// The frameless main window's own frame: which part of the window a point is on (the 3 x 3 table
// of border, corner and client codes, plus the caption for the empty title area), and the one
// door through which the window asks the window system to move or resize it. The studio asks
// the real window system; a test installs its own actions to see what was asked.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;
class QWindow;

// The codes of the window's parts; the numbers are the ones the frame table is written in.
enum FrameHit {
    HitClient = 1,
    HitCaption = 2,
    HitLeft = 10,
    HitRight = 11,
    HitTop = 12,
    HitTopLeft = 13,
    HitTopRight = 14,
    HitBottom = 15,
    HitBottomLeft = 16,
    HitBottomRight = 17,
};

// The window's first size on a screen whose available area is `available`: the wanted size when
// it fits, else each side cut to the available one, so the caption buttons, the rail's run button
// and the dock are on the screen from the first show (a scale factor of 2 halves what fits).
QSize initialWindowSize(QSize wanted, QRect available);

// Width of the resize border inside a normal (not maximised) window.
constexpr int kFrameResizeBorder = 6;

// The border table for a point in window coordinates: a corner or edge code within the resize
// border of a normal window, HitClient everywhere else. A maximised window has no border.
int frameHitTest(QPoint p, QSize size, bool maximized);
// The window edges a border code resizes; none for HitClient and HitCaption.
Qt::Edges frameHitEdges(int code);

class WindowSystemActions
{
public:
    virtual ~WindowSystemActions();
    // Hand the pointer to the window system to move or resize the window; false when refused.
    virtual bool startMove(QWindow* window);
    virtual bool startResize(QWindow* window, Qt::Edges edges);

    // The actions in force: the window system's unless a test installed others (not owned;
    // `setCurrent(nullptr)` restores the real ones).
    static WindowSystemActions& current();
    static void setCurrent(WindowSystemActions* actions);
};
