/*
 * Thins repeated (step, total) reports by comparing each with the last accepted pair, under a
 * mutex so that concurrent callers see a consistent pair.
 */
#include "progress_filter.h"

#include <climits>
#include <cmath>

namespace engine {

int progressMilli(float total)
{
    // Formed in single precision on purpose: 0.502 gives 501.99997, so 501 thousandths.
    const float scaled = total * 1000.0f;
    if (std::isnan(scaled))
        return INT_MIN;
    // INT_MAX has no exact float, so the test uses 2^31, the first value past the range.
    if (scaled >= 2147483648.0f)
        return INT_MAX;
    if (scaled <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(scaled);
}

bool ProgressFilter::accept(int step, float total)
{
    const int milli = progressMilli(total);
    std::lock_guard<std::mutex> lock(mutex_);
    if (milli == lastMilli_ && step == lastStep_)
        return false;
    lastMilli_ = milli;
    lastStep_ = step;
    return true;
}

} // namespace engine
