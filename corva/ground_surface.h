#pragma once
// The synthetic ground of the stand-in: a gently undulating surface over the flight area.
// Offsets are metres above the block's ground height, at east/north metres of the local frame.

#include <array>
#include <cstdint>

namespace corva {

double groundRelief(double east, double north);
std::array<std::uint8_t, 3> groundColour(double east, double north);

} // namespace corva
