// How the 3D view's buffer fills are cut into slices: bounded, whole floats, job after job, and
// how many go in one frame.
#include "scene/views/upload_schedule.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using scene3d::UploadSchedule;
using scene3d::UploadSlice;

namespace {

// Takes slices until next() returns an empty optional, which is how the schedule says that nothing
// is left.
std::vector<UploadSlice> drain(UploadSchedule& s)
{
    std::vector<UploadSlice> out;
    while (auto slice = s.next())
        out.push_back(*slice);
    return out;
}

TEST(UploadSchedule, JobsAreCutIntoBoundedSlicesInOrder)
{
    struct Case {
        const char* name;
        // The upper bound in bytes. A bound that is not a multiple of 4 is rounded down to whole
        // floats: 42 becomes 40, so 96 bytes go out as 40, 40 and 16.
        qint64 slice;
        // An empty job still takes a number. With sizes 0, 24, 0 the single slice belongs to job
        // 1, so callers can keep using the numbers add() returned.
        std::vector<qint64> jobs;
        std::vector<std::array<qint64, 3>> expected; // job, offset, bytes
    } cases[] = {
        {"one job in one slice", 100, {96}, {{0, 0, 96}}},
        {"a job of exactly two slices", 48, {96}, {{0, 0, 48}, {0, 48, 48}}},
        {"a remainder ends the job", 40, {96}, {{0, 0, 40}, {0, 40, 40}, {0, 80, 16}}},
        {"slices are whole floats", 42, {96}, {{0, 0, 40}, {0, 40, 40}, {0, 80, 16}}},
        {"empty jobs send nothing", 64, {0, 24, 0}, {{1, 0, 24}}},
        {"job after job", 64, {100, 24}, {{0, 0, 64}, {0, 64, 36}, {1, 0, 24}}},
    };
    for (const Case& c : cases) {
        UploadSchedule s(c.slice);
        qint64 total = 0;
        for (qint64 j : c.jobs) {
            s.add(j);
            total += j;
        }
        EXPECT_EQ(s.totalBytes(), total) << c.name;
        const std::vector<UploadSlice> got = drain(s);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].job, c.expected[i][0]) << c.name << " slice " << i;
            // Offsets count from the start of the job, not of the whole schedule. A slice never
            // spans two jobs, which is why 100 and 24 at a bound of 64 give 64, 36 and 24.
            EXPECT_EQ(got[i].offset, c.expected[i][1]) << c.name << " slice " << i;
            EXPECT_EQ(got[i].bytes, c.expected[i][2]) << c.name << " slice " << i;
        }
        EXPECT_TRUE(s.done()) << c.name;
        EXPECT_EQ(s.sentBytes(), total) << c.name;
    }
}

TEST(UploadSchedule, AJobIsDoneOnceItsLastSliceIsOut)
{
    // Three slices come out: 64 and 36 for the first job, then 10 for the second. The first job is
    // therefore done after the second call and the other after the third.
    UploadSchedule s(64);
    const int first = s.add(100);
    const int second = s.add(10);
    EXPECT_FALSE(s.jobDone(first));
    s.next();
    EXPECT_FALSE(s.jobDone(first));
    s.next();
    EXPECT_TRUE(s.jobDone(first));
    EXPECT_FALSE(s.jobDone(second));
    s.next();
    EXPECT_TRUE(s.jobDone(second));
    // A number that was never handed out is reported as not done.
    EXPECT_FALSE(s.jobDone(7));
    s.clear();
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.add(8), 0) << "numbers start again after clear";
}

TEST(UploadSchedule, AFrameSendsItsFirstSliceAndMoreOnlyWithinItsTime)
{
    struct Case {
        // The first slice ignores the clock. After it, another goes while elapsed is strictly
        // below budget: 14.9 of 15 passes, 15 of 15 does not.
        int sent;
        double elapsed;
        double budget;
        bool another;
    } cases[] = {
        {0, 0, 15, true},
        {0, 40, 15, true},  // a slow first slice still goes: every frame makes progress
        {1, 5, 15, true},
        {3, 14.9, 15, true},
        {3, 15, 15, false},
        {1, 0, 0, false},   // a budget of 0: one slice a frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadSchedule::sendAnother(c.sent, c.elapsed, c.budget), c.another)
            << c.sent << " sent, " << c.elapsed << " of " << c.budget << " ms";
}

} // namespace
