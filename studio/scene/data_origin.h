#pragma once
// The double-precision origin of point clouds and meshes. A float keeps only 1/32 to 1 m at
// eastings and northings of 1e5 to 1e7 m, so data lying far from zero is stored as float
// offsets from a point near its middle; data near zero keeps the origin at zero and reads
// exactly as it is written.

#include <algorithm>
#include <cmath>
#include <limits>

namespace scene {

// Data whose box stays within this distance of zero on every axis keeps a zero origin.
constexpr double kOriginFreeRadius = 65536.0;

// A box over the finite values only, one axis at a time.
struct DoubleBox {
    double lo[3] = {0.0, 0.0, 0.0};
    double hi[3] = {0.0, 0.0, 0.0};
    bool any[3] = {false, false, false};

    void add(int axis, double v)
    {
        if (!std::isfinite(v))
            return;
        if (!any[axis]) {
            lo[axis] = hi[axis] = v;
            any[axis] = true;
        } else if (v < lo[axis]) {
            lo[axis] = v;
        } else if (v > hi[axis]) {
            hi[axis] = v;
        }
    }
    void add(const DoubleBox& o)
    {
        for (int a = 0; a < 3; ++a)
            if (o.any[a]) {
                add(a, o.lo[a]);
                add(a, o.hi[a]);
            }
    }
};

// The float box drawn with the data, over its finite values only (one NaN would otherwise leave
// the view nothing to frame); each axis starts at its first finite value.
struct FloatBox {
    float lo[3] = {0.f, 0.f, 0.f};
    float hi[3] = {0.f, 0.f, 0.f};
    bool any[3] = {false, false, false};

    void add(int axis, float v)
    {
        if (!std::isfinite(v))
            return;
        if (!any[axis]) {
            lo[axis] = hi[axis] = v;
            any[axis] = true;
        } else {
            lo[axis] = std::min(lo[axis], v);
            hi[axis] = std::max(hi[axis], v);
        }
    }
    void add(const float* p)
    {
        add(0, p[0]);
        add(1, p[1]);
        add(2, p[2]);
    }
    // Another box of values that came later.
    void add(const FloatBox& o)
    {
        for (int a = 0; a < 3; ++a)
            if (o.any[a]) {
                add(a, o.lo[a]);
                add(a, o.hi[a]);
            }
    }
    void copyTo(float lo3[3], float hi3[3]) const
    {
        for (int a = 0; a < 3; ++a) {
            lo3[a] = lo[a];
            hi3[a] = hi[a];
        }
    }
};

// A double as a float, infinite beyond a float's range (the conversion itself is undefined there).
inline float toFloatSaturated(double v)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax)
        return HUGE_VALF;
    if (v < -kMax)
        return -HUGE_VALF;
    return static_cast<float>(v);
}

// Zero unless the box lies farther than kOriginFreeRadius from zero, then its centre rounded
// to whole metres.
inline void chooseOrigin(const DoubleBox& box, double origin[3])
{
    bool far = false;
    for (int a = 0; a < 3; ++a)
        far = far || (box.any[a] && (std::fabs(box.lo[a]) > kOriginFreeRadius || std::fabs(box.hi[a]) > kOriginFreeRadius));
    for (int a = 0; a < 3; ++a)
        origin[a] = far && box.any[a] ? std::round(0.5 * box.lo[a] + 0.5 * box.hi[a]) : 0.0;
}

} // namespace scene
