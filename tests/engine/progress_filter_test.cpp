// Progress de-duplication: one line per step and thousandth of the total.
#include <progress_filter.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// The last field is the answer expected from accept for this report.
struct Report {
    int step;
    float total;
    bool written;
};

struct FilterCase {
    const char* name;
    std::vector<Report> reports;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressDeduplication : public ::testing::TestWithParam<FilterCase> {};

// One filter lives through a whole case, so each expectation depends on the reports before it and
// their order matters.
TEST_P(ProgressDeduplication, WritesOnlyNewStepsOrThousandths)
{
    engine::ProgressFilter filter;
    int i = 0;
    for (const Report& r : GetParam().reports) {
        EXPECT_EQ(filter.accept(r.step, r.total), r.written) << "report " << i;
        ++i;
    }
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressDeduplication,
    ::testing::Values(
        // (1, 0.0, 0.5), (1, 0.7, 0.5): one line; a new step writes; a total within the same
        // thousandth does not, the next thousandth does.
        FilterCase{"StepAndThousandths", {{1, 0.5f, true}, {1, 0.5f, false}, {2, 0.5f, true}, {2, 0.5004f, false},
                                          {2, 0.501f, true}}},
        FilterCase{"FirstReportMatchingTheStartIsSilent", {{-1, -0.001f, false}, {-1, -0.0015f, false}, {0, 0.0f, true}}},
        FilterCase{"GoingBackIsANewLine", {{1, 0.5f, true}, {1, 0.4f, true}, {1, 0.5f, true}}},
        FilterCase{"NonFiniteTotalsAreOrdinaryValues",
                   {{1, kNan, true}, {1, kNan, false}, {1, kInf, true}, {1, 3e9f, false}, {1, -kInf, true},
                    {1, 0.25f, true}}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The product is formed in float and cut toward zero. 0.502f lies just below 0.502 and gives 501.
// 2147483.0f times 1000 rounds to the nearest float, 2147483008, still within int; 2147484.0f goes
// past INT_MAX and is held there.
TEST(ProgressMilli, TruncatesInSinglePrecisionAndSaturates)
{
    struct Case {
        float total;
        int milli;
    };
    const Case cases[] = {
        {0.502f, 501},          {0.5f, 500},        {1.0f, 1000},      {-0.0019f, -1},
        {2147484.0f, INT_MAX}, {1e30f, INT_MAX},   {-1e30f, INT_MIN}, {kInf, INT_MAX},
        {-kInf, INT_MIN},       {kNan, INT_MIN},    {2147483.0f, 2147483008},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::progressMilli(c.total), c.milli) << c.total;
}

} // namespace
