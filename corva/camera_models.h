#pragma once
// The initial focal length of a camera, in pixels, and where it came from.

#include "photo_metadata.h"

namespace corva {

enum FocalSource {
    kFocalXmpCalibration = 1,
    kFocalBuiltInPreset = 2,
    kFocalSensorDatabase = 3,
    kFocalExif35mm = 4,
    kFocalDefaultEstimate = 5,
};

struct FocalEstimate {
    double focalPx = 0;
    int source = kFocalDefaultEstimate;
};

// In order of trust: the vendor's XMP calibration, a built-in preset of the model, the EXIF
// focal length in millimetres over the sensor width (from the sensor table or the EXIF focal
// plane resolution), the 35 mm equivalent, and last 1.2 x the larger image side.
FocalEstimate estimateFocal(const PhotoMetadata& md);

// Sensor width in millimetres of a known model, 0 when unknown.
double sensorWidthMm(const std::string& make, const std::string& model);

} // namespace corva
