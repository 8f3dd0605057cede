/*
 * Sorts view input into render-mode changes, camera moves and pick requests, and reports what the
 * view has to do next. Keys try the render mode first and then the camera. A left press and
 * release close together only record a pick, which the view carries out later.
 */
#include "scene/views/orbit_view_controls.h"

#include "scene/views/view_overlays.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>

int renderModeAfterKey(int key, int renderMode)
{
    // Pressing the key of the active mode returns to shaded, so F takes 0 to 1, 1 to 0 and 2 to 1.
    if (key == Qt::Key_F)
        return renderMode == 1 ? 0 : 1;
    if (key == Qt::Key_P)
        return renderMode == 2 ? 0 : 2;
    return -1;
}

bool isClick(const QPoint& press, const QPoint& release)
{
    return std::abs(release.x() - press.x()) + std::abs(release.y() - press.y()) <= OrbitViewControls::kClickTolerance;
}

float northUpYaw(float pitchDeg)
{
    // Yaw -90 puts the eye south of the target, looking north. From below, screen up leans towards
    // the eye's side instead, so the eye has to be north.
    return pitchDeg >= 0 ? -90.f : 90.f;
}

InputOutcome OrbitViewControls::keyPress(const QKeyEvent& event)
{
    const int mode = renderModeAfterKey(event.key(), renderMode);
    if (mode >= 0) {
        renderMode = mode;
        return InputOutcome::Repaint;
    }
    return camera.keyPress(event) ? InputOutcome::Repaint : InputOutcome::PassOn;
}

InputOutcome OrbitViewControls::mousePress(const QMouseEvent& event)
{
    // Kept apart from the camera's lastMousePos, which follows every move and could not tell a
    // click from a drag at release.
    pressPos = event.position().toPoint();
    camera.mousePress(event);
    return InputOutcome::Handled;
}

InputOutcome OrbitViewControls::mouseMove(const QMouseEvent& event)
{
    return camera.mouseMove(event) ? InputOutcome::Repaint : InputOutcome::Handled;
}

InputOutcome OrbitViewControls::mouseRelease(const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return InputOutcome::Handled;
    const QPoint pos = event.position().toPoint();
    if (!isClick(pressPos, pos))
        return InputOutcome::Handled;
    pickPending = true;
    pickPos = pos;
    return InputOutcome::Repaint;
}

InputOutcome OrbitViewControls::wheel(const QWheelEvent& event)
{
    camera.wheel(event);
    return InputOutcome::Repaint;
}

InputOutcome OrbitViewControls::mouseDoubleClick(const QMouseEvent& event, const QRect& viewRect)
{
    if (event.button() == Qt::LeftButton && isOnCompass(viewRect, event.position())) {
        camera.yawDeg = northUpYaw(camera.pitchDeg);
        return InputOutcome::Repaint;
    }
    return InputOutcome::PassOn;
}
