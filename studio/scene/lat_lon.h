#pragma once
// A WGS-84 position in degrees. When `valid` is false no position is known and both angles are 0.

namespace scene {

struct LatLon {
    double lat = 0.0; // south negative
    double lon = 0.0; // west negative
    bool valid = false;
};

} // namespace scene
