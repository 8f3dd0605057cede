// The 3D scene view on a real display: what each data set draws, the frustums of the stand-in's
// flight, picking a camera and a surface point (with the data's origin added back), the render
// modes and the compass. Judged by the pixels of the frame buffer.
#include "scene/views/scene_3d_widget.h"

#include "scene_3d_display_helpers.h"
#include "stand_in_flight.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

using namespace views_test;

namespace {

// Shows a 480 x 360 view for each test, hands it a triangulation, a mesh or a point cloud, and
// judges what comes out by counting pixels of a colour in the grabbed frame. A click is only acted
// on in the next frame, so the picking tests draw once after setting the data, project a world
// point through the view's own camera, click there and read the label from the frame that follows.
// The later tests slow the upload or thin the drawing through the pacing settings, and compare a
// resting frame with that of a second view left on default pacing. Pixel rectangles mix widget and
// frame coordinates, which agree at a device pixel ratio of 1.
class Scene3DView : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(480, 360);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 10000));
    }
    Scene3DWidget view;
};

TEST_F(Scene3DView, EmptyViewShowsOnlyTheClearColour)
{
    const QImage frame = view.grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    // No area is passed, so the whole frame is counted; a pixel is background if each channel is
    // within 2 of the clear colour.
    EXPECT_EQ(countPixels(frame, [](QRgb p) { return !isBackground(p); }), 0);
}

TEST_F(Scene3DView, StandInFlightDrawsFrustumsAndACompass)
{
    const scene::AtScene& flight = standInFlightScene();
    ASSERT_FALSE(flight.cameras.isEmpty());
    view.setAtScene(flight);
    const QImage frame = view.grabFramebuffer();
    saveScreenshot(frame, QStringLiteral("scene_3d_stand_in_flight"));
    EXPECT_TRUE(isBackground(frame.pixel(3, 3)));
    EXPECT_GT(countPixels(frame, isFrustumColour), 50);
    // The compass is centred 40 pixels in from the last column and 44 down from the top; 22 pixels
    // to each side give 45 x 45. In a frame 480 wide the centre is x = 439 and the square runs
    // from 417 to 461.
    const QRect compass(frame.width() - 1 - 40 - 22, 44 - 22, 45, 45);
    // The wide tolerance of 30 also takes in red pixels blended at the edges of the compass
    // drawing.
    EXPECT_GT(countPixels(frame, [](QRgb p) { return near(p, 226, 74, 74, 30); }, compass), 10);
    // Framed with the home pose.
    EXPECT_FLOAT_EQ(view.camera().yawDeg, -35.f);
    EXPECT_FLOAT_EQ(view.camera().pitchDeg, 35.f);
}

TEST_F(Scene3DView, FrustumsHangBelowTheCamerasOfADownwardFlight)
{
    // Seen from the side (pitch about 0), a downward camera's lines lie below its centre.
    const scene::AtScene& flight = standInFlightScene();
    ASSERT_FALSE(flight.cameras.isEmpty());
    scene::AtScene one = flight;
    // One camera only: in a side view the frustum of another, higher camera could reach above this
    // one's centre and spoil the count of zero.
    one.cameras = {flight.cameras.first()};
    // The tie points go too, so that a point of a similar blue is not counted as a frustum line.
    one.points.clear();
    view.setAtScene(one);
    view.grabFramebuffer();
    // Down to the side view with the middle button: 35 degrees at 0.4 degrees a pixel.
    QTest::mousePress(&view, Qt::MiddleButton, Qt::NoModifier, QPoint(200, 200));
    // The drag is 35 / 0.4 = 87.5 pixels upwards, from y = 200 to 112.5. The event is built by
    // hand because its QPointF keeps the half pixel, and it names the middle button as held during
    // the move.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 200 - 35 / 0.4), QPointF(200, 200 - 35 / 0.4), Qt::NoButton,
                     Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    // Released at the whole pixel 112, half a pixel past the last move; that is 0.2 degrees at
    // most, inside the tolerance of 0.5 below.
    QTest::mouseRelease(&view, Qt::MiddleButton, Qt::NoModifier, QPoint(200, 200 - 88));
    EXPECT_NEAR(view.camera().pitchDeg, 0.f, 0.5f);
    const QImage frame = view.grabFramebuffer();
    // Projected after the drag, since the point's place on screen depends on the camera as it
    // stands now.
    const QPoint centre = screenPoint(view, one.cameras[0].centre[0], one.cameras[0].centre[1], one.cameras[0].centre[2]);
    // The frustum lines start at the centre itself, so a band from two rows above it to one row
    // below is left out of both counts; a line's thickness there says nothing about its direction.
    const int above = countPixels(frame, isFrustumColour, QRect(0, 0, frame.width(), centre.y() - 2));
    const int below = countPixels(frame, isFrustumColour, QRect(0, centre.y() + 2, frame.width(), frame.height() - centre.y() - 2));
    EXPECT_GT(below, 20);
    EXPECT_EQ(above, 0);
}

TEST_F(Scene3DView, ClickingACameraNamesItsPhotographAndShowsItsLabel)
{
    const scene::AtScene& flight = standInFlightScene();
    // The test clicks the camera at index 2, so at least three are needed.
    ASSERT_GE(flight.cameras.size(), 3);
    view.setAtScene(flight);
    view.grabFramebuffer();
    QSignalSpy picked(&view, &Scene3DWidget::photoPicked);
    const scene::CameraPose& cam = flight.cameras[2];
    const QPoint at = screenPoint(view, cam.centre[0], cam.centre[1], cam.centre[2]);
    // Two pixels right and one down is about 2.2 pixels off the centre: a near miss must still
    // name the camera.
    const QImage frame = clickAndDraw(view, at + QPoint(2, 1));
    EXPECT_TRUE(view.pickLabel().startsWith(QFileInfo(cam.imagePath).fileName() + QStringLiteral("  中心 E ")))
        << view.pickLabel().toStdString();
    // The signal leaves from the event loop, after the frame.
    EXPECT_EQ(picked.count(), 0);
    // Runs the event loop until the signal arrives, for at most 5 seconds. The count of 0 before
    // it shows that drawing the frame did not emit the signal directly.
    ASSERT_TRUE(picked.wait(5000));
    EXPECT_EQ(picked.first().first().toString(), cam.imagePath);
    saveScreenshot(frame, QStringLiteral("scene_3d_camera_picked"));
    const QRect bottomLeft(0, frame.height() - 40, frame.width() / 2, 40);
    EXPECT_GT(countPixels(frame, isLabelYellow, bottomLeft), 20);

    // A click on empty background (top-left corner) removes the label; the compass stays.
    const QImage cleared = clickAndDraw(view, QPoint(5, 5));
    EXPECT_TRUE(view.pickLabel().isEmpty());
    // The same rectangle that held more than 20 yellow pixels must now hold none, already in the
    // frame that handles the click.
    EXPECT_EQ(countPixels(cleared, isLabelYellow, bottomLeft), 0);
    const QRect compass(cleared.width() - 1 - 40 - 22, 44 - 22, 45, 45);
    EXPECT_GT(countPixels(cleared, [](QRgb p) { return !isBackground(p); }, compass), 50);
}

TEST_F(Scene3DView, ACameraWithoutAnImagePathIsNamedByNumberAndSendsNothing)
{
    scene::AtScene s;
    scene::CameraPose a, b;
    b.centre[0] = 20;
    for (scene::CameraPose* c : {&a, &b})
        c->rotation[0] = c->rotation[4] = c->rotation[8] = 1;
    // Camera b is second in the list, index 1, which the label counts from one as #2.
    s.cameras = {a, b};
    view.setAtScene(s);
    view.grabFramebuffer();
    QSignalSpy picked(&view, &Scene3DWidget::photoPicked);
    clickAndDraw(view, screenPoint(view, 20, 0, 0));
    EXPECT_EQ(view.pickLabel(), QStringLiteral("相机 #2  中心 E 20.00  N 0.00  U 0.00 m"));
    // A picked photograph is announced from the event loop, so the loop has to run once before a
    // count of 0 means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(picked.count(), 0);
}

TEST_F(Scene3DView, SurfacePickAddsTheDataOriginBack)
{
    struct Case { double origin[3]; };
    // The second case reuses the view with a zero origin, so an offset left over from the first
    // mesh would show as an error of 500 km.
    for (const Case c : {Case{{500000.0, 2500000.0, 100.0}}, Case{{0.0, 0.0, 0.0}}}) {
        scene::MeshData mesh = flatQuad(-50, -50, 50, 50);
        // The vertices stay small and local while the origin is held in doubles. A float near
        // 2500000 moves in steps of 0.25, too coarse for the positions checked here.
        std::copy(c.origin, c.origin + 3, mesh.origin);
        view.setMesh(mesh);
        view.grabFramebuffer();
        // Projected in local coordinates, without the origin; only the label adds it back. The
        // first case should read about E 500010, N 2499995, U 100.
        const QPoint at = screenPoint(view, 10, -5, 0);
        clickAndDraw(view, at);
        // Within a pixel's footprint (about 0.4 m here) of the point clicked.
        const auto p = labelPosition(view.pickLabel());
        EXPECT_NEAR(p[0], c.origin[0] + 10, 0.6) << view.pickLabel().toStdString();
        EXPECT_NEAR(p[1], c.origin[1] - 5, 0.6);
        EXPECT_NEAR(p[2], c.origin[2], 0.3);
    }
}

TEST_F(Scene3DView, PointCloudIsFramedOnItsBoxAndPickedWithItsOrigin)
{
    scene::PointCloudData cloud;
    // A dense square of grey points at z = 0 spanning 20 m, at a projected origin.
    for (int i = 0; i <= 200; ++i)
        for (int j = 0; j <= 200; ++j)
            cloud.points << i * 0.1f - 10 << j * 0.1f - 10 << 0.f << 0.6f << 0.6f << 0.6f;
    cloud.bboxMin[0] = cloud.bboxMin[1] = -10;
    cloud.bboxMax[0] = cloud.bboxMax[1] = 10;
    cloud.origin[0] = 431000;
    cloud.origin[1] = 3350000;
    view.setPointCloud(cloud);
    const QImage frame = view.grabFramebuffer();
    // The points' grey of 0.6 is 153 on the 0 to 255 scale.
    EXPECT_GT(countPixels(frame, [](QRgb p) { return near(p, 153, 153, 153, 4); }), 2000);
    // The box is 20 x 20 and flat, so half its diagonal is sqrt(10² + 10²) = sqrt(200), about
    // 14.14; the camera stands 2.2 times that away, about 31.1.
    EXPECT_NEAR(view.camera().distance, 2.2f * std::sqrt(200.f), 1e-3);
    // The camera aims at the middle of the box, local (0, 0, 0), so the middle pixel should give
    // back the origin itself.
    clickAndDraw(view, QPoint(view.width() / 2, view.height() / 2));
    const auto p = labelPosition(view.pickLabel());
    EXPECT_NEAR(p[0], 431000, 1.0) << view.pickLabel().toStdString();
    EXPECT_NEAR(p[1], 3350000, 1.0);
}

TEST_F(Scene3DView, AMeshReplacesTheTriangulationAndIsFramedOnItsBox)
{
    const scene::AtScene& flight = standInFlightScene();
    ASSERT_FALSE(flight.cameras.isEmpty());
    view.setAtScene(flight);
    // Shows that the frustum lines were there to begin with; otherwise finding none after the mesh
    // is set would prove nothing.
    ASSERT_GT(countPixels(view.grabFramebuffer(), isFrustumColour), 0);
    view.setMesh(flatQuad(100, 200, 140, 260));
    const QImage frame = view.grabFramebuffer();
    EXPECT_EQ(countPixels(frame, isFrustumColour), 0);
    // The middle of the new box: (100 + 140) / 2 = 120, and (200 + 260) / 2 = 230 on the next
    // line.
    EXPECT_FLOAT_EQ(view.camera().target[0], 120.f);
    EXPECT_FLOAT_EQ(view.camera().target[1], 230.f);
    EXPECT_TRUE(view.pickLabel().isEmpty());
}

TEST_F(Scene3DView, RenderModesShadedWireframeAndPoints)
{
    view.setMesh(flatQuad(-50, -50, 50, 50));
    // Draws a new frame at each call. The compass is counted as well, adding to the total in each
    // mode.
    auto covered = [this] { return countPixels(view.grabFramebuffer(), [](QRgb p) { return !isBackground(p); }); };
    const int shaded = covered();
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_EQ(view.renderMode(), 1);
    const int wire = covered();
    QTest::keyClick(&view, Qt::Key_P);
    EXPECT_EQ(view.renderMode(), 2);
    const int pointsOnly = covered();
    // From points, F leads to wireframe and not straight back to shaded; a second F is needed for
    // that.
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_EQ(view.renderMode(), 1);
    EXPECT_EQ(covered(), wire);
    // The filled quad is far larger than its outline and diagonal, and those in turn cover more
    // than its four corner points.
    EXPECT_GT(shaded, 3 * wire);
    EXPECT_GT(wire, pointsOnly);
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_EQ(view.renderMode(), 0);
    EXPECT_EQ(covered(), shaded);
}

TEST_F(Scene3DView, TexturedPartsShowTheirTextureOnlyWhenShaded)
{
    // Lives to the end of the test, so the texture file is still there whenever the view reads it.
    QTemporaryDir dir;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    const QString texture = dir.filePath(QStringLiteral("TS_tex.png"));
    ASSERT_TRUE(red.save(texture));
    // The limits leave room for shading to darken the texture's red of 220. They also shut out the
    // compass's red, near (226, 74, 74), because its green is above 40; so the counts of zero
    // below hold with the compass drawn.
    auto reddish = [](QRgb p) { return qRed(p) > 100 && qGreen(p) < 40 && qBlue(p) < 40; };

    view.setMesh(flatQuad(-50, -50, 50, 50, texture));
    const QImage textured = view.grabFramebuffer();
    saveScreenshot(textured, QStringLiteral("scene_3d_textured_mesh"));
    EXPECT_GT(countPixels(textured, reddish), 1000);
    QTest::keyClick(&view, Qt::Key_F);
    EXPECT_EQ(countPixels(view.grabFramebuffer(), reddish), 0);

    // Back to shaded before the next mesh. In wireframe the missing texture would show no red
    // either, and the check would not test the fallback.
    QTest::keyClick(&view, Qt::Key_F);
    view.setMesh(flatQuad(-50, -50, 50, 50, dir.filePath(QStringLiteral("missing.png"))));
    const QImage grey = view.grabFramebuffer();
    EXPECT_EQ(countPixels(grey, reddish), 0);
    // A texture that cannot be loaded must not make the part vanish: it is still drawn, without
    // the red.
    EXPECT_GT(countPixels(grey, [](QRgb p) { return !isBackground(p); }), 1000);
}

TEST_F(Scene3DView, DoubleClickOnTheCompassTurnsNorthUp)
{
    view.setMesh(flatQuad(-50, -50, 50, 50));
    view.grabFramebuffer();
    const QPoint compass(view.rect().right() - 40, view.rect().top() + 44);
    // About 21 pixels from the compass's centre, down and to the left: the turn goes to north and
    // does not depend on which part of the compass is hit.
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, compass + QPoint(-15, 15));
    EXPECT_FLOAT_EQ(view.camera().yawDeg, -90.f);
    // North up is a yaw of -90 degrees, which the compass reads as heading 0.
    EXPECT_NEAR(view.camera().compassHeading(), 0.f, 1e-3);
}

} // namespace

namespace {

// The cloud has 201 x 201 = 40401 points of six floats, 969624 bytes: enough for 15 slices of 64
// KiB and about ten times the 4000 elements allowed in a first frame. It is built the same way at
// each call, so two views can be given equal sets.
scene::PointCloudData greySquare()
{
    scene::PointCloudData cloud;
    for (int i = 0; i <= 200; ++i)
        for (int j = 0; j <= 200; ++j)
            cloud.points << i * 0.1f - 10 << j * 0.1f - 10 << 0.f << 0.6f << 0.6f << 0.6f;
    cloud.bboxMin[0] = cloud.bboxMin[1] = -10;
    cloud.bboxMax[0] = cloud.bboxMax[1] = 10;
    return cloud;
}

// A flat grey grid of n x n quads on z = 0 spanning 20 m.
scene::MeshData greyGrid(int n)
{
    scene::MeshData mesh;
    scene::MeshPart part;
    // For n = 100 the step is 0.2, giving 10000 quads, 20000 triangles and 60000 vertices of eight
    // floats each.
    const float step = 20.f / float(n);
    auto v = [&part](float x, float y) { part.vertices << x << y << 0.f << 0.f << 0.f << 1.f << 0.f << 0.f; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float x0 = -10 + i * step, y0 = -10 + j * step, x1 = x0 + step, y1 = y0 + step;
            v(x0, y0), v(x1, y0), v(x1, y1), v(x0, y0), v(x1, y1), v(x0, y1);
        }
    mesh.parts << part;
    mesh.bboxMin[0] = mesh.bboxMin[1] = -10;
    mesh.bboxMax[0] = mesh.bboxMax[1] = 10;
    return mesh;
}

// Turns the wheel by one notch (120) over the middle of the view. The event is delivered before
// this returns, so the next grabbed frame already belongs to a moving camera.
void wheel(Scene3DWidget& view)
{
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &e);
}

int drawnPixels(const QImage& frame)
{
    return countPixels(frame, [](QRgb p) { return !isBackground(p); });
}

// A named way to fill a view, so one loop can run the same checks on each kind of data; the name
// goes into the failure messages.
struct Shown {
    const char* name;
    std::function<void(Scene3DWidget&)> show;
};

const Shown kShown[] = {
    {"point cloud", [](Scene3DWidget& v) { v.setPointCloud(greySquare()); }},
    {"mesh", [](Scene3DWidget& v) { v.setMesh(greyGrid(100)); }},
};

// The frame of a camera that has rested for a moment: the whole set.
QImage restingFrame(Scene3DWidget& view)
{
    QTest::qWait(400); // longer than the default rest
    const QImage frame = view.grabFramebuffer();
    EXPECT_FALSE(view.lastFrame().moving);
    EXPECT_EQ(view.lastFrame().stride, 1);
    return frame;
}

// Frames until the view has sent every slice; the frames before show nothing of the new set.
int framesUntilUploaded(Scene3DWidget& view)
{
    // Slices are sent while drawing, so each grab moves the upload on. At least one frame is drawn
    // even for a set that goes up whole, and the limit of 1000 keeps a stuck upload from hanging
    // the test.
    int frames = 0;
    do {
        const QImage frame = view.grabFramebuffer();
        ++frames;
        if (view.lastFrame().uploading)
            EXPECT_EQ(view.lastFrame().points + view.lastFrame().triangles, 0);
    } while (!view.uploadDone() && frames < 1000);
    return frames;
}

TEST_F(Scene3DView, AnUploadInSlicesEndsInTheSamePictureAsAWholeOne)
{
    Scene3DWidget whole;
    // The same size as the fixture's view, since the two frames are compared pixel by pixel.
    whole.resize(view.size());
    whole.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole, 10000));
    Scene3DWidget::Pacing pacing;
    pacing.sliceBytes = 64 * 1024;
    pacing.uploadMsPerFrame = 0; // one slice a frame
    view.setPacing(pacing);

    // A triangulation first, so the next sets find its buffers to take over.
    scene::AtScene at;
    // 200 points to a row and 250 rows; i / 200 is a whole-number division that gives the row. At
    // six floats a point this is 1.2 million bytes, or 19 slices.
    for (int i = 0; i < 50000; ++i)
        at.points << float(i % 200) * 0.1f << float(i / 200) * 0.1f << 0.f << 1.f << 0.f << 0.f;
    at.bboxMax[0] = 20;
    at.bboxMax[1] = 25;
    // Two cameras bring 2 x 16 line vertices, which lift the count checked below past the 50000
    // points.
    at.cameras.resize(2);
    at.cameras[1].centre[0] = 10;
    for (scene::CameraPose& c : at.cameras)
        c.rotation[0] = c.rotation[4] = c.rotation[8] = 1;
    view.setAtScene(at);
    EXPECT_GT(framesUntilUploaded(view), 10);
    EXPECT_GT(view.lastFrame().points, 50000) << "the points and the frustum lines";
    for (const Shown& s : kShown) {
        s.show(whole);
        whole.grabFramebuffer();
        // With default pacing one frame is enough for the whole set, which makes this view the
        // reference.
        ASSERT_TRUE(whole.uploadDone()) << s.name;
        const QImage expected = restingFrame(whole);
        // Guards the comparison: two empty frames would be equal too.
        ASSERT_GT(drawnPixels(expected), 1000) << s.name;

        s.show(view);
        EXPECT_GT(framesUntilUploaded(view), 10) << s.name << ": about 1 MB in 64 KiB slices";
        // Exact equality: a slice at the wrong offset, or red points left in a buffer taken over
        // from the triangulation, would change pixels.
        EXPECT_EQ(restingFrame(view), expected) << s.name;
    }
}

TEST_F(Scene3DView, MovingFramesDrawAnEvenSubsetAndTheRestingFrameTheWholeSet)
{
    Scene3DWidget whole;
    whole.resize(view.size());
    whole.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole, 10000));
    Scene3DWidget::Pacing pacing;
    // For the 40401 points, every 10th would be 4041, just over the limit; every 11th is 3673.
    pacing.detail.firstFrameElements = 4000; // the first frame of a set: every 11th point
    pacing.detail.movingFrameMs = 0.001;    // every moving frame overruns
    pacing.detail.restMs = 200;
    view.setPacing(pacing);

    for (const Shown& s : kShown) {
        s.show(whole);
        whole.grabFramebuffer();
        // Both views get the same single notch, because their resting frames can only match if
        // their cameras do.
        wheel(whole);
        const QImage expected = restingFrame(whole);
        const int all = drawnPixels(expected);

        s.show(view);
        const QImage first = view.grabFramebuffer();
        EXPECT_GT(view.lastFrame().stride, 1) << s.name << ": the first frame of a set may be a subset";
        EXPECT_GT(drawnPixels(first), 0) << s.name;
        wheel(view);
        // Grabbed right after the wheel, with no event loop in between, so the camera has had no
        // time to come to rest.
        const QImage moving = view.grabFramebuffer();
        EXPECT_TRUE(view.lastFrame().moving) << s.name;
        EXPECT_GT(view.lastFrame().stride, 1) << s.name;
        EXPECT_GT(drawnPixels(moving), 0) << s.name << ": a moving frame draws";
        EXPECT_LT(drawnPixels(moving), all) << s.name;

        // The rest comes by itself: a repaint once the camera has been still for a moment.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.lastFrame().moving; }, 5000)) << s.name;
        // Read before grabbing again: this is the frame the view painted by itself, and it must
        // already hold the whole set.
        EXPECT_EQ(view.lastFrame().stride, 1) << s.name;
        EXPECT_EQ(view.grabFramebuffer(), expected) << s.name;
    }
}

} // namespace
