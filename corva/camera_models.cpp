#include "camera_models.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace corva {
namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct SensorRow {
    const char* model; // lower case, compared with the EXIF model
    double widthMm;
};

// The survey cameras we know; the widths are the sensor's active width.
constexpr SensorRow kSensors[] = {
    {"ts-20", 13.2},  {"ts-20s", 13.2},  {"ts-20r", 13.2},  {"ts-20c", 13.2},  {"ts-10", 6.17},
    {"ts-10x", 6.17}, {"ts-12", 6.17},   {"ts-8", 6.3},     {"ts-16", 6.4},    {"ts-45f", 35.9},
    {"ts-17", 17.3},  {"ts-61f", 35.7},  {"ts-24a", 23.5},  {"ts-42f", 35.9},
};

struct PresetRow {
    const char* model;
    int width;       // the preset holds for this image width
    double focalPx;
};

// Models whose focal length at full resolution is known well enough to start from.
constexpr PresetRow kPresets[] = {
    {"ts-52", 5280, 3666.0},
    {"ts-60", 6016, 5128.0},
};

} // namespace

double sensorWidthMm(const std::string& make, const std::string& model)
{
    const std::string m = lower(model);
    for (const SensorRow& row : kSensors)
        if (m == row.model)
            return row.widthMm;
    return 0;
}

FocalEstimate estimateFocal(const PhotoMetadata& md)
{
    const int longSide = std::max(md.width, md.height);
    if (md.calibratedFocalPx && *md.calibratedFocalPx > 0)
        return {*md.calibratedFocalPx, kFocalXmpCalibration};
    const std::string m = lower(md.model);
    for (const PresetRow& row : kPresets)
        if (m == row.model && md.width > 0)
            return {row.focalPx * md.width / row.width, kFocalBuiltInPreset};
    if (md.focalMm > 0 && md.width > 0) {
        const double sensor = sensorWidthMm(md.make, md.model);
        if (sensor > 0)
            return {md.focalMm * md.width / sensor, kFocalSensorDatabase};
        if (md.focalPlaneXResPerMm > 0)
            return {md.focalMm * md.focalPlaneXResPerMm, kFocalSensorDatabase};
    }
    if (md.focal35mm > 0 && longSide > 0)
        return {md.focal35mm * longSide / 36.0, kFocalExif35mm};
    return {1.2 * longSide, kFocalDefaultEstimate};
}

} // namespace corva
