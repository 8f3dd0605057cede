#pragma once
// A WGS-84 position in degrees with a flag that says whether it is known. Shared by the
// photograph readers, the map view and the geodesy arithmetic.

namespace scene {

struct LatLon {
    double lat = 0; // degrees, south negative
    double lon = 0; // degrees, west negative
    bool valid = false; // when false, lat and lon are 0
};

} // namespace scene
