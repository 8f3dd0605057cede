// The 3D view's GL-free arithmetic: frustums that point where each camera looks, their size and
// shape, which camera a click names, and the device pixel of the depth pick.
#include "scene/views/scene_3d_geometry.h"

#include "stand_in_flight.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using scene::CameraPose;

CameraPose cameraAt(float x, float y, float z, std::initializer_list<float> rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1})
{
    CameraPose c;
    c.centre[0] = x;
    c.centre[1] = y;
    c.centre[2] = z;
    std::copy(rotation.begin(), rotation.end(), c.rotation);
    return c;
}

// Corner k (0..3) of camera i's frustum in the line list: the second vertex of its first pair.
std::array<float, 3> corner(const QList<float>& lines, int camera, int k)
{
    const qsizetype v = (qsizetype(camera) * 16 + k * 4 + 1) * 6;
    return {lines[v], lines[v + 1], lines[v + 2]};
}

TEST(FrustumLines, IdentityRotationPutsTheRectangleOneUnitAlongZ)
{
    scene::AtScene s;
    s.cameras = {cameraAt(10, 20, 30)};
    s.imageWidth = 4000;
    s.imageHeight = 3000;
    s.focalPx = 2000;
    const QList<float> lines = scene3d::buildFrustumLines(s);
    ASSERT_EQ(lines.size(), 96);
    const float size = 0.5f; // one camera
    const float expected[4][2] = {{-1, -0.75f}, {1, -0.75f}, {1, 0.75f}, {-1, 0.75f}};
    for (int k = 0; k < 4; ++k) {
        const auto c = corner(lines, 0, k);
        EXPECT_FLOAT_EQ(c[0], 10 + size * expected[k][0]);
        EXPECT_FLOAT_EQ(c[1], 20 + size * expected[k][1]);
        EXPECT_FLOAT_EQ(c[2], 30 + size);
    }
    // Pairs: centre -> corner, corner -> next corner; every vertex in the frustum colour.
    for (int k = 0; k < 4; ++k) {
        const qsizetype base = (k * 4) * 6;
        EXPECT_FLOAT_EQ(lines[base], 10.f);
        const auto next = corner(lines, 0, (k + 1) % 4);
        EXPECT_FLOAT_EQ(lines[base + 18], next[0]);
        EXPECT_FLOAT_EQ(lines[base + 19], next[1]);
    }
    for (qsizetype v = 0; v < 16; ++v) {
        EXPECT_FLOAT_EQ(lines[v * 6 + 3], 0.35f);
        EXPECT_FLOAT_EQ(lines[v * 6 + 4], 0.75f);
        EXPECT_FLOAT_EQ(lines[v * 6 + 5], 1.0f);
    }
}

TEST(FrustumLines, ARotatedCameraLooksAlongTheThirdRowOfItsRotation)
{
    // World to camera: camera x = world +Y, camera y = world -Z, camera z (the view) = world +X.
    // Carrying a direction back needs the transpose; the matrix itself would send the view to -Y.
    scene::AtScene s;
    s.cameras = {cameraAt(0, 0, 0, {0, 1, 0, 0, 0, -1, 1, 0, 0})};
    const QList<float> lines = scene3d::buildFrustumLines(s);
    ASSERT_EQ(lines.size(), 96);
    float mean[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i)
            mean[i] += corner(lines, 0, k)[i] / 4;
    EXPECT_NEAR(mean[0], 0.5f, 1e-6);
    EXPECT_NEAR(mean[1], 0.f, 1e-6);
    EXPECT_NEAR(mean[2], 0.f, 1e-6);
    // Corner (-hw, -hh, 1) with the fallback 0.7 x 0.5 shape: -0.7 along world Y, +0.5 along Z.
    const auto c0 = corner(lines, 0, 0);
    EXPECT_NEAR(c0[1], -0.35f, 1e-6);
    EXPECT_NEAR(c0[2], 0.25f, 1e-6);
}

TEST(FrustumLines, ACameraYawedNinetyDegreesTurnsItsWideSideWithIt)
{
    // Identity cannot tell R from its transpose; a quarter turn about the vertical can. This
    // camera's x axis is world +Y and its y axis world -X (looking up along +Z).
    scene::AtScene s;
    s.cameras = {cameraAt(0, 0, 0, {0, 1, 0, -1, 0, 0, 0, 0, 1})};
    const QList<float> lines = scene3d::buildFrustumLines(s);
    const auto c1 = corner(lines, 0, 1); // (hw, -hh, 1) = (0.7, -0.5, 1) x 0.5
    EXPECT_NEAR(c1[0], 0.25f, 1e-6);     // -hh along camera y = world -X
    EXPECT_NEAR(c1[1], 0.35f, 1e-6);     // hw along camera x = world +Y
    EXPECT_NEAR(c1[2], 0.5f, 1e-6);
}

TEST(FrustumLines, TheStandInFlightsCamerasLookStraightDown)
{
    const scene::AtScene& s = views_test::standInFlightScene();
    ASSERT_GE(s.cameras.size(), 2);
    const QList<float> lines = scene3d::buildFrustumLines(s);
    ASSERT_EQ(lines.size(), s.cameras.size() * 96);
    const float size = scene3d::frustumSize(s.cameras);
    EXPECT_GT(size, 0.5f);
    for (int i = 0; i < s.cameras.size(); ++i) {
        const float* c = s.cameras[i].centre;
        float mean[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const auto p = corner(lines, i, k);
            EXPECT_LT(p[2], c[2]) << "camera " << i << " corner " << k << " is not below its centre";
            for (int j = 0; j < 3; ++j)
                mean[j] += p[j] / 4;
        }
        EXPECT_NEAR(mean[0], c[0], 0.05 * size) << i;
        EXPECT_NEAR(mean[1], c[1], 0.05 * size) << i;
        EXPECT_NEAR(mean[2], c[2] - size, 0.05 * size) << i;
    }
}

TEST(FrustumLines, SizeFollowsTheSpreadOfTheCentres)
{
    EXPECT_FLOAT_EQ(scene3d::frustumSize({cameraAt(5, 5, 5)}), 0.5f);
    EXPECT_FLOAT_EQ(scene3d::frustumSize({cameraAt(0, 0, 0), cameraAt(30, 40, 0)}), 0.5f); // 0.3 -> floor
    EXPECT_FLOAT_EQ(scene3d::frustumSize({cameraAt(0, 0, 0), cameraAt(300, 400, 0)}), 3.f);
    EXPECT_TRUE(scene3d::buildFrustumLines(scene::AtScene{}).isEmpty());
}

TEST(FrustumLines, UnknownFocalLengthGivesTheFallbackShape)
{
    scene::AtScene s;
    s.cameras = {cameraAt(0, 0, 0)};
    s.imageWidth = 4000;
    s.imageHeight = 3000;
    const QList<float> lines = scene3d::buildFrustumLines(s);
    const auto c0 = corner(lines, 0, 0), c2 = corner(lines, 0, 2);
    EXPECT_FLOAT_EQ(c2[0] - c0[0], 1.4f * 0.5f);
    EXPECT_FLOAT_EQ(c2[1] - c0[1], 1.0f * 0.5f);
}

class CameraPick : public ::testing::Test {
protected:
    // Looking down -Z from 10 units above the origin onto a 200 x 200 view.
    void SetUp() override
    {
        QMatrix4x4 projection, view;
        projection.perspective(50, 1, 0.1f, 100);
        view.lookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        mvp = projection * view;
    }
    // The world point on the ground plane that projects to view pixel (x, y).
    CameraPose onPixel(float x, float y) const
    {
        const float half = 10 * std::tan(25 * M_PI / 180);
        return cameraAt((x / 100 - 1) * half, (1 - y / 100) * half, 0);
    }
    QMatrix4x4 mvp;
    const QSize size{200, 200};
};

TEST_F(CameraPick, NearestWithinTwelvePixelsEarlierOnATie)
{
    const QPoint click(100, 100);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {onPixel(140, 100), onPixel(105, 100), onPixel(100, 105)}, click), 1);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {onPixel(100, 107), onPixel(103, 100), onPixel(100, 103)}, click), 1);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {onPixel(112.2f, 100)}, click), -1);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {onPixel(111.5f, 100)}, click), 0);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {}, click), -1);
}

TEST_F(CameraPick, ACameraBehindTheEyeIsNeverPicked)
{
    // Straight above the eye: it projects (mirrored) onto the centre, but w < 0.
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {cameraAt(0, 0, 20)}, QPoint(100, 100)), -1);
    EXPECT_EQ(scene3d::pickCamera(mvp, size, {cameraAt(0, 0, 20), onPixel(100, 104)}, QPoint(100, 100)), 1);
}

TEST(DepthPixel, DevicePixelsCountRowsFromTheBottom)
{
    EXPECT_EQ(scene3d::depthPixel({10, 20}, 300, 1.0), QPoint(10, 279));
    EXPECT_EQ(scene3d::depthPixel({10, 20}, 300, 2.0), QPoint(20, 559));
    EXPECT_EQ(scene3d::depthPixel({0, 299}, 300, 1.0), QPoint(0, 0));
}

TEST(Bounds, FirstPointSetsBothCorners)
{
    scene3d::Bounds b;
    b.expand(-1, 5, 2);
    EXPECT_FLOAT_EQ(b.min[1], 5.f);
    EXPECT_FLOAT_EQ(b.max[1], 5.f);
    b.expand(3, 2, 2);
    float c[3];
    b.centre(c);
    EXPECT_FLOAT_EQ(c[0], 1.f);
    EXPECT_FLOAT_EQ(c[1], 3.5f);
    EXPECT_FLOAT_EQ(b.halfDiagonal(), 2.5f);
}

} // namespace
