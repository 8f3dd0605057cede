#pragma once
// The ground area of a flight, shared by the triangulation (whose tie points lie on the
// ground) and the reconstruction products (which show it): the photographs' footprints at
// the ground height, as an extent in the output coordinate system, with the block's origin as
// the centre of the local frame. Built from the stage text alone, so every stage of a run
// finds the same area.

#include "ground_products.h"

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corva {

struct Footprint {
    double east = 0, north = 0;   // photograph centre in the local frame
    double halfWidth = 0, halfHeight = 0; // ground half extents, metres
};

// `outputEpsg` the products' system; an unknown code leaves the projection invalid.
GroundArea groundAreaFor(double originLat, double originLon, double groundHeight, int outputEpsg,
                         const std::vector<Footprint>& footprints, double orthoMetresPerPixel);

// False when the stage has no origin, camera or positioned photograph.
bool groundAreaForStage(const nlohmann::json& stage, GroundArea& area, std::string& error);

// The ground under a point of the local frame: its height (as the local frame's up) and colour.
double groundUpAt(const GroundArea& area, double east, double north);
std::array<unsigned char, 3> groundColourAtLocal(const GroundArea& area, double east, double north);

} // namespace corva
