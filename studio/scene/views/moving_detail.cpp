#include "scene/views/moving_detail.h"

#include <algorithm>
#include <cmath>

namespace scene3d {

namespace {

// The subset's draw aims at half the bound: the rest of a frame (clearing, the overlays, putting
// the picture on screen) costs about as much again on a software renderer.
constexpr double kAimShare = 0.5;

int strideFor(double ratio)
{
    return int(std::min(std::ceil(std::max(ratio, 1.0)), 1e9));
}

} // namespace

void MovingDetail::newData(qint64 nowMs)
{
    m_moved = true;
    m_lastMoveMs = nowMs;
    m_stride = 1;
}

double MovingDetail::estimateMs(qint64 points, qint64 triangles) const
{
    if ((points > 0 && m_msPerPoint < 0) || (triangles > 0 && m_msPerTriangle < 0))
        return -1;
    return (points > 0 ? double(points) * m_msPerPoint : 0) + (triangles > 0 ? double(triangles) * m_msPerTriangle : 0);
}

DetailPlan MovingDetail::plan(qint64 nowMs, bool cameraMoved, qint64 points, qint64 triangles)
{
    if (cameraMoved) {
        m_moved = true;
        m_lastMoveMs = nowMs;
    }
    DetailPlan out;
    out.moving = m_moved && nowMs - m_lastMoveMs < m_limits.restMs;
    if (!out.moving)
        return out;
    // A small set is drawn whole: its frame costs what any frame costs (clearing, the overlays, a
    // busy machine), which a cost per element learnt from so few would wrongly charge to them.
    if (points + triangles <= m_limits.firstFrameElements) {
        m_stride = 1;
        return out;
    }

    const double estimate = estimateMs(points, triangles);
    int wanted = 1;
    if (estimate < 0) {
        const qint64 elements = points + triangles;
        if (elements > m_limits.firstFrameElements)
            wanted = strideFor(double(elements) / double(std::max<qint64>(m_limits.firstFrameElements, 1)));
    } else if (estimate > m_limits.movingFrameMs * kAimShare) {
        wanted = strideFor(estimate / std::max(m_limits.movingFrameMs * kAimShare, 1e-6));
    }
    // Within a factor of two the subset stays the same one.
    if (!(m_stride > 1 && wanted > 1 && wanted <= 2 * m_stride && 2 * wanted >= m_stride))
        m_stride = wanted;
    out.stride = m_stride;
    if (out.stride > 1)
        out.restInMs = std::max<qint64>(0, m_limits.restMs - (nowMs - m_lastMoveMs));
    return out;
}

void MovingDetail::frameDrawn(double ms, qint64 points, qint64 triangles)
{
    if (ms < 0 || (points <= 0 && triangles <= 0))
        return;
    if (triangles <= 0) {
        m_msPerPoint = ms / double(points);
    } else if (points <= 0) {
        m_msPerTriangle = ms / double(triangles);
    } else if (m_msPerPoint >= 0 && m_msPerTriangle >= 0) {
        // Both drawn: the known costs are scaled together to the time it took.
        const double estimate = estimateMs(points, triangles);
        if (estimate > 0) {
            m_msPerPoint *= ms / estimate;
            m_msPerTriangle *= ms / estimate;
        }
    }
}

} // namespace scene3d
