// The frame table of the frameless window: which edge or corner a point is on.
#include "workflow/window_frame.h"

#include <gtest/gtest.h>

namespace {

// Checks how a point maps to a frame code and how a code maps to the window edges to resize. The
// frame is 6 pixels wide: on a 1560 x 940 window x = 5 is on it and 6 is not, 1554 is and 1553 is
// not, and y turns at 934. Where two borders meet, the corner wins.
TEST(FrameHitTest, TableOnANormalWindow)
{
    const QSize size(1560, 940);
    const struct {
        QPoint p;
        int code;
    } cases[] = {
        {{3, 400}, HitLeft},        {{2, 2}, HitTopLeft},         {{5, 5}, HitTopLeft},
        {{6, 6}, HitClient},        {{800, 2}, HitTop},           {{1557, 2}, HitTopRight},
        {{1554, 400}, HitRight},    {{1553, 400}, HitClient},     {{3, 937}, HitBottomLeft},
        {{800, 934}, HitBottom},    {{800, 933}, HitClient},      {{1559, 939}, HitBottomRight},
        {{780, 470}, HitClient},
    };
    for (const auto& c : cases) {
        // Puts the point into the failure message, since the cases share one assertion.
        SCOPED_TRACE(testing::Message() << c.p.x() << "," << c.p.y());
        EXPECT_EQ(frameHitTest(c.p, size, false), c.code);
    }
}

TEST(FrameHitTest, MaximisedWindowHasNoEdges)
{
    const QSize size(1560, 940);
    for (QPoint p : {QPoint(0, 0), QPoint(3, 400), QPoint(2, 2), QPoint(1559, 939), QPoint(800, 1), QPoint(1558, 500)})
        EXPECT_EQ(frameHitTest(p, size, true), HitClient);
}

TEST(FrameHitTest, CodesNameTheirEdges)
{
    EXPECT_EQ(frameHitEdges(HitLeft), Qt::LeftEdge);
    EXPECT_EQ(frameHitEdges(HitBottomRight), Qt::BottomEdge | Qt::RightEdge);
    EXPECT_EQ(frameHitEdges(HitTopLeft), Qt::TopEdge | Qt::LeftEdge);
    EXPECT_EQ(frameHitEdges(HitClient), Qt::Edges());
    // The caption is a place to drag, not to resize, so it has no edges, just like the client
    // area.
    EXPECT_EQ(frameHitEdges(HitCaption), Qt::Edges());
}

} // namespace
