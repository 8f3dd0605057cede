#pragma once
// The thinned point list for display: six floats a point (x, y, z, red, green, blue in 0..1).
// Point i is offered in file order; the list keeps exactly the points whose index is a
// multiple of the current stride, and whenever it reaches the budget it keeps every other
// point and doubles the stride. So it never holds more than `budget` points; a budget below 1
// keeps every point.

#include <QList>

#include <cstdint>

namespace scene {

class PointPreview {
public:
    PointPreview(QList<float>& out, int budget) : out_(out), budget_(budget) {}

    bool wants(std::uint64_t index) const { return (index & (stride_ - 1)) == 0; }

    // Call only for an index that wants() accepts.
    void add(float x, float y, float z, float r, float g, float b)
    {
        const qsizetype at = out_.size();
        out_.resize(at + 6);
        float* p = out_.data() + at;
        p[0] = x;
        p[1] = y;
        p[2] = z;
        p[3] = r;
        p[4] = g;
        p[5] = b;
        if (budget_ >= 1 && out_.size() / 6 >= budget_)
            halve();
    }

    void offer(std::uint64_t index, float x, float y, float z, float r, float g, float b)
    {
        if (wants(index))
            add(x, y, z, r, g, b);
    }

    std::uint64_t stride() const { return stride_; }

private:
    // In place: the kept points move forward, so the list never needs a second allocation.
    void halve()
    {
        float* d = out_.data();
        const qsizetype points = out_.size() / 6;
        qsizetype kept = 0;
        for (qsizetype i = 0; i < points; i += 2, ++kept) {
            for (int k = 0; k < 6; ++k)
                d[kept * 6 + k] = d[i * 6 + k];
        }
        out_.resize(kept * 6);
        stride_ *= 2;
    }

    QList<float>& out_;
    int budget_;
    std::uint64_t stride_ = 1;
};

} // namespace scene
