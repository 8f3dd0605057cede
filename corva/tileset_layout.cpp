/*
 * Splits ground rectangles into quadrants, measures tile boxes and builds the tileset JSON. Boxes
 * stay in the local frame, and one transform on the root places the whole tree on the earth.
 */
#include "tileset_layout.h"

#include "ground_geodesy.h"

#include <algorithm>

namespace corva {

std::vector<GroundRect> quadrantsOf(const GroundRect& r)
{
    // The quadrants share these midlines, so they meet without gap or overlap.
    const double mx = (r.west + r.east) / 2, my = (r.south + r.north) / 2;
    return {{r.west, r.south, mx, my}, {mx, r.south, r.east, my}, {r.west, my, mx, r.north}, {mx, my, r.east, r.north}};
}

void LocalBox::add(const std::array<double, 3>& p)
{
    for (int k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], p[k]);
        max[k] = std::max(max[k], p[k]);
    }
}

std::array<double, 3> LocalBox::centre() const
{
    return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2};
}

nlohmann::json LocalBox::toJson() const
{
    const auto c = centre();
    // A flat tile would get a zero half-axis, which viewers read as "no box".
    auto half = [this](int k) { return std::max((max[k] - min[k]) / 2, 0.05); };
    // Twelve numbers; as the box is axis-aligned, each half-axis has one non-zero entry. Equal min
    // and max give a half-axis of 0.05, a box 0.1 thick.
    return nlohmann::json::array({c[0], c[1], c[2], half(0), 0, 0, 0, half(1), 0, 0, 0, half(2)});
}

nlohmann::json tilesetDocument(const GroundArea& area, double geometricError, nlohmann::json root)
{
    const auto transform = enuToEcefTransform(area.centreLatitude, area.centreLongitude, 0);
    nlohmann::json doc;
    doc["asset"] = {{"version", "1.0"}, {"generator", "Tessaly corva"}, {"gltfUpAxis", "Y"}};
    doc["geometricError"] = geometricError;
    // root was taken by value, so the caller's tile is unchanged; a transform already in it is
    // replaced.
    root["transform"] = nlohmann::json(std::vector<double>(transform.begin(), transform.end()));
    doc["root"] = std::move(root);
    return doc;
}

} // namespace corva
