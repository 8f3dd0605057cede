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

// Common survey cameras; the widths are the sensor's active width.
constexpr SensorRow kSensors[] = {
    {"fc6310", 13.2},    {"fc6310s", 13.2},  {"fc6310r", 13.2}, {"l1d-20c", 13.2},
    {"fc330", 6.17},     {"fc300x", 6.17},   {"fc220", 6.17},   {"fc7303", 6.3},
    {"fc3170", 6.4},     {"zenmusep1", 35.9}, {"m3e", 17.3},    {"ilce-7rm4", 35.7},
    {"ilce-6000", 23.5}, {"dsc-rx1rm2", 35.9},
};

struct PresetRow {
    const char* model;
    int width;       // the preset holds for this image width
    double focalPx;
};

// Models whose focal length at full resolution is known well enough to start from.
constexpr PresetRow kPresets[] = {
    {"fc6520", 5280, 3666.0},
    {"fc6540", 6016, 5128.0},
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
