/*
 * Hands out queued buffer fills as consecutive slices. next() moves a cursor of job and offset
 * forward, and the done checks compare that cursor and the sent bytes with what add() queued, so a
 * slice counts as sent once handed out.
 */
#include "scene/views/upload_schedule.h"

#include <algorithm>

namespace scene3d {

// Rounded down to whole floats: 10 becomes 8, and anything below 4 becomes 4, so next() always
// moves on.
UploadSchedule::UploadSchedule(qint64 sliceBytes) : m_sliceBytes(std::max<qint64>(4, sliceBytes / 4 * 4)) {}

int UploadSchedule::add(qint64 bytes)
{
    m_jobs.push_back(std::max<qint64>(0, bytes));
    m_total += m_jobs.back();
    return int(m_jobs.size() - 1);
}

void UploadSchedule::clear()
{
    m_jobs.clear();
    m_current = 0;
    m_offset = 0;
    m_total = 0;
    m_sent = 0;
}

std::optional<UploadSlice> UploadSchedule::next()
{
    // Also steps over empty jobs, which get no slice.
    while (m_current < m_jobs.size() && m_offset >= m_jobs[m_current]) {
        ++m_current;
        m_offset = 0;
    }
    if (m_current >= m_jobs.size())
        return std::nullopt;
    UploadSlice slice;
    slice.job = int(m_current);
    slice.offset = m_offset;
    slice.bytes = std::min(m_sliceBytes, m_jobs[m_current] - m_offset);
    m_offset += slice.bytes;
    m_sent += slice.bytes;
    return slice;
}

bool UploadSchedule::done() const
{
    return m_sent >= m_total;
}

bool UploadSchedule::jobDone(int job) const
{
    if (job < 0 || std::size_t(job) >= m_jobs.size())
        return false;
    // Covers empty jobs at the end, which the cursor has not passed yet.
    if (done())
        return true;
    return std::size_t(job) < m_current || (std::size_t(job) == m_current && m_offset >= m_jobs[m_current]);
}

bool UploadSchedule::sendAnother(int slicesSentThisFrame, double elapsedMs, double budgetMs)
{
    return slicesSentThisFrame == 0 || elapsedMs < budgetMs;
}

} // namespace scene3d
