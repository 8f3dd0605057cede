#include "scene/mesh_data.h"

#include <cmath>

namespace scene {

Vec3f normalizeVec3(const Vec3f& v)
{
    // Squares of floats cannot overflow a double.
    const double x = v[0], y = v[1], z = v[2];
    const double len = std::sqrt(x * x + y * y + z * z);
    if (std::fabs(len - 1.0) <= 1e-5)
        return v;
    if (len <= 1e-5)
        return {0.f, 0.f, 0.f};
    return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
}

} // namespace scene
