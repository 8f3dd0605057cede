#pragma once
// The input rules both OpenGL result views share: render-mode keys, orbit/pan/zoom through the
// camera, click-to-pick (a pick runs in the next paint, after the scene is drawn) and the
// double-click on the compass that turns north up. The view forwards its events and repaints,
// or hands the event to QWidget, as the outcome says.

#include "scene/views/orbit_camera.h"

#include <QPoint>
#include <QRect>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

enum class InputOutcome {
    PassOn,  // not used here: the view gives the event to its base class
    Handled, // used, nothing to redraw
    Repaint, // used; the view repaints
};

struct OrbitViewControls {
    static constexpr int kClickTolerance = 4; // |dx| + |dy| at most this between press and release

    OrbitCamera camera;
    int renderMode = 0; // 0 shaded, 1 wireframe, 2 points (mesh parts only)
    QPoint pressPos;
    bool pickPending = false;
    QPoint pickPos;

    InputOutcome keyPress(const QKeyEvent& event);
    InputOutcome mousePress(const QMouseEvent& event);
    InputOutcome mouseMove(const QMouseEvent& event);
    InputOutcome mouseRelease(const QMouseEvent& event);
    InputOutcome wheel(const QWheelEvent& event);
    // `viewRect` is the widget rectangle the compass is drawn in.
    InputOutcome mouseDoubleClick(const QMouseEvent& event, const QRect& viewRect);
};

// Render mode after F or P; -1 for any other key.
int renderModeAfterKey(int key, int renderMode);
// A press and release this close are a click, not a drag.
bool isClick(const QPoint& press, const QPoint& release);
// The yaw that puts north up on screen for the current pitch.
float northUpYaw(float pitchDeg);
