/*
 * Turns a target point, a distance and two angles into the eye position, view matrix and screen
 * axes, and changes them on key, drag and wheel input. Nothing derived is stored, so each query
 * reflects the current fields. reset supplies the scene size that the wheel limits depend on, and
 * mousePress must precede a drag because mouseMove measures from the last position.
 */
#include "scene/views/orbit_camera.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVector3D>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// Unit direction from the target to the eye for a pitch and yaw in degrees.
scene::Vec3f eyeDirection(float pitchDeg, float yawDeg)
{
    const float p = pitchDeg * kDegToRad;
    const float y = yawDeg * kDegToRad;
    return {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)};
}

} // namespace

scene::Vec3f OrbitCamera::eye() const
{
    // The pitch is a public field, so it is limited again here: at 90 degrees the view direction
    // would be parallel to the Z up vector given to lookAt.
    const float p = std::max(std::min(pitchDeg, kPitchLimitDeg), -kPitchLimitDeg);
    const scene::Vec3f d = eyeDirection(p, yawDeg);
    return {target[0] + distance * d[0], target[1] + distance * d[1], target[2] + distance * d[2]};
}

QMatrix4x4 OrbitCamera::viewMatrix() const
{
    const scene::Vec3f e = eye();
    QMatrix4x4 m;
    m.lookAt(QVector3D(e[0], e[1], e[2]), QVector3D(target[0], target[1], target[2]), QVector3D(0, 0, 1));
    return m;
}

float OrbitCamera::compassHeading() const
{
    // mapVector rotates without translating. With x right and y up on screen, atan2(x, y) grows
    // clockwise from straight up, so north pointing right gives 90.
    const QVector3D north = viewMatrix().mapVector(QVector3D(0, 1, 0));
    return std::atan2(north.x(), north.y()) * kRadToDeg;
}

OrbitCamera::ScreenAxes OrbitCamera::screenAxes() const
{
    const scene::Vec3f d = eyeDirection(pitchDeg, yawDeg);
    // Z crossed with the eye direction, hence horizontal; normalising removes the shortening by
    // cos(pitch).
    const scene::Vec3f right = scene::normalizeVec3({-d[1], d[0], 0.f});
    const scene::Vec3f up = scene::normalizeVec3({d[1] * right[2] - d[2] * right[1], d[2] * right[0] - d[0] * right[2],
                                           d[0] * right[1] - d[1] * right[0]});
    return {right, up};
}

void OrbitCamera::reset(const float centre[3], float radius)
{
    // Keeps the distance and the wheel limits above zero: a radius of 0.2 counts as 1, framed from
    // 2.2.
    const float r = std::max(radius, 1.f);
    std::copy(centre, centre + 3, target);
    std::copy(centre, centre + 3, homeTarget);
    sceneRadius = r;
    yawDeg = kHomeYawDeg;
    pitchDeg = kHomePitchDeg;
    distance = kFrameDistanceFactor * r;
    homeDistance = kFrameDistanceFactor * r;
}

bool OrbitCamera::keyPress(const QKeyEvent& event)
{
    const int key = event.key();
    if (key == Qt::Key_Space) {
        std::copy(homeTarget, homeTarget + 3, target);
        distance = homeDistance;
        yawDeg = kHomeYawDeg;
        pitchDeg = kHomePitchDeg;
        return true;
    }
    float alongRight = 0.f, alongUp = 0.f;
    switch (key) {
    case Qt::Key_A: alongRight = -1.f; break;
    case Qt::Key_D: alongRight = 1.f; break;
    case Qt::Key_S: alongUp = -1.f; break;
    case Qt::Key_W: alongUp = 1.f; break;
    default: return false;
    }
    const float step = kKeyPanFactor * distance;
    const ScreenAxes axes = screenAxes();
    for (int i = 0; i < 3; ++i)
        target[i] += (axes.right[i] * alongRight + axes.up[i] * alongUp) * step;
    return true;
}

bool OrbitCamera::mousePress(const QMouseEvent& event)
{
    lastMousePos = event.position().toPoint();
    return false;
}

bool OrbitCamera::mouseMove(const QMouseEvent& event)
{
    const QPoint pos = event.position().toPoint();
    const int dx = pos.x() - lastMousePos.x();
    const int dy = pos.y() - lastMousePos.y();
    // Stored before the buttons are tested, so a move that changes nothing still becomes the next
    // one's reference.
    lastMousePos = pos;
    if (event.buttons() & Qt::MiddleButton) {
        yawDeg -= dx * kOrbitDegPerPixel;
        pitchDeg = std::clamp(pitchDeg + dy * kOrbitDegPerPixel, -kPitchLimitDeg, kPitchLimitDeg);
        return true;
    }
    if (event.buttons() & Qt::RightButton) {
        // Dragging moves the scene with the pointer.
        const float k = distance * kDragPanFactor;
        // Moving the target left shifts the scene right, hence -dx. Screen y grows downwards, so
        // dy keeps its sign: at distance 100, 50 pixels down move the target 8 units along up.
        const ScreenAxes axes = screenAxes();
        for (int i = 0; i < 3; ++i)
            target[i] += axes.right[i] * (-dx * k) + axes.up[i] * (dy * k);
        return true;
    }
    return false;
}

bool OrbitCamera::wheel(const QWheelEvent& event)
{
    const float f = event.angleDelta().y() > 0 ? kWheelCloser : kWheelFarther;
    // With sceneRadius 100 and the default minDistanceFactor the distance stays between 0.5 and
    // 5000.
    distance = std::max(std::min(distance * f, sceneRadius * kMaxDistanceFactor), sceneRadius * minDistanceFactor);
    return true;
}
