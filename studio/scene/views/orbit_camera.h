#pragma once
// The eye of the two OpenGL result views: orbits, pans and zooms around a target point in the
// local east-north-up frame (metres, Z up). A plain value with no GL and no heap memory, so the
// camera maths can be checked without a display.

#include "scene/mesh_data.h"

#include <QMatrix4x4>
#include <QPoint>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

struct OrbitCamera {
    static constexpr float kHomeYawDeg = -35.f;
    static constexpr float kHomePitchDeg = 35.f;
    static constexpr float kPitchLimitDeg = 89.f;
    static constexpr float kFrameDistanceFactor = 2.2f; // distance = 2.2 x radius when framing
    static constexpr float kKeyPanFactor = 0.04f;       // A/D/S/W step as a fraction of distance
    static constexpr float kOrbitDegPerPixel = 0.4f;
    static constexpr float kDragPanFactor = 0.0016f;    // right-drag step per pixel and unit distance
    static constexpr float kWheelCloser = 0.87f;
    static constexpr float kWheelFarther = 1.15f;
    static constexpr float kMaxDistanceFactor = 50.f;   // farthest distance as a multiple of sceneRadius

    float target[3] = {0.f, 0.f, 0.f};
    float distance = 100.f;
    float yawDeg = kHomeYawDeg;     // azimuth of the eye, from +X towards +Y
    float pitchDeg = kHomePitchDeg; // elevation of the eye above the target
    float sceneRadius = 100.f;
    float minDistanceFactor = 0.005f;
    float homeTarget[3] = {0.f, 0.f, 0.f};
    float homeDistance = 100.f;
    QPoint lastMousePos;

    struct ScreenAxes {
        scene::Vec3f right;
        scene::Vec3f up;
    };

    scene::Vec3f eye() const;
    QMatrix4x4 viewMatrix() const;
    // Screen angle of world north in degrees: 0 when north points straight up, positive
    // clockwise as QPainter::rotate counts.
    float compassHeading() const;
    // The unit screen axes expressed in the world frame.
    ScreenAxes screenAxes() const;

    // Frames a scene (radius at least 1) and makes that view the home view.
    void reset(const float centre[3], float radius);

    // Each returns whether the pose changed (the view then repaints); see the view's input rules.
    bool keyPress(const QKeyEvent& event);
    bool mousePress(const QMouseEvent& event); // remembers the position; never consumes
    bool mouseMove(const QMouseEvent& event);
    bool wheel(const QWheelEvent& event);      // always true
};
