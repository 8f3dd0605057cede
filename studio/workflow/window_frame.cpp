/*
 * Turns a pointer position into a hit code and a hit code into the edges to resize, and passes
 * moves and resizes to Qt through an actions object that one file-wide pointer can replace.
 */
#include "workflow/window_frame.h"

#include <QWindow>

QSize initialWindowSize(QSize wanted, QRect available)
{
    // Bounding by an empty rectangle would shrink the wanted size to nothing.
    if (!available.isValid())
        return wanted;
    return wanted.boundedTo(available.size());
}

int frameHitTest(QPoint p, QSize size, bool maximized)
{
    static constexpr int kTable[3][3] = {
        {HitTopLeft, HitTop, HitTopRight},
        {HitLeft, HitClient, HitRight},
        {HitBottomLeft, HitBottom, HitBottomRight},
    };
    const int b = maximized ? 0 : kFrameResizeBorder;
    // In a normal window 100 px wide, x = 5 falls in column 0, 6 to 93 in column 1 and 94 in
    // column 2. The near side is tested first, so it wins when the window is narrower than two
    // borders.
    const int row = p.y() < b ? 0 : (p.y() < size.height() - b ? 1 : 2);
    const int col = p.x() < b ? 0 : (p.x() < size.width() - b ? 1 : 2);
    return kTable[row][col];
}

Qt::Edges frameHitEdges(int code)
{
    switch (code) {
    case HitLeft: return Qt::LeftEdge;
    case HitRight: return Qt::RightEdge;
    case HitTop: return Qt::TopEdge;
    case HitBottom: return Qt::BottomEdge;
    case HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
    }
}

WindowSystemActions::~WindowSystemActions() = default;

bool WindowSystemActions::startMove(QWindow* window)
{
    return window && window->startSystemMove();
}

bool WindowSystemActions::startResize(QWindow* window, Qt::Edges edges)
{
    return window && window->startSystemResize(edges);
}

namespace {
WindowSystemActions* g_installed = nullptr;
}

WindowSystemActions& WindowSystemActions::current()
{
    static WindowSystemActions real;
    return g_installed ? *g_installed : real;
}

void WindowSystemActions::setCurrent(WindowSystemActions* actions)
{
    g_installed = actions;
}
