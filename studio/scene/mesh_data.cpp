/*
 * Computes unit normals for meshes, with fixed fallback results where a direction cannot be
 * determined.
 */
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

// Cross product of the edges from a, so corner order sets the side: (0,0,0), (1,0,0), (0,1,0)
// gives +z.
Vec3f standInNormal(const float* a, const float* b, const float* c)
{
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Repeated or collinear corners give length 0; the negated test also catches NaN.
    if (!(len > 0) || !std::isfinite(len))
        return {0.f, 0.f, 1.f};
    const Vec3f unit{static_cast<float>(n[0] / len), static_cast<float>(n[1] / len), static_cast<float>(n[2] / len)};
    return isUsableNormal(unit.data()) ? unit : Vec3f{0.f, 0.f, 1.f};
}

} // namespace scene
