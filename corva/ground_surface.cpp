#include "ground_surface.h"

#include <algorithm>
#include <cmath>

namespace corva {

double groundRelief(double east, double north)
{
    return 3.0 * std::sin(east / 37.0) * std::cos(north / 53.0) + 1.5 * std::sin((east + north) / 23.0);
}

std::array<std::uint8_t, 3> groundColour(double east, double north)
{
    const double fields = 0.5 + 0.5 * std::sin(east / 9.0) * std::sin(north / 13.0);
    const double h = groundRelief(east, north) / 4.5;
    auto c = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
    return {c(90 + 70 * fields + 20 * h), c(120 + 60 * (1 - fields) + 15 * h), c(60 + 30 * fields)};
}

} // namespace corva
