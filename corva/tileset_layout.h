#pragma once
// What the two 3D Tiles writers share: the tile layout (the whole area at the root, its four
// quadrants below), tile boxes in the local frame, and the tileset document.

#include "ground_products.h"
#include "ground_sampling.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace corva {

// The root covers the extent; children are its quadrants, west-south first, row by row.
std::vector<GroundRect> quadrantsOf(const GroundRect& rect);

// An axis-aligned box in the local frame, grown point by point.
struct LocalBox {
    std::array<double, 3> min{1e300, 1e300, 1e300};
    std::array<double, 3> max{-1e300, -1e300, -1e300};
    void add(const std::array<double, 3>& p);
    std::array<double, 3> centre() const;
    // The 3D Tiles "box": centre, then the three half-axis vectors; never flat.
    nlohmann::json toJson() const;
};

// The tileset document: the root's transform carries the local frame to earth-centred
// coordinates; `root` is the root tile without it.
nlohmann::json tilesetDocument(const GroundArea& area, double geometricError, nlohmann::json root);

} // namespace corva
