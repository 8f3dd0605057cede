// How much of the 3D view's data a frame draws: the whole set at rest, every k-th point or
// triangle while the camera moves and the whole set would overrun the bound, the same k for as
// long as it stays about right, and the whole set again once the camera rests.
#include "scene/views/moving_detail.h"

#include <gtest/gtest.h>

using scene3d::DetailLimits;
using scene3d::DetailPlan;
using scene3d::MovingDetail;

namespace {

constexpr qint64 kPoints = 4'000'000;

// A detail that has learnt a full frame of `points` points costs `fullMs`.
MovingDetail learnt(double fullMs, qint64 points = kPoints)
{
    MovingDetail d;
    d.frameDrawn(fullMs, points, 0);
    return d;
}

TEST(MovingDetail, MovingFramesDrawASubsetOnlyWhenTheWholeSetOverrunsTheBound)
{
    struct Case {
        const char* name;
        double fullMs;
        bool moved;
        int stride;
    } cases[] = {
        {"at rest the whole set, however dear", 600, false, 1},
        {"moving, cheap enough", 25, true, 1}, // the draw may take half of the 50 ms
        {"moving, just over", 30, true, 2},   // 30 / (50 x 0.5) = 1.2
        {"moving, dearer", 60, true, 3},
        {"moving, 4 M points at 600 ms", 600, true, 24},
    };
    for (const Case& c : cases) {
        MovingDetail d = learnt(c.fullMs);
        const DetailPlan plan = d.plan(10'000, c.moved, kPoints, 0);
        EXPECT_EQ(plan.stride, c.stride) << c.name;
        EXPECT_EQ(plan.moving, c.moved) << c.name;
        EXPECT_EQ(plan.restInMs >= 0, c.stride > 1) << c.name;
    }
}

TEST(MovingDetail, TheCameraRestsAMomentAfterItsLastMove)
{
    MovingDetail d = learnt(600);
    EXPECT_EQ(d.plan(1000, true, kPoints, 0).stride, 24);
    const DetailPlan soon = d.plan(1100, false, kPoints, 0);
    EXPECT_TRUE(soon.moving);
    EXPECT_EQ(soon.stride, 24);
    EXPECT_EQ(soon.restInMs, 150) << "the whole set is due when the rest begins";
    const DetailPlan rest = d.plan(1250, false, kPoints, 0);
    EXPECT_FALSE(rest.moving);
    EXPECT_EQ(rest.stride, 1);
    EXPECT_EQ(rest.restInMs, -1);
}

TEST(MovingDetail, TheSubsetStaysTheSameWhileTheCostStaysWithinAFactorOfTwo)
{
    MovingDetail d = learnt(600);
    EXPECT_EQ(d.plan(0, true, kPoints, 0).stride, 24);
    // A subset frame of 160,000 points that took 30 ms: dearer than learnt, still kept.
    d.frameDrawn(30, kPoints / 25, 0);
    EXPECT_EQ(d.plan(16, true, kPoints, 0).stride, 24);
    // Four times dearer than first learnt: a new, sparser subset.
    d.frameDrawn(100, kPoints / 25, 0);
    EXPECT_EQ(d.plan(32, true, kPoints, 0).stride, 100);
}

// Two triangles whose frame took 40 ms on a loaded machine: the time is the frame's, not theirs.
TEST(MovingDetail, ASmallSetIsDrawnWholeHoweverDearItsFramesLook)
{
    MovingDetail d;
    d.frameDrawn(40, 0, 2);
    d.newData(0);
    EXPECT_EQ(d.plan(0, true, 0, 2).stride, 1);
    EXPECT_EQ(d.plan(10, true, 100'000, 0).stride, 1);
    d.frameDrawn(40, 100'000, 0);
    EXPECT_GT(d.plan(20, true, 100'001, 0).stride, 1) << "past the small-set size the cost rules";
}

TEST(MovingDetail, UnknownCostsCapTheFirstFrameAndPointsAndTrianglesAreLearntApart)
{
    DetailLimits limits;
    limits.firstFrameElements = 250'000;  // the default is lower; the arithmetic reads easier
    MovingDetail d(limits);
    d.newData(0);
    EXPECT_EQ(d.plan(0, false, kPoints, 0).stride, 16) << "the first frame of a new set is a moving one";
    EXPECT_EQ(d.plan(0, false, 200'000, 0).stride, 1) << "a small set is drawn whole";

    d.frameDrawn(40, 250'000, 0);
    EXPECT_DOUBLE_EQ(d.msPerPoint(), 40.0 / 250'000);
    EXPECT_LT(d.msPerTriangle(), 0);
    // Points known, triangles not: a mesh's first frame is capped again.
    d.newData(100);
    EXPECT_EQ(d.plan(100, false, 0, 2'000'000).stride, 8);
    d.frameDrawn(90, 0, 250'000);
    EXPECT_DOUBLE_EQ(d.msPerTriangle(), 90.0 / 250'000);
    EXPECT_DOUBLE_EQ(d.msPerPoint(), 40.0 / 250'000) << "a triangle frame leaves the point cost alone";
}

} // namespace
