#pragma once
// The fills of the 3D view's GPU buffers, cut into slices of bounded size and handed out in
// order, buffer by buffer, so that a frame sends what its time allows and the next frame goes
// on where it stopped. No GL here: the view sends each slice with glBufferSubData.

#include <QtGlobal>

#include <optional>
#include <vector>

namespace scene3d {

struct UploadSlice {
    int job = -1;      // as add() numbered it
    qint64 offset = 0; // bytes into the job's buffer
    qint64 bytes = 0;
};

class UploadSchedule
{
public:
    // 4 MiB: one slice of the view's own data stays a few milliseconds even on a software renderer.
    static constexpr qint64 kDefaultSliceBytes = 4 << 20;

    explicit UploadSchedule(qint64 sliceBytes = kDefaultSliceBytes);

    // A fill of `bytes` (0 or more); returns its job number, counting from 0 since clear().
    int add(qint64 bytes);
    void clear();

    // The next slice, or none when every job is sent. Slices are a multiple of 4 bytes long
    // (whole floats) except where a job ends.
    std::optional<UploadSlice> next();
    bool done() const;
    bool jobDone(int job) const;
    qint64 totalBytes() const { return m_total; }
    qint64 sentBytes() const { return m_sent; }
    qint64 sliceBytes() const { return m_sliceBytes; }

    // Within one frame: the first slice always goes, further ones while the frame's upload time
    // is below its budget.
    static bool sendAnother(int slicesSentThisFrame, double elapsedMs, double budgetMs);

private:
    qint64 m_sliceBytes;
    std::vector<qint64> m_jobs;
    std::size_t m_current = 0;
    qint64 m_offset = 0;
    qint64 m_total = 0;
    qint64 m_sent = 0;
};

} // namespace scene3d
