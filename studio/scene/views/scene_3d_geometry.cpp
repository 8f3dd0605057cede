/*
 * Holds the geometry for showing and picking cameras in the 3D view, without drawing anything
 * itself. Camera centres give a bounding box, whose size sets the common frustum size, and each
 * pose then becomes coloured line vertices. For picking, centres are projected to the screen and
 * compared with the pointer.
 */
#include "scene/views/scene_3d_geometry.h"

#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace scene3d {

namespace {

constexpr float kFrustumSizeFactor = 0.006f;
constexpr float kMinFrustumSize = 0.5f;
// Image-plane half extents at unit depth when the focal length is unknown.
constexpr float kFallbackHalfWidth = 0.7f;
constexpr float kFallbackHalfHeight = 0.5f;

} // namespace

void Bounds::expand(float x, float y, float z)
{
    const float p[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        // The first point replaces both limits, so their earlier values never enter the box.
        min[i] = empty ? p[i] : std::min(min[i], p[i]);
        max[i] = empty ? p[i] : std::max(max[i], p[i]);
    }
    empty = false;
}

void Bounds::centre(float out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = (min[i] + max[i]) / 2;
}

float Bounds::halfDiagonal() const
{
    const float dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
}

float frustumSize(const QList<scene::CameraPose>& cameras)
{
    Bounds box;
    for (const scene::CameraPose& c : cameras)
        box.expand(c.centre);
    // Twice the half diagonal is the full one: a 1000-unit spread gives frustums of size 6. A
    // single camera has no spread and gets the minimum of 0.5.
    return std::max(kFrustumSizeFactor * 2 * box.halfDiagonal(), kMinFrustumSize);
}

// Multiplies by the transpose of the row-major matrix r, which for a rotation is its inverse; r
// itself therefore turns world directions into camera ones.
void cameraToWorld(const float r[9], const float v[3], float out[3])
{
    for (int j = 0; j < 3; ++j)
        out[j] = r[0 * 3 + j] * v[0] + r[1 * 3 + j] * v[1] + r[2 * 3 + j] * v[2];
}

QList<float> buildFrustumLines(const scene::AtScene& atScene)
{
    QList<float> lines;
    if (atScene.cameras.isEmpty())
        return lines;
    const float s = frustumSize(atScene.cameras);
    float hw = kFallbackHalfWidth, hh = kFallbackHalfHeight;
    if (atScene.focalPx > 0) {
        // Half the image size over the focal length, both in pixels: 4000 wide at focal length
        // 4000 gives 0.5.
        hw = atScene.imageWidth * 0.5f / atScene.focalPx;
        hh = atScene.imageHeight * 0.5f / atScene.focalPx;
    }
    const float dirs[4][3] = {{-hw, -hh, 1}, {hw, -hh, 1}, {hw, hh, 1}, {-hw, hh, 1}};
    // Per camera 4 edges from the centre and 4 around the far rectangle, each with 2 vertices of 6
    // floats: 8 * 2 * 6 = 96.
    lines.reserve(atScene.cameras.size() * 96);
    for (const scene::CameraPose& cam : atScene.cameras) {
        float corner[4][3];
        for (int k = 0; k < 4; ++k) {
            float w[3];
            cameraToWorld(cam.rotation, dirs[k], w);
            for (int i = 0; i < 3; ++i)
                corner[k][i] = cam.centre[i] + s * w[i];
        }
        auto vertex = [&lines](const float p[3]) {
            lines << p[0] << p[1] << p[2] << kFrustumColour[0] << kFrustumColour[1] << kFrustumColour[2];
        };
        for (int k = 0; k < 4; ++k) {
            vertex(cam.centre);
            vertex(corner[k]);
            vertex(corner[k]);
            vertex(corner[(k + 1) % 4]);
        }
    }
    return lines;
}

int pickCamera(const QMatrix4x4& mvp, const QSize& size, const QList<scene::CameraPose>& cameras, const QPoint& pos)
{
    int best = -1;
    float bestDistance = kCameraPickRadiusPx;
    for (int i = 0; i < cameras.size(); ++i) {
        const float* c = cameras[i].centre;
        const QVector4D clip = mvp * QVector4D(c[0], c[1], c[2], 1.f);
        if (clip.w() <= 0)
            continue; // at or behind the eye
        const float sx = size.width() * (clip.x() / clip.w() * 0.5f + 0.5f);
        // Clip space has y up and the widget y down, hence the minus. size and pos must use the
        // same pixel units.
        const float sy = size.height() * (0.5f - clip.y() / clip.w() * 0.5f);
        const float d = std::hypot(sx - pos.x(), sy - pos.y());
        // Strictly nearer, so a centre exactly at the pick radius is not hit and the earlier
        // camera wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Converts a widget position to device pixels with rows counted from the bottom, as OpenGL does.
// At height 100 and ratio 2, (10, 20) becomes (20, 200 - 40 - 1) = (20, 159); the -1 maps the top
// row to 199, the last valid one.
QPoint depthPixel(const QPoint& pos, int logicalHeight, qreal devicePixelRatio)
{
    const int x = int(pos.x() * devicePixelRatio);
    const int y = int(logicalHeight * devicePixelRatio) - int(pos.y() * devicePixelRatio) - 1;
    return QPoint(x, y);
}

} // namespace scene3d
