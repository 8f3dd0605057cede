#pragma once
// The GL-free arithmetic of the 3D scene view: the camera frustum lines, the framing box, which
// camera a click names, and which device pixel the depth pick reads.

#include "scene/at_scene.h"

#include <QList>
#include <QMatrix4x4>
#include <QPoint>
#include <QSize>

namespace scene3d {

constexpr float kFrustumColour[3] = {0.35f, 0.75f, 1.0f};
constexpr float kCameraPickRadiusPx = 12.f;

// A box grown point by point; the first point sets both corners.
struct Bounds {
    float min[3] = {0.f, 0.f, 0.f};
    float max[3] = {0.f, 0.f, 0.f};
    bool empty = true;

    void expand(float x, float y, float z);
    void expand(const float p[3]) { expand(p[0], p[1], p[2]); }
    void centre(float out[3]) const;
    float halfDiagonal() const;
};

// Size of every frustum: 0.6 % of the diagonal of the camera centres' box, at least 0.5.
float frustumSize(const QList<scene::CameraPose>& cameras);

// A camera-frame direction carried into the world frame. The pose's rotation maps world to
// camera (camera = R (X - centre)), so the way back is its transpose.
void cameraToWorld(const float rotation[9], const float v[3], float out[3]);

// Line pairs of every camera's frustum, six floats a vertex (position, colour): the centre to
// each corner of the image rectangle at depth 1 in front of the camera, and the rectangle's
// edges; 16 vertices a camera.
QList<float> buildFrustumLines(const scene::AtScene& atScene);

// The camera whose centre projects nearest to `pos` (logical pixels of a view of `size`),
// strictly within 12 px and in front of the eye; the earlier one on a tie. -1 when none.
int pickCamera(const QMatrix4x4& mvp, const QSize& size, const QList<scene::CameraPose>& cameras, const QPoint& pos);

// The device pixel (GL rows counted from the bottom) under a logical position.
QPoint depthPixel(const QPoint& pos, int logicalHeight, qreal devicePixelRatio);

} // namespace scene3d
