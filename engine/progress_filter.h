#pragma once
// De-duplication of the library's progress reports: a report becomes a "progress" line only
// when its step or its total, counted in thousandths, differs from the last line written.

#include <mutex>

namespace engine {

// total × 1000 in single precision, truncated toward zero. NaN, infinities and values
// beyond the int range saturate to INT_MIN / INT_MAX instead of an undefined conversion.
int progressMilli(float total);

class ProgressFilter {
public:
    // True when (step, total) is to be written; it is then remembered as the last line.
    bool accept(int step, float total);

private:
    std::mutex mutex_;
    int lastStep_ = -1;
    int lastMilli_ = -1;
};

} // namespace engine
