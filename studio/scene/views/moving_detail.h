#pragma once
// How much of the 3D view's data a frame draws. While the camera moves (and a moment after), a
// frame whose whole set would take longer than a bound (its draw more than half of it, the rest
// of a frame costing about as much again) draws an evenly spread subset instead:
// every k-th point and every k-th triangle, with k kept for as long as it stays about right so
// the subset does not flicker. Once the camera has rested for a moment the whole set is drawn
// again. The cost of a point and of a triangle is learnt from the frames drawn. No GL, no clock:
// the view passes the times in.

#include <QtGlobal>

namespace scene3d {

struct DetailLimits {
    double movingFrameMs = 50;       // a frame while the camera moves stays within this
    qint64 restMs = 250;             // without a move for this long, the camera rests
    qint64 firstFrameElements = 100000; // drawn at most while nothing is known of the cost; a set
                                        // this small is always drawn whole
};

struct DetailPlan {
    int stride = 1;        // every stride-th point and triangle; 1 = the whole set
    bool moving = false;
    qint64 restInMs = -1;  // >= 0: the whole set is due this many ms from now
};

class MovingDetail
{
public:
    explicit MovingDetail(DetailLimits limits = {}) : m_limits(limits) {}

    void setLimits(const DetailLimits& limits) { m_limits = limits; }
    const DetailLimits& limits() const { return m_limits; }

    // A new data set was handed over at `nowMs`: the view frames it anew, which counts as a move,
    // and its stride is chosen afresh. What was learnt of the costs stays.
    void newData(qint64 nowMs);

    // Before a frame: `cameraMoved` when its camera differs from the previous frame's.
    DetailPlan plan(qint64 nowMs, bool cameraMoved, qint64 points, qint64 triangles);

    // After a frame that drew `points` points and `triangles` triangles in `ms`.
    void frameDrawn(double ms, qint64 points, qint64 triangles);

    // Learnt costs, below 0 while unknown.
    double msPerPoint() const { return m_msPerPoint; }
    double msPerTriangle() const { return m_msPerTriangle; }

private:
    // Below 0 while a cost that matters is unknown.
    double estimateMs(qint64 points, qint64 triangles) const;

    DetailLimits m_limits;
    bool m_moved = false;
    qint64 m_lastMoveMs = 0;
    int m_stride = 1;
    double m_msPerPoint = -1;
    double m_msPerTriangle = -1;
};

} // namespace scene3d
