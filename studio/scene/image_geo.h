#pragma once
// A photograph's position with its GPS altitude and its height above the take-off point.
// `valid` says latitude and longitude were found; each height is NaN when it was not.

#include <limits>

namespace scene {

struct ImageGeo {
    double lat = 0.0; // degrees, south negative
    double lon = 0.0; // degrees, west negative
    double alt = std::numeric_limits<double>::quiet_NaN();    // metres, below sea level negative
    double relAlt = std::numeric_limits<double>::quiet_NaN(); // XMP "RelativeAltitude", metres
    bool valid = false;
};

} // namespace scene
