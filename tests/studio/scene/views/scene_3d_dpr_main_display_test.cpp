// The 3D view on a display of device pixel ratio 2 (QT_SCALE_FACTOR=2, set before the
// application starts, hence this program's own main): the depth pick reads the device pixel
// under the pointer, at twice its logical coordinates, and a camera pick stays in logical pixels.
#include "scene/views/scene_3d_widget.h"

#include "scene_3d_display_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace views_test;

namespace {

class HighDensityView : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
    }
    Scene3DWidget view;
};

TEST_F(HighDensityView, RunsAtRatioTwo)
{
    EXPECT_DOUBLE_EQ(view.devicePixelRatioF(), 2.0);
    const QImage frame = view.grabFramebuffer();
    EXPECT_EQ(frame.width(), 800);
    EXPECT_EQ(frame.height(), 600);
}

TEST_F(HighDensityView, DepthPickReadsTheDevicePixelUnderThePointer)
{
    // A tilted view of a ground plane: every screen row has another depth, so a depth read from
    // the wrong pixel unprojects far from the point under the pointer.
    view.setMesh(flatQuad(-50, -50, 50, 50));
    view.grabFramebuffer();
    for (const auto& world : {std::array<float, 3>{20, -10, 0}, std::array<float, 3>{-15, 25, 0}}) {
        clickAndDraw(view, screenPoint(view, world[0], world[1], world[2]));
        const auto p = labelPosition(view.pickLabel());
        EXPECT_NEAR(p[0], world[0], 0.6) << view.pickLabel().toStdString();
        EXPECT_NEAR(p[1], world[1], 0.6);
        EXPECT_NEAR(p[2], 0.0, 0.3);
    }
}

TEST_F(HighDensityView, CameraPickUsesLogicalPixels)
{
    scene::AtScene s;
    scene::CameraPose a, b;
    b.centre[0] = 30;
    b.imagePath = QStringLiteral("/flight/TS_0002.JPG");
    for (scene::CameraPose* c : {&a, &b})
        c->rotation[0] = c->rotation[4] = c->rotation[8] = 1;
    s.cameras = {a, b};
    view.setAtScene(s);
    view.grabFramebuffer();
    const QImage frame = clickAndDraw(view, screenPoint(view, 30, 0, 0) + QPoint(3, -3));
    EXPECT_EQ(view.pickLabel(), QStringLiteral("TS_0002.JPG  中心 E 30.00  N 0.00  U 0.00 m"));
    const QRect bottomLeft(0, frame.height() - 80, frame.width() / 2, 80);
    EXPECT_GT(countPixels(frame, isLabelYellow, bottomLeft), 40);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_SCALE_FACTOR", "2");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
