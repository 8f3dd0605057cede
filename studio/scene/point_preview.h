#pragma once
// The thinned point list for display: six floats a point (x, y, z, red, green, blue in 0..1).
// Point i is offered in file order; the list keeps exactly the points whose index is a
// multiple of the current stride, and whenever it reaches the budget it keeps every other
// point and doubles the stride. So it never holds more than `budget` points; a budget below 1
// keeps every point. The list takes its final length when the preview is finished or
// destroyed.

#include <QList>

#include <cstdint>

namespace scene {

class PointPreview {
public:
    PointPreview(QList<float>& out, int budget) : out_(out), budget_(budget), used_(out.size()) {}
    ~PointPreview() { finish(); }
    PointPreview(const PointPreview&) = delete;
    PointPreview& operator=(const PointPreview&) = delete;

    bool wants(std::uint64_t index) const { return (index & (stride_ - 1)) == 0; }

    // Call only for an index that wants() accepts.
    void add(float x, float y, float z, float r, float g, float b)
    {
        if (used_ + 6 > out_.size())
            grow();
        float* p = data_ + used_;
        p[0] = x;
        p[1] = y;
        p[2] = z;
        p[3] = r;
        p[4] = g;
        p[5] = b;
        used_ += 6;
        if (budget_ >= 1 && used_ / 6 >= budget_)
            halve();
    }

    void offer(std::uint64_t index, float x, float y, float z, float r, float g, float b)
    {
        if (wants(index))
            add(x, y, z, r, g, b);
    }

    std::uint64_t stride() const { return stride_; }

    void finish()
    {
        out_.resize(used_);
        // A preview that stayed well short of a budget taken whole gives the rest back.
        if (used_ <= out_.capacity() / 4)
            out_.squeeze();
        data_ = out_.data();
    }

private:
    static constexpr qsizetype kFirstFloats = 6 * 4096;

    // The list's length runs ahead of the points written, in doubling steps; once a step
    // would reach an eighth of the budget the list takes the whole budget at once. Each step
    // allocates exactly what it asks for, so the list never exceeds the budget and a step
    // briefly holds at most an eighth more than that.
    void grow()
    {
        qsizetype next = qMax<qsizetype>(out_.size() * 2, kFirstFloats);
        if (budget_ >= 1) {
            const qsizetype full = qsizetype(budget_) * 6;
            if (next >= full / 8)
                next = full;
        }
        next = qMax(next, used_ + 6);
        out_.reserve(next);
        out_.resize(next);
        data_ = out_.data();
    }

    // In place: the kept points move forward, so no second list is ever needed.
    void halve()
    {
        const qsizetype points = used_ / 6;
        qsizetype kept = 0;
        for (qsizetype i = 0; i < points; i += 2, ++kept) {
            for (int k = 0; k < 6; ++k)
                data_[kept * 6 + k] = data_[i * 6 + k];
        }
        used_ = kept * 6;
        stride_ *= 2;
    }

    QList<float>& out_;
    int budget_;
    qsizetype used_;
    float* data_ = out_.data();
    std::uint64_t stride_ = 1;
};

} // namespace scene
