// The orbit camera and the input rules the two OpenGL views share, without a display: the
// framing, the clamps and steps of every gesture, the compass and the coordinate text.
#include "scene/views/orbit_camera.h"
#include "scene/views/orbit_view_controls.h"
#include "scene/views/view_overlays.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

// Feeds hand-built Qt events straight to OrbitCamera and OrbitViewControls and checks the state
// and return values they leave, with no window or event loop. A press records the position that
// the following move is measured from, so drags go through both. The camera reports whether it
// used an event; the controls wrap it, add render modes, picking and the compass, and answer
// Repaint or PassOn. The overlay functions paint into a QImage whose pixels are then read.
QMouseEvent mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    return QMouseEvent(type, QPointF(pos), QPointF(pos), button, held, Qt::NoModifier);
}

// Only the angle delta varies; the pixel delta is empty and the pointer stays at 10,10.
QWheelEvent wheelBy(QPoint angleDelta)
{
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

QKeyEvent key(int k)
{
    return QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier);
}

// The press comes first because it sets the start point of the move. In the move event no button
// changes, so the button appears only among those held. No release is sent; the next press sets a
// new start.
void drag(OrbitCamera& camera, Qt::MouseButton button, QPoint from, QPoint to)
{
    camera.mousePress(mouse(QEvent::MouseButtonPress, from, button, button));
    camera.mouseMove(mouse(QEvent::MouseMove, to, Qt::NoButton, button));
}

TEST(OrbitCamera, FreshCameraSitsSouthEastAboveTheOrigin)
{
    const OrbitCamera camera;
    const scene::Vec3f e = camera.eye();
    // With yaw -35, pitch 35 and distance 100: x = 100 cos 35 cos 35 = 67.10, y = -100 cos 35 sin
    // 35 = -46.98 and z = 100 sin 35 = 57.36.
    EXPECT_NEAR(e[0], 67.10, 0.01);
    EXPECT_NEAR(e[1], -46.98, 0.01);
    EXPECT_NEAR(e[2], 57.36, 0.01);
    EXPECT_FLOAT_EQ(camera.distance, 100.f);
    EXPECT_FLOAT_EQ(camera.sceneRadius, 100.f);
    EXPECT_FLOAT_EQ(camera.minDistanceFactor, 0.005f);
}

TEST(OrbitCamera, ResetFramesAtLeastARadiusOfOneAndBecomesHome)
{
    OrbitCamera camera;
    camera.yawDeg = 10;
    camera.pitchDeg = -20;
    const float centre[3] = {5, 6, 7};
    // The radius 0.2 is raised to 1, and the distance is 2.2 times the radius, hence 2.2 here and
    // 88 for a radius of 40. The yaw and pitch set above are dropped for the defaults.
    camera.reset(centre, 0.2f);
    EXPECT_FLOAT_EQ(camera.sceneRadius, 1.f);
    EXPECT_FLOAT_EQ(camera.distance, 2.2f);
    EXPECT_FLOAT_EQ(camera.homeDistance, 2.2f);
    EXPECT_FLOAT_EQ(camera.yawDeg, -35.f);
    EXPECT_FLOAT_EQ(camera.pitchDeg, 35.f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(camera.target[i], centre[i]);
        EXPECT_FLOAT_EQ(camera.homeTarget[i], centre[i]);
    }
    camera.reset(centre, 40.f);
    EXPECT_FLOAT_EQ(camera.distance, 88.f);
}

TEST(OrbitCamera, SpaceReturnsToTheLastResetNotToConstruction)
{
    OrbitCamera camera;
    const float centre[3] = {100, 200, 5};
    camera.reset(centre, 10.f);
    drag(camera, Qt::RightButton, {0, 0}, {50, 30});
    drag(camera, Qt::MiddleButton, {0, 0}, {20, 20});
    camera.wheel(wheelBy({0, 120}));
    // Makes sure the gestures really moved the target; otherwise the checks after Space would
    // prove nothing.
    EXPECT_NE(camera.target[0], 100.f);
    EXPECT_TRUE(camera.keyPress(key(Qt::Key_Space)));
    EXPECT_FLOAT_EQ(camera.target[0], 100.f);
    EXPECT_FLOAT_EQ(camera.target[1], 200.f);
    EXPECT_FLOAT_EQ(camera.target[2], 5.f);
    EXPECT_FLOAT_EQ(camera.distance, 22.f);
    EXPECT_FLOAT_EQ(camera.yawDeg, -35.f);
    EXPECT_FLOAT_EQ(camera.pitchDeg, 35.f);
}

TEST(OrbitCamera, MiddleDragClampsPitchAtEightyNine)
{
    struct Case { int dy; float pitch; };
    // A pixel of drag is 0.4 degrees, starting from 35: 10 px gives 39, 300 px would give 155 and
    // stops at 89, and -1000 px stops at -89.
    for (const Case c : {Case{300, 89.f}, Case{-1000, -89.f}, Case{10, 39.f}}) {
        OrbitCamera camera;
        EXPECT_FALSE(camera.mousePress(mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton)));
        EXPECT_TRUE(camera.mouseMove(mouse(QEvent::MouseMove, {100, 100 + c.dy}, Qt::NoButton, Qt::MiddleButton)));
        EXPECT_FLOAT_EQ(camera.pitchDeg, c.pitch) << c.dy;
        // The move stores its own position, so the next one adds only the new distance and not the
        // whole way from the press.
        EXPECT_EQ(camera.lastMousePos, QPoint(100, 100 + c.dy));
    }
}

TEST(OrbitCamera, MiddleButtonOrbitsRightButtonPansLeftButtonSteersNothing)
{
    OrbitCamera orbit;
    drag(orbit, Qt::MiddleButton, {0, 0}, {10, 0});
    // 10 px at 0.4 degrees takes the yaw from -35 down to -39.
    EXPECT_FLOAT_EQ(orbit.yawDeg, -39.f);

    // Both held: the middle button wins.
    OrbitCamera both;
    both.mousePress(mouse(QEvent::MouseButtonPress, {0, 0}, Qt::MiddleButton, Qt::MiddleButton | Qt::RightButton));
    both.mouseMove(mouse(QEvent::MouseMove, {10, 0}, Qt::NoButton, Qt::MiddleButton | Qt::RightButton));
    EXPECT_FLOAT_EQ(both.yawDeg, -39.f);
    EXPECT_FLOAT_EQ(both.target[0], 0.f);

    // A right drag to the right moves the target left along the screen's right axis.
    OrbitCamera pan;
    drag(pan, Qt::RightButton, {0, 0}, {10, 0});
    // A pan leaves the angles alone, so a fresh camera has the same screen axes. The shift is 10
    // px x distance 100 x 0.0016 = 1.6 units and grows with the distance.
    const OrbitCamera::ScreenAxes axes = OrbitCamera().screenAxes();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(pan.target[i], -axes.right[i] * 10 * 100 * 0.0016f, 1e-5);

    OrbitCamera left;
    left.mousePress(mouse(QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, Qt::LeftButton));
    EXPECT_FALSE(left.mouseMove(mouse(QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::LeftButton)));
    EXPECT_FLOAT_EQ(left.yawDeg, -35.f);
}

TEST(OrbitCamera, WheelStepsStayWithinTheSceneBounds)
{
    struct Case { float radius, distance; int delta; float expected; };
    const Case cases[] = {
        {10, 400, 120, 348.f},       // min(348, 500)
        {10, 480, -120, 500.f},      // 552 capped at 50 x radius
        {10, 0.051f, 120, 0.05f},    // max(0.04437, 0.05)
        {10, 100, 0, 115.f},         // a horizontal-only wheel moves away
    };
    for (const Case& c : cases) {
        OrbitCamera camera;
        // Set directly, because reset() would also overwrite the distance under test. The lower
        // bound of 0.05 is the radius 10 times minDistanceFactor 0.005.
        camera.sceneRadius = c.radius;
        camera.distance = c.distance;
        // A delta of 0 stands for a purely sideways wheel. Only a positive vertical delta
        // multiplies the distance by 0.87; the other cases here multiply it by 1.15.
        EXPECT_TRUE(camera.wheel(c.delta == 0 ? wheelBy({120, 0}) : wheelBy({0, c.delta})));
        EXPECT_NEAR(camera.distance, c.expected, 1e-4) << c.distance;
    }
}

TEST(OrbitCamera, KeysPanAlongTheScreenAxesByFourPercentOfTheDistance)
{
    OrbitCamera camera;
    camera.yawDeg = -90; // eye south of the target: screen right is +X (east), up tilts to +Y
    camera.pitchDeg = 0;
    EXPECT_TRUE(camera.keyPress(key(Qt::Key_D)));
    // 4 is four percent of the default distance 100. Each second key undoes the first, so the
    // target is back at its start before the next pair.
    EXPECT_NEAR(camera.target[0], 4.f, 1e-4);
    EXPECT_TRUE(camera.keyPress(key(Qt::Key_A)));
    EXPECT_NEAR(camera.target[0], 0.f, 1e-4);
    EXPECT_TRUE(camera.keyPress(key(Qt::Key_W)));
    // At pitch 0 the screen's up axis is +Z, so W raises the target and does not move it north.
    EXPECT_NEAR(camera.target[2], 4.f, 1e-4);
    EXPECT_TRUE(camera.keyPress(key(Qt::Key_S)));
    EXPECT_NEAR(camera.target[2], 0.f, 1e-4);
    EXPECT_FALSE(camera.keyPress(key(Qt::Key_Q)));
}

TEST(OrbitCamera, CompassHeadingIsZeroLookingNorth)
{
    OrbitCamera camera;
    camera.yawDeg = -90;
    for (float pitch : {1.f, 35.f, 88.f}) { // at exactly 0 north points into the screen
        camera.pitchDeg = pitch;
        EXPECT_NEAR(camera.compassHeading(), 0.f, 1e-3) << pitch;
    }
    camera.yawDeg = 0; // eye east of the target looking west: north is to the right
    camera.pitchDeg = 30;
    EXPECT_NEAR(camera.compassHeading(), 90.f, 1e-3);
    camera.yawDeg = 90; // looking south: north points down
    // 180 and -180 are the same heading, so the sign is left open.
    EXPECT_NEAR(std::fabs(camera.compassHeading()), 180.f, 1e-3);
}

TEST(OrbitCamera, EyeClampsAPitchSetFromOutside)
{
    OrbitCamera camera;
    // Writing the field bypasses the clamp in the drag handler, so eye() has to limit the pitch
    // itself. At 89 degrees z is 99.98; an unclamped 120 would give 86.60.
    camera.pitchDeg = 120;
    const scene::Vec3f e = camera.eye();
    EXPECT_NEAR(e[2], 100 * std::sin(89 * M_PI / 180), 1e-3);
}

TEST(ViewOverlays, FormatEnuWritesTwoDecimalsSeparatedByTwoSpaces)
{
    const float p[3] = {1.5f, -2.f, 10.25f};
    // The second overload takes doubles: near 2,500,000 a float moves in steps of 0.25 and would
    // lose the .07.
    EXPECT_EQ(formatEnu(p), QStringLiteral("E 1.50  N -2.00  U 10.25 m"));
    // A projected position with its origin added back keeps its centimetres.
    EXPECT_EQ(formatEnu(500000.0 + 0.03, 2500000.0 + 0.07, 12.0), QStringLiteral("E 500000.03  N 2500000.07  U 12.00 m"));
}

TEST(ViewOverlays, CompassHitAreaIsTheCircleOfTwentyTwoPixels)
{
    const QRect area(0, 0, 400, 300);
    const QPointF c = compassCentre(area);
    // QRect::right() is 399 for a width of 400, so the centre lies 40 px in from the last column.
    EXPECT_EQ(c, QPointF(399 - 40, 44));
    // The squared distance is compared with 22 x 22 = 484: 450 is inside, 512 outside, and a point
    // exactly on the circle still counts.
    EXPECT_TRUE(isOnCompass(area, c + QPointF(-15, 15)));  // 450
    EXPECT_FALSE(isOnCompass(area, c + QPointF(-16, 16))); // 512
    EXPECT_TRUE(isOnCompass(area, c + QPointF(22, 0)));
}

TEST(ViewOverlays, CompassNeedlePointsNorthRedHalfUp)
{
    QImage image(200, 120, QImage::Format_ARGB32);
    image.fill(Qt::black);
    const QRect area = image.rect();
    const QPointF c = compassCentre(area);
    // Loose thresholds, so that smoothed edges of the needle still pass.
    auto isRed = [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 120 && qBlue(p) < 120; };
    {
        // The block ends the painter before the image is read and refilled; a second painter could
        // not begin on the image while this one was active.
        QPainter painter(&image);
        drawCompass(painter, area, 0.f);
    }
    EXPECT_TRUE(isRed(image.pixel((c + QPointF(0, -8)).toPoint())));
    EXPECT_FALSE(isRed(image.pixel((c + QPointF(0, 8)).toPoint())));

    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setPen(QColor(1, 2, 3));
        drawCompass(painter, area, 90.f);
        EXPECT_EQ(painter.pen().color(), QColor(1, 2, 3)); // state restored
    }
    // At heading 90 the red half points right, and the place above the centre, red at heading 0,
    // no longer is.
    EXPECT_TRUE(isRed(image.pixel((c + QPointF(8, 0)).toPoint())));
    EXPECT_FALSE(isRed(image.pixel((c + QPointF(0, -8)).toPoint())));
}

TEST(ViewOverlays, PickLabelSitsBottomLeftInYellow)
{
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        drawPickLabel(painter, image.rect(), QStringLiteral("TS_0001.JPG  中心 E 1.00  N 2.00  U 3.00 m"));
    }
    bool yellow = false;
    for (int y = 60; y < 100; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb p = image.pixel(x, y);
            // One yellow pixel in the bottom 40 rows is enough, which keeps the test independent
            // of the font. The black pixel checked afterwards shows that the label leaves the
            // upper part alone.
            yellow |= qRed(p) > 150 && qGreen(p) > 120 && qBlue(p) < 80;
        }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(image.pixel(150, 10), qRgb(0, 0, 0));
}

TEST(ViewInputRules, RenderModeKeys)
{
    OrbitViewControls controls;
    // Each key switches to its own mode, or back to 0 if that mode is already on: F gives 1, P
    // goes straight to 2, F back to 1, and F again to 0.
    const int expected[] = {1, 2, 1, 0, 2, 0};
    const int keys[] = {Qt::Key_F, Qt::Key_P, Qt::Key_F, Qt::Key_F, Qt::Key_P, Qt::Key_P};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(controls.keyPress(key(keys[i])), InputOutcome::Repaint);
        EXPECT_EQ(controls.renderMode, expected[i]) << i;
    }
    // W is not a mode key but still gives Repaint, because the camera pans with it. Q is used by
    // neither and is passed on.
    EXPECT_EQ(controls.keyPress(key(Qt::Key_W)), InputOutcome::Repaint);
    EXPECT_EQ(controls.keyPress(key(Qt::Key_Q)), InputOutcome::PassOn);
}

TEST(ViewInputRules, ClickVersusDrag)
{
    struct Case { QPoint release; bool pick; };
    // The offsets along x and y are added, and a sum below 5 is a click: 3 + 1 picks, 3 + 2 does
    // not, although it is nearer in a straight line than the 4 px that does.
    for (const Case c : {Case{{103, 101}, true}, Case{{103, 102}, false}, Case{{96, 100}, true}, Case{{100, 105}, false}}) {
        OrbitViewControls controls;
        controls.mousePress(mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton));
        const InputOutcome out = controls.mouseRelease(mouse(QEvent::MouseButtonRelease, c.release, Qt::LeftButton, Qt::NoButton));
        EXPECT_EQ(controls.pickPending, c.pick) << c.release.x() << "," << c.release.y();
        EXPECT_EQ(out == InputOutcome::Repaint, c.pick);
        if (c.pick) {
            // The pick uses the release position, not the press.
            EXPECT_EQ(controls.pickPos, c.release);
        }
    }
    // Only the left button picks.
    OrbitViewControls right;
    right.mousePress(mouse(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton));
    right.mouseRelease(mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::RightButton, Qt::NoButton));
    EXPECT_FALSE(right.pickPending);
}

TEST(ViewInputRules, DoubleClickOnTheCompassTurnsNorthUp)
{
    const QRect rect(0, 0, 400, 300);
    const QPoint c = compassCentre(rect).toPoint();
    struct Case { QPoint offset; float pitch; InputOutcome outcome; float yaw; };
    // Seen from above, yaw -90 puts north at the top. From below, with a negative pitch, that yaw
    // would show north pointing down, so the turn goes to 90. The last case lies just outside the
    // circle and keeps the default yaw.
    const Case cases[] = {
        {{-15, 15}, 35.f, InputOutcome::Repaint, -90.f},
        {{-15, 15}, -20.f, InputOutcome::Repaint, 90.f},
        {{-16, 16}, 35.f, InputOutcome::PassOn, -35.f},
    };
    for (const Case& k : cases) {
        OrbitViewControls controls;
        controls.camera.pitchDeg = k.pitch;
        const InputOutcome out =
            controls.mouseDoubleClick(mouse(QEvent::MouseButtonDblClick, c + k.offset, Qt::LeftButton, Qt::LeftButton), rect);
        EXPECT_EQ(out, k.outcome);
        EXPECT_FLOAT_EQ(controls.camera.yawDeg, k.yaw);
    }
}

} // namespace
