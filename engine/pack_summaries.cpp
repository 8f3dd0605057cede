/*
 * Turns the packed JSON text into readable lines and passes them on as events. Each line builder
 * parses the text itself, walks its section with visitEntries and reads fields through helpers
 * that throw on a wrong type; the builder's own catch then ends the walk and returns what it
 * holds. Camera lines are added during the walk, so cameras before a bad one keep theirs. The GNSS
 * line is formed only after the walk, so one unreadable image leaves that summary empty.
 */
#include "pack_summaries.h"

#include "event_writer.h"
#include "json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace engine {

namespace {

using nlohmann::json;

constexpr std::size_t kCameraLineBytes = 256; // 255 bytes and the terminator
constexpr std::size_t kGnssLineBytes = 512;

const char* const kNoFocalWarning =
    "Warning: no focal information found for this camera; aerotriangulation accuracy may degrade";
const char* const kDefaultPriorWarning =
    "Warning: no GNSS accuracy information in images; using default prior (2/2/10 m). Absolute accuracy is "
    "meter-level unless control points are used";

[[noreturn]] void unreadable(const char* what)
{
    throw std::runtime_error(what);
}

// Returns the reference it was given, so calls chain without copying; the result lives only as
// long as the parsed root.
const json& requireObject(const json& v)
{
    if (!v.is_object())
        unreadable("not an object");
    return v;
}

// Any JSON number (a fraction truncated, out-of-range values saturated) or boolean; absent
// gives the default, any other type ends the summary.
template <typename Int>
Int integerValue(const json& object, const char* key, Int fallback)
{
    // The object check matters because find on an array or string also returns end(), and the
    // fallback would then hide malformed data.
    const auto it = requireObject(object).find(key);
    if (it == object.end())
        return fallback;
    const json& v = *it;
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (!v.is_number())
        unreadable("not a number");
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    const double hi = static_cast<double>(std::numeric_limits<Int>::max());
    // is_number_integer is true for unsigned values too, hence the second test:
    // 18446744073709551615 read as int64 would become -1 and saturate at the wrong end. With an
    // unsigned Int, -5 gives 0.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<std::int64_t>();
        return n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ? std::numeric_limits<Int>::min()
             : n > static_cast<std::int64_t>(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                                : static_cast<Int>(n);
    }
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                                : static_cast<Int>(n);
    }
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. For int, 2147483647.9 truncates to the maximum and 3e9 saturates to it.
    const double d = std::trunc(v.get<double>());
    return d <= lo ? std::numeric_limits<Int>::min() : d >= hi ? std::numeric_limits<Int>::max() : static_cast<Int>(d);
}

// Only a missing key yields the fallback; a key present with null or a number throws.
std::string stringValue(const json& object, const char* key, const char* fallback)
{
    const auto it = requireObject(object).find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_string())
        unreadable("not a string");
    return it->get<std::string>();
}

// Stricter than integerValue: a boolean is refused here.
double numberValue(const json& v)
{
    if (!v.is_number())
        unreadable("not a number");
    return v.get<double>();
}

// An array element by element, an object member by member in key order, any other non-null
// value once as itself, null not at all.
template <typename Fn>
void visitEntries(const json& value, Fn&& fn)
{
    if (value.is_array() || value.is_object()) {
        for (const json& entry : value)
            fn(entry);
    } else if (!value.is_null()) {
        fn(value);
    }
}

void emitMessages(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        emitEvent(json{{"event", "message"}, {"text", line}});
}

} // namespace

const char* focalLabel(int focalSource)
{
    switch (focalSource) {
    case 1:
        return "XMP calibration";
    case 2:
        return "built-in camera preset";
    case 3:
        return "sensor database";
    case 4:
        return "EXIF 35mm equivalent";
    case 5:
        return "default estimate (no focal info in XMP/EXIF)";
    default:
        return "unknown";
    }
}

// Places only the middle element instead of sorting fully: for 4, 1, 3, 2 the index is 4/2 = 2,
// giving 3. An empty list would dereference end().
double upperMedian(std::vector<double>& values)
{
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

std::vector<std::string> cameraFocalLines(std::string_view packedText)
{
    std::vector<std::string> lines;
    try {
        const json root = parseJson(packedText);
        // The key must be checked first: operator[] on a const json is undefined for a missing
        // key.
        if (!root.is_object() || !root.contains("camera_meta_data"))
            return lines;
        visitEntries(root["camera_meta_data"], [&lines](const json& entry) {
            // All fields are read before the line is formatted, so a bad field leaves neither line
            // nor warning for this camera, and later cameras are not visited.
            const json& m = requireObject(entry).at("meta_data");
            const std::string exifId = stringValue(m, "exif_id", "");
            const int source = integerValue<int>(m, "focal_source", 0);
            const json& parameters = requireObject(m).at("parameters");
            if (!parameters.is_array() || parameters.empty())
                unreadable("no parameters");
            const double focal = numberValue(parameters[0]);
            const unsigned height = integerValue<unsigned>(m, "height", 0u);
            const unsigned width = integerValue<unsigned>(m, "width", 0u);
            const std::string name = stringValue(m, "camera_name", "?");

            char line[kCameraLineBytes];
            // A long camera name or model is cut at the buffer's end, which can drop the source
            // label; the warning below tests the number, so it is unaffected.
            std::snprintf(line, sizeof line, "Camera %s (%s, %ux%u): initial focal %.1f px, source: %s", name.c_str(),
                          exifId.empty() ? "unknown model" : exifId.c_str(), width, height, focal, focalLabel(source));
            lines.emplace_back(line);
            if (source == 5)
                lines.emplace_back(kNoFocalWarning);
        });
    } catch (const std::exception&) {
        // The lines made before the unreadable camera stay.
    }
    return lines;
}

std::vector<std::string> gnssAccuracyLines(std::string_view packedText)
{
    std::vector<std::string> lines;
    try {
        const json root = parseJson(packedText);
        if (!root.is_object() || !root.contains("image_meta_data"))
            return lines;
        int fixed = 0, floatCount = 0, single = 0, noRtk = 0, noPosition = 0;
        int measured = 0, vendor = 0, rtkFlag = 0, defaultCount = 0, posFile = 0;
        std::vector<double> east, north, up;
        visitEntries(root["image_meta_data"], [&](const json& entry) {
            // An entry without "meta_data" enters no count at all, whereas one whose "meta_data"
            // lacks "pos" counts as having no position.
            if (!entry.is_object() || !entry.contains("meta_data"))
                return;
            const json& m = entry["meta_data"];
            if (!m.is_object() || !m.contains("pos")) {
                ++noPosition;
                return;
            }
            // Reached only for images with a "pos" key, whose value is not examined. A missing
            // flag reads as -1 and lands in the no-RTK count, so these four counts add up to the
            // images with a position.
            switch (integerValue<int>(m, "rtk_flag", -1)) {
            case 50:
                ++fixed;
                break;
            case 34:
                ++floatCount;
                break;
            case 16:
                ++single;
                break;
            default:
                ++noRtk;
                break;
            }
            // Zero, a missing key or an unlisted source is not tallied, so the source counts may
            // add up to less than the fix counts.
            switch (integerValue<int>(m, "pos_sigma_source", 0)) {
            case 1:
                ++measured;
                break;
            case 2:
                ++vendor;
                break;
            case 3:
                ++rtkFlag;
                break;
            case 4:
                ++defaultCount;
                break;
            case 5:
                ++posFile;
                break;
            default:
                break;
            }
            const auto sigma = m.find("pos_sigma");
            // A sigma of another shape is skipped without ending the summary, though the image
            // stays in the counts above. A non-number inside a three-element array does end it.
            if (sigma != m.end() && sigma->is_array() && sigma->size() == 3) {
                const double e = numberValue((*sigma)[0]);
                const double n = numberValue((*sigma)[1]);
                const double u = numberValue((*sigma)[2]);
                east.push_back(e);
                north.push_back(n);
                up.push_back(u);
            }
        });
        // The three lists grow together, so this one test guards all three upperMedian calls below
        // against an empty list.
        if (east.empty()) {
            if (noPosition > 0)
                lines.push_back("GNSS: no image position found (" + std::to_string(noPosition) + " images)");
            return lines;
        }
        char line[kGnssLineBytes];
        // The size limit is needed because %.3f prints every integer digit: a sigma of 1e300 alone
        // takes over 300 characters.
        std::snprintf(line, sizeof line,
                      "GNSS: fixed %d / float %d / single %d / no-RTK %d (no position %d); prior sigma median E/N/U = "
                      "%.3f / %.3f / %.3f m; sigma source: measured %d, vendor %d, rtk-flag %d, default %d, pos-file %d",
                      fixed, floatCount, single, noRtk, noPosition, upperMedian(east), upperMedian(north),
                      upperMedian(up), measured, vendor, rtkFlag, defaultCount, posFile);
        lines.emplace_back(line);
        // A single fixed, float, single or pos-file image suppresses the warning, however many
        // images use the default. Measured and vendor counts are not consulted.
        if (defaultCount > 0 && fixed == 0 && floatCount == 0 && single == 0 && posFile == 0)
            lines.emplace_back(kDefaultPriorWarning);
    } catch (const std::exception&) {
        // A summary that cannot be read says nothing more.
    }
    return lines;
}

void reportCameraFocals(std::string_view packedText)
{
    emitMessages(cameraFocalLines(packedText));
}

void reportGnssAccuracy(std::string_view packedText)
{
    emitMessages(gnssAccuracyLines(packedText));
}

} // namespace engine
