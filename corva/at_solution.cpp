/*
 * Makes up a triangulated block from a stage's JSON. solveBlock reads the origin, then the camera
 * groups, then the positioned photographs, and last scatters tie points over the ground, each step
 * building on the ones before. Points are run through projectToImage for each photograph to get
 * their measurements, so poses, points and pixels agree up to a small added error. The deviations
 * come from a hash of ids and grid positions, so they repeat for the same input.
 */
#include "at_solution.h"

#include "geo_frame.h"
#include "flight_area.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corva {
namespace {

using nlohmann::json;

// A fixed hash of (seed, k) to [-1, 1]: every made-up deviation is a function of the input.
double noise(std::uint64_t seed, std::uint64_t k)
{
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + k * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits over 2^53 give a fraction from 0 up to but not including 1, then stretched
    // to start at -1. A hash with only its top bit set gives 0.5 and so returns 0.
    return (static_cast<double>(x >> 11) / 9007199254740992.0) * 2.0 - 1.0;
}

double num(const json& j, const char* key, double fallback)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
}

// Looking straight down with image x to the east and image y to the south, then a small tilt
// about each axis (radians).
std::array<double, 9> downwardRotation(double omega, double phi, double kappa)
{
    // The rows are the camera's axes in the world: east, south, down. A point 100 m below, at (0,
    // 0, -100), thus gets depth +100, which projectToImage takes as in front. The tilts multiply
    // from the left, so they act after this turn.
    const double base[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    const double co = std::cos(omega), so = std::sin(omega), cp = std::cos(phi), sp = std::sin(phi);
    const double ck = std::cos(kappa), sk = std::sin(kappa);
    const double rx[9] = {1, 0, 0, 0, co, -so, 0, so, co};
    const double ry[9] = {cp, 0, sp, 0, 1, 0, -sp, 0, cp};
    const double rz[9] = {ck, -sk, 0, sk, ck, 0, 0, 0, 1};
    auto mul = [](const double* a, const double* b, double* c) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                c[3 * r + k] = a[3 * r] * b[k] + a[3 * r + 1] * b[3 + k] + a[3 * r + 2] * b[6 + k];
    };
    double t1[9], t2[9], t3[9];
    mul(rz, ry, t1);
    mul(t1, rx, t2);
    mul(t2, base, t3);
    std::array<double, 9> r;
    std::copy(t3, t3 + 9, r.begin());
    return r;
}

} // namespace

// The photograph and camera indices must be valid; they are not checked here. `u` and `v` are set
// only on true and may lie outside the image. Without tilt or distortion, with focal length 1000
// and cx 2000, a point 10 m east and 100 m below gives x = 0.1 and u = 2100.
bool projectToImage(const AtSolution& s, int photoIndex, const std::array<double, 3>& X, double& u, double& v)
{
    const AtPose& p = s.photos[static_cast<std::size_t>(photoIndex)];
    const AtCamera& c = s.cameras[static_cast<std::size_t>(p.cameraIndex)];
    const double d[3] = {X[0] - p.centre[0], X[1] - p.centre[1], X[2] - p.centre[2]};
    const auto& R = p.rotation;
    const double z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    if (z <= 1e-6 || c.focalPx <= 0)
        return false;
    const double x = (R[0] * d[0] + R[1] * d[1] + R[2] * d[2]) / z;
    const double y = (R[3] * d[0] + R[4] * d[1] + R[5] * d[2]) / z;
    const double r2 = x * x + y * y;
    const double radial = 1 + c.k1 * r2 + c.k2 * r2 * r2 + c.k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * c.p1 * x * y + c.p2 * (r2 + 2 * x * x);
    const double yd = y * radial + c.p1 * (r2 + 2 * y * y) + 2 * c.p2 * x * y;
    u = c.focalPx * xd + c.cx;
    v = c.focalPx * yd + c.cy;
    return true;
}

// `pass` and `withControlPoints` change the deviations, not which cameras and photographs are
// taken. After a false return `out` may be partly filled.
bool solveBlock(const json& stage, AtPass pass, bool withControlPoints, AtSolution& out, std::string& error)
{
    out = AtSolution {};
    const json* cs = stage.contains("coordinate_system") ? &stage["coordinate_system"] : nullptr;
    if (!cs || !cs->is_object() || !cs->contains("origin_point") || !(*cs)["origin_point"].is_array()
        || (*cs)["origin_point"].size() != 2 || !(*cs)["origin_point"][0].is_number() || !(*cs)["origin_point"][1].is_number()) {
        error = "no photograph has a position";
        return false;
    }
    out.originLat = (*cs)["origin_point"][0].get<double>();
    out.originLon = (*cs)["origin_point"][1].get<double>();
    const double groundBase = stage.contains("block") && stage["block"].is_object() ? num(stage["block"], "ground_height", 0) : 0;

    // Camera groups.
    std::vector<int> cameraIds;
    if (const auto it = stage.find("camera_meta_data"); it != stage.end() && it->is_array()) {
        for (const json& c : *it) {
            if (!c.is_object() || !c.contains("meta_data") || !c["meta_data"].is_object())
                continue;
            const json& m = c["meta_data"];
            AtCamera cam;
            cam.id = static_cast<int>(num(c, "id", 0));
            cam.width = static_cast<int>(num(m, "width", 0));
            cam.height = static_cast<int>(num(m, "height", 0));
            std::array<double, 9> p {};
            if (const auto pa = m.find("parameters"); pa != m.end() && pa->is_array())
                for (std::size_t i = 0; i < pa->size() && i < 9; ++i)
                    p[i] = (*pa)[i].is_number() ? (*pa)[i].get<double>() : 0;
            // One focal length stands for both axes: 3000 and 3010 give 3005. A second value of
            // zero or less is ignored and the first is used alone.
            cam.focalPx = p[1] > 0 ? (p[0] + p[1]) / 2 : p[0];
            cam.cx = p[2];
            cam.cy = p[3];
            cam.k1 = p[4];
            cam.k2 = p[5];
            cam.k3 = p[6];
            cam.p1 = p[7];
            cam.p2 = p[8];
            if (cam.width <= 0 || cam.height <= 0 || cam.focalPx <= 0)
                continue;
            // Bit 0 of lock_flags keeps the given focal length. Otherwise the refined pass moves
            // it by at most 0.15 percent, 6 pixels in 4000.
            if (pass == AtPass::Refined && !(static_cast<int>(num(m, "lock_flags", 0)) & 1))
                cam.focalPx *= 1.0 + 0.0015 * noise(static_cast<std::uint64_t>(cam.id), 99); // a small self-calibration
            out.cameras.push_back(cam);
            // Kept in step with out.cameras, skipped groups being in neither, so a position found
            // in this list is also the camera's index.
            cameraIds.push_back(cam.id);
        }
    }
    if (out.cameras.empty()) {
        error = "no camera group";
        return false;
    }

    // Photographs with a position.
    if (const auto it = stage.find("image_meta_data"); it != stage.end() && it->is_array()) {
        for (const json& im : *it) {
            if (!im.is_object() || !im.contains("meta_data") || !im["meta_data"].is_object() || !im.contains("id"))
                continue;
            const json& m = im["meta_data"];
            const auto camIt = std::find(cameraIds.begin(), cameraIds.end(), static_cast<int>(num(m, "camera_id", 0)));
            const auto posIt = m.find("pos");
            if (camIt == cameraIds.end() || posIt == m.end() || !posIt->is_array() || posIt->size() != 3)
                continue;
            const json& pj = *posIt;
            if (!pj[0].is_number() || !pj[1].is_number() || !pj[2].is_number() || !im["id"].is_number_integer())
                continue;
            AtPose pose;
            pose.id = im["id"].get<int>();
            pose.imagePath = im.contains("path") && im["path"].is_string() ? im["path"].get<std::string>() : std::string();
            pose.cameraIndex = static_cast<int>(camIt - cameraIds.begin());
            const Enu e = geodeticToEnu(Geodetic {pj[0].get<double>(), pj[1].get<double>(), pj[2].get<double>()}, out.originLat,
                                        out.originLon);
            pose.prior = {e.e, e.n, e.u};
            if (const auto s = m.find("pos_sigma"); s != m.end() && s->is_array() && s->size() == 3)
                for (int k = 0; k < 3; ++k)
                    pose.sigma[k] = (*s)[k].is_number() ? std::max(0.005, (*s)[k].get<double>()) : pose.sigma[k];
            pose.rtkFlag = static_cast<int>(num(m, "rtk_flag", -1));
            // The adjusted position stays within a fraction of the prior accuracy; control
            // points pull the refined block closer still.
            const std::uint64_t seed = static_cast<std::uint64_t>(pose.id) * 7 + (pass == AtPass::Refined ? 3 : 0);
            // The deviation is capped at 0.5 m per axis: in the initial pass a sigma of 10 would
            // allow 2.5 and gets 0.5, while 0.02 allows 0.005.
            const double pull = pass == AtPass::Initial ? 0.25 : (withControlPoints ? 0.08 : 0.18);
            for (int k = 0; k < 3; ++k)
                pose.centre[k] = pose.prior[k] + std::min(0.5, pull * pose.sigma[k]) * noise(seed, k);
            const double tilt = 0.004; // about a quarter of a degree
            pose.rotation = downwardRotation(tilt * noise(seed, 10), tilt * noise(seed, 11), 0.01 * noise(seed, 12));
            out.photos.push_back(pose);
        }
    }
    if (out.photos.empty()) {
        error = "no photograph has a position";
        return false;
    }

    // The tie points lie on the ground the products show, over the photographs' footprints.
    GroundArea ground;
    if (!groundAreaForStage(stage, ground, error))
        return false;
    double minE = 1e300, maxE = -1e300, minN = 1e300, maxN = -1e300;
    for (const AtPose& p : out.photos) {
        const AtCamera& c = out.cameras[static_cast<std::size_t>(p.cameraIndex)];
        // The footprint is the image size times height over focal length, with the small rotation
        // ignored: 4000 pixels at focal length 4000 and 100 m up reach 50 m to each side. The 5 m
        // floor keeps a footprint for photographs at or below the ground height.
        const double h = std::max(5.0, p.prior[2] - groundBase);
        const double halfW = 0.5 * c.width / c.focalPx * h, halfH = 0.5 * c.height / c.focalPx * h;
        minE = std::min(minE, p.prior[0] - halfW);
        maxE = std::max(maxE, p.prior[0] + halfW);
        minN = std::min(minN, p.prior[1] - halfH);
        maxN = std::max(maxN, p.prior[1] + halfH);
    }
    const double area = (maxE - minE) * (maxN - minN);
    // Aims at about 6000 cells whatever the area. For 300 by 200 m the spacing is sqrt(10), about
    // 3.16 m, which gives 94 columns and 63 rows, 5922 cells. Where the clamp takes hold, the
    // number drifts from that aim.
    const double spacing = std::clamp(std::sqrt(area / 6000.0), 0.25, 50.0);
    const int cols = std::clamp(static_cast<int>((maxE - minE) / spacing), 1, 4000);
    const int rows = std::clamp(static_cast<int>((maxN - minN) / spacing), 1, 4000);
    const double pixelNoise = pass == AtPass::Initial ? 0.45 : 0.3;
    const double shift = pass == AtPass::Initial ? 0.0 : 0.02;
    for (int r = 0; r < rows; ++r) {
        for (int q = 0; q < cols; ++q) {
            // The factor exceeds the largest column count, 4000, so no two cells share a seed.
            const std::uint64_t seed = static_cast<std::uint64_t>(r) * 100003u + static_cast<std::uint64_t>(q);
            AtPoint pt;
            // A jitter of at most 0.4 of a cell about its middle keeps the point inside its own
            // cell.
            const double e = minE + (q + 0.5 + 0.4 * noise(seed, 1)) * spacing;
            const double n = minN + (r + 0.5 + 0.4 * noise(seed, 2)) * spacing;
            pt.xyz = {e + shift * noise(seed, 5), n + shift * noise(seed, 6), groundUpAt(ground, e, n) + shift * noise(seed, 7)};
            const auto rgb = groundColourAtLocal(ground, e, n);
            pt.rgb = {rgb[0], rgb[1], rgb[2]};
            for (std::size_t i = 0; i < out.photos.size(); ++i) {
                const AtCamera& c = out.cameras[static_cast<std::size_t>(out.photos[i].cameraIndex)];
                double u, v;
                if (!projectToImage(out, static_cast<int>(i), pt.xyz, u, v))
                    continue;
                // The error is added before the bounds test, so a stored measurement lies inside
                // the image. Each photograph has its own two draws: 100 and 101 for the first, 102
                // and 103 for the second.
                u += pixelNoise * noise(seed, 100 + i * 2);
                v += pixelNoise * noise(seed, 101 + i * 2);
                if (u < 0 || v < 0 || u >= c.width || v >= c.height)
                    continue;
                pt.measurements.push_back({static_cast<int>(i), u, v});
            }
            // A single ray does not fix a depth, so a point seen once is dropped. `points` may end
            // up empty and the function still returns true.
            if (pt.measurements.size() >= 2)
                out.points.push_back(std::move(pt));
        }
    }
    return true;
}

} // namespace corva
