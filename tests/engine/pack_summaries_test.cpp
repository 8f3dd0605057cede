// The pack summaries as pure functions of the library's packed text.
#include <pack_summaries.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Expected right after the line of a camera with focal source 5, the default estimate; the other
// sources in the table bring no warning.
const std::string kNoFocalWarning =
    "Warning: no focal information found for this camera; aerotriangulation accuracy may degrade";
// Expected as a second line when the photographs carry the default prior and none is fixed: two
// photographs with source 4 bring it, and RTK flag 50 on one of them takes it away.
const std::string kDefaultPriorWarning =
    "Warning: no GNSS accuracy information in images; using default prior (2/2/10 m). Absolute accuracy is "
    "meter-level unless control points are used";

// Puts the metadata one level down, under "meta_data", because an entry without that key ends the
// camera summary.
json camera(json metaData)
{
    return json{{"id", 1}, {"meta_data", std::move(metaData)}};
}

// One row for both summary tables; an empty list of lines means no output at all. The name becomes
// part of the test's name, so it must be unique within its table and hold only letters, digits or
// underscores.
struct SummaryCase {
    const char* name;
    std::string text;
    Lines lines;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be shown as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.name;
}

// The functions under test take text, so the entries are serialized here. A braced list of cameras
// arrives as a JSON array; the case that needs an object builds its text itself.
std::string cameras(json entries)
{
    return json{{"camera_meta_data", std::move(entries)}}.dump();
}

class CameraFocalSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(CameraFocalSummary, GivesTheLines)
{
    EXPECT_EQ(engine::cameraFocalLines(GetParam().text), GetParam().lines);
}

const json kTs20 = {{"camera_name", "TS-20"}, {"exif_id", "Tessaly TS-20"}, {"width", 5472},
                   {"height", 3648},          {"parameters", {3685.12, 3685.12, 2736, 1824}}, {"focal_source", 1}};

// Sources 1 to 5 have labels; another value, or none, reads "unknown". Focal lengths get one
// decimal, so 1.25, an exact tie, gives 1.2. Sizes are truncated and held to 32 unsigned bits:
// 12.9 gives 12, true gives 1, -5 gives 0 and 1e30 gives 4294967295. An unreadable entry ends the
// list but keeps the lines before it, so a good camera after it is lost. nlohmann::json sorts
// object keys, hence "a" before "b".
INSTANTIATE_TEST_SUITE_P(
    Table, CameraFocalSummary,
    ::testing::Values(
        SummaryCase{"OneCameraPerLine",
                    cameras({camera(kTs20), camera({{"camera_name", "B"}, {"exif_id", "X"}, {"width", 10},
                                                   {"height", 20}, {"parameters", {1.25}}, {"focal_source", 4}})}),
                    {"Camera TS-20 (Tessaly TS-20, 5472x3648): initial focal 3685.1 px, source: XMP calibration",
                     "Camera B (X, 10x20): initial focal 1.2 px, source: EXIF 35mm equivalent"}},
        SummaryCase{"DefaultEstimateWithoutModelWarns",
                    cameras({camera({{"width", 4000}, {"height", 3000}, {"parameters", {4800.0}}, {"focal_source", 5}})}),
                    {"Camera ? (unknown model, 4000x3000): initial focal 4800.0 px, source: default estimate (no focal "
                     "info in XMP/EXIF)",
                     kNoFocalWarning}},
        SummaryCase{"SourceLabels",
                    cameras({camera({{"parameters", {1}}, {"focal_source", 2}}),
                             camera({{"parameters", {1}}, {"focal_source", 3}}),
                             camera({{"parameters", {1}}, {"focal_source", 9}}), camera({{"parameters", {1}}})}),
                    {"Camera ? (unknown model, 0x0): initial focal 1.0 px, source: built-in camera preset",
                     "Camera ? (unknown model, 0x0): initial focal 1.0 px, source: sensor database",
                     "Camera ? (unknown model, 0x0): initial focal 1.0 px, source: unknown",
                     "Camera ? (unknown model, 0x0): initial focal 1.0 px, source: unknown"}},
        SummaryCase{"ObjectOfObjectsInKeyOrder",
                    json{{"camera_meta_data",
                          {{"b", camera({{"camera_name", "second"}, {"parameters", {2}}})},
                           {"a", camera({{"camera_name", "first"}, {"parameters", {1}}})}}}}
                        .dump(),
                    {"Camera first (unknown model, 0x0): initial focal 1.0 px, source: unknown",
                     "Camera second (unknown model, 0x0): initial focal 2.0 px, source: unknown"}},
        SummaryCase{"FractionsTruncatedAndBooleansCount",
                    cameras({camera({{"width", 12.9}, {"height", true}, {"parameters", {7}}, {"focal_source", 5.7}})}),
                    {"Camera ? (unknown model, 12x1): initial focal 7.0 px, source: default estimate (no focal info in "
                     "XMP/EXIF)",
                     kNoFocalWarning}},
        SummaryCase{"EmptyParametersStopAtThatCamera",
                    cameras({camera(kTs20), camera({{"parameters", json::array()}}), camera(kTs20)}),
                    {"Camera TS-20 (Tessaly TS-20, 5472x3648): initial focal 3685.1 px, source: XMP calibration"}},
        SummaryCase{"StringWhereANumberIsAskedStops",
                    cameras({camera(kTs20), camera({{"parameters", {1}}, {"width", "wide"}})}),
                    {"Camera TS-20 (Tessaly TS-20, 5472x3648): initial focal 3685.1 px, source: XMP calibration"}},
        SummaryCase{"NumberWhereAStringIsAskedStops", cameras({camera({{"parameters", {1}}, {"camera_name", 3}})}), {}},
        SummaryCase{"EntryWithoutMetaDataStops", cameras({json{{"id", 1}}, camera(kTs20)}), {}},
        SummaryCase{"HugeNumbersSaturate",
                    cameras({camera({{"width", -5}, {"height", 1e30}, {"parameters", {1}}, {"focal_source", -1e30}})}),
                    {"Camera ? (unknown model, 0x4294967295): initial focal 1.0 px, source: unknown"}},
        SummaryCase{"NullCamerasNothing", R"({"camera_meta_data":null})", {}},
        SummaryCase{"NoCameraKeyNothing", R"({"image_meta_data":[]})", {}},
        SummaryCase{"NotJsonNothing", "not json", {}},
        SummaryCase{"DeepNestingNothing", std::string(100000, '['), {}}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// "Camera " takes 7 bytes, so 248 of the 400 letters fit into 255, and the rest of the line, size
// and focal length included, is dropped.
TEST(CameraFocalSummaryLine, IsCutTo255Bytes)
{
    const auto lines =
        engine::cameraFocalLines(cameras({camera({{"camera_name", std::string(400, 'n')}, {"parameters", {1}}})}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Camera " + std::string(248, 'n'));
}

json photo(json metaData)
{
    return json{{"id", "p"}, {"path", "/p.jpg"}, {"meta_data", std::move(metaData)}};
}

// Builds metadata with a position. A null sigma leaves the key out altogether, which gives a
// photograph with a position but no accuracy.
json located(int rtk, int source, json sigma)
{
    json m{{"pos", {1, 2, 3}}, {"rtk_flag", rtk}, {"pos_sigma_source", source}};
    if (!sigma.is_null())
        m["pos_sigma"] = std::move(sigma);
    return m;
}

std::string photos(json entries)
{
    return json{{"image_meta_data", std::move(entries)}}.dump();
}

// Shares SummaryCase with the camera table but needs its own suite name, so that each table runs
// against its own function.
class GnssSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(GnssSummary, GivesTheLines)
{
    EXPECT_EQ(engine::gnssAccuracyLines(GetParam().text), GetParam().lines);
}

// RTK flags 50, 34 and 16 count as fixed, float and single; 0 and 7 as no-RTK. Sigma sources 1 to
// 5 fill the counters measured, vendor, rtk-flag, default and pos-file; 9 fills none. Medians are
// taken per axis: east values 1, 2, 3, 4 give 3.000. A sigma of four values is left out, or the
// upper median of 0.02 and 1 would be 1. A wrong type drops the whole summary, not just one
// photograph.
INSTANTIATE_TEST_SUITE_P(
    Table, GnssSummary,
    ::testing::Values(
        SummaryCase{"UpperMediansOfFourPhotographs",
                    photos({photo(located(50, 1, {1, 1, 3})), photo(located(50, 1, {2, 2, 4})),
                            photo(located(34, 3, {3, 3, 5})), photo(located(16, 5, {4, 4, 6}))}),
                    {"GNSS: fixed 2 / float 1 / single 1 / no-RTK 0 (no position 0); prior sigma median E/N/U = 3.000 / "
                     "3.000 / 5.000 m; sigma source: measured 2, vendor 0, rtk-flag 1, default 0, pos-file 1"}},
        SummaryCase{"AllWithoutPositionCounted",
                    photos({photo({{"camera_id", 1}}), photo({{"camera_id", 1}}), photo("not an object")}),
                    {"GNSS: no image position found (3 images)"}},
        SummaryCase{"EntriesWithoutMetaDataCountNowhere", photos({json{{"id", 1}}, json{{"id", 2}}, 7}), {}},
        SummaryCase{"DefaultPriorWarning",
                    photos({photo(located(0, 4, {2, 2, 10})), photo(located(0, 4, {2, 2, 10}))}),
                    {"GNSS: fixed 0 / float 0 / single 0 / no-RTK 2 (no position 0); prior sigma median E/N/U = 2.000 / "
                     "2.000 / 10.000 m; sigma source: measured 0, vendor 0, rtk-flag 0, default 2, pos-file 0",
                     kDefaultPriorWarning}},
        SummaryCase{"NoSigmaAndNoneWithoutPositionSaysNothing",
                    photos({photo(located(0, 4, nullptr)), photo(located(0, 4, nullptr))}), {}},
        SummaryCase{"PositionlessCountedBesideSigmas",
                    photos({photo(located(50, 2, {0.02, 0.03, 0.05})), photo({{"camera_id", 1}}),
                            photo(located(7, 9, {1, 2, 3, 4}))}),
                    {"GNSS: fixed 1 / float 0 / single 0 / no-RTK 1 (no position 1); prior sigma median E/N/U = 0.020 / "
                     "0.030 / 0.050 m; sigma source: measured 0, vendor 1, rtk-flag 0, default 0, pos-file 0"}},
        SummaryCase{"FixedPhotographSuppressesTheWarning",
                    photos({photo(located(0, 4, {2, 2, 10})), photo(located(50, 4, {2, 2, 10}))}),
                    {"GNSS: fixed 1 / float 0 / single 0 / no-RTK 1 (no position 0); prior sigma median E/N/U = 2.000 / "
                     "2.000 / 10.000 m; sigma source: measured 0, vendor 0, rtk-flag 0, default 2, pos-file 0"}},
        SummaryCase{"NonNumberInSigmaEndsTheSummary",
                    photos({photo(located(50, 1, {1, 1, 1})), photo(located(50, 1, {1, "x", 1}))}), {}},
        SummaryCase{"StringRtkFlagEndsTheSummary", photos({photo({{"pos", 1}, {"rtk_flag", "50"}, {"pos_sigma", {1, 1, 1}}})}), {}},
        SummaryCase{"NotAnObjectNothing", "[1,2,3]", {}},
        SummaryCase{"NotJsonNothing", "{", {}}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// The result is the value at index n/2 after sorting: 1, 2, 3, 4 gives index 2 and so 3, not 2.5.
// The last case sorts to -1, -1, 0, 7, 7, 7, where index 3 holds 7.
TEST(UpperMedian, TakesTheUpperMiddleWithoutAveraging)
{
    struct Case {
        std::vector<double> values;
        double median;
    };
    const Case cases[] = {{{5}, 5}, {{2, 1}, 2}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 3}, {{-1, -1, 7, 7, 7, 0}, 7}};
    // The loop takes a copy, so the call gets a vector that may be reordered without touching the
    // const table.
    for (Case c : cases)
        EXPECT_EQ(engine::upperMedian(c.values), c.median);
}

// Both summaries read the same text. The camera with empty parameters ends its own summary without
// lines, and that failure must not cost the photograph its line.
TEST(PackSummaries, OneUnreadableSummaryLeavesTheOtherAlone)
{
    const std::string text =
        json{{"camera_meta_data", {camera({{"parameters", json::array()}})}},
             {"image_meta_data", {photo(located(50, 1, {1, 2, 3}))}}}
            .dump();
    EXPECT_TRUE(engine::cameraFocalLines(text).empty());
    EXPECT_EQ(engine::gnssAccuracyLines(text).size(), 1u);
}

} // namespace
