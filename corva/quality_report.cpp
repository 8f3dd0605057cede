/*
 * Reads surveyed ground points from a JSON file and condenses a finished photograph adjustment
 * into one JSON report. readControlPointFile turns the file into a ControlPointFile;
 * qualityReportJson takes that together with the AtSolution and the stage JSON, and nothing is
 * kept between calls. The report goes through the photographs first and then the ground points,
 * whose marks are tied back to photographs by id. The helpers settle how odd input comes out:
 * unusable numbers fall back to a default, and empty sets give zeros.
 */
#include "quality_report.h"

#include "geo_frame.h"
#include "safe_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace corva {
namespace {

using nlohmann::json;

// A missing key, a value of another type and a non-finite number all give the fallback, so callers
// need no checks of their own.
double num(const json& j, const char* key, double fallback)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
}

// Maps a text to a repeatable value from -1 to 1. The same text and k give the same value in every
// run, and a different k starts the hash elsewhere, so one point id can serve three axes.
double hashUnit(const std::string& text, int k)
{
    std::uint64_t h = 1469598103934665603ull + static_cast<std::uint64_t>(k) * 1099511628211ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    h ^= h >> 29;
    // The remainder lies in 0 to 2000000, so the quotient lies in 0 to 2; a remainder of 500000
    // gives 0.5 - 1 = -0.5.
    return static_cast<double>(h % 2000001) / 1000000.0 - 1.0;
}

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Root mean square per axis, as an array of three. Errors of 3 and 4 on one axis give sqrt(25 / 2)
// = 3.5355.
json rmsOf(const std::vector<std::array<double, 3>>& v)
{
    double s[3] = {0, 0, 0};
    for (const auto& e : v)
        for (int k = 0; k < 3; ++k)
            s[k] += e[k] * e[k];
    json r = json::array();
    // An empty set reports 0 on each axis; dividing by its size would give NaN, which JSON cannot
    // hold.
    for (double x : s)
        r.push_back(v.empty() ? 0.0 : round4(std::sqrt(x / v.size())));
    return r;
}

// Takes its own copy because nth_element reorders the values. An even count yields the upper of
// the two middle values: 1, 2, 3, 4 gives index 2, which is 3.
double upperMedian(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

ControlPointFile readControlPointFile(const std::string& path)
{
    ControlPointFile f;
    std::string text;
    // The limit is 64 MiB; a larger file counts as absent.
    if (!readFileWhole(path, text, 64u << 20))
        return f;
    // With exceptions turned off, bad JSON comes back as a discarded value, which is not an object
    // and so ends at the next test.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        return f;
    // Set before the points are looked at, so a valid object without a points array still counts
    // as present and its coordinate system is still reported.
    f.present = true;
    if (const auto cs = j.find("coordinate_system"); cs != j.end() && cs->is_object()) {
        f.type = static_cast<int>(num(*cs, "type", 2));
        f.epsg = static_cast<int>(num(*cs, "epsg_code", 4326));
        if (cs->contains("wkt") && (*cs)["wkt"].is_string())
            f.name = (*cs)["wkt"].get<std::string>();
    }
    const auto points = j.find("points");
    if (points == j.end() || !points->is_array())
        return f;
    for (const json& p : *points) {
        if (!p.is_object())
            continue;
        ControlPoint cp;
        if (p.contains("id") && p["id"].is_string())
            cp.id = p["id"].get<std::string>();
        // An array of any other length leaves the coordinate at zeros; within a full one, an
        // element that is not a number becomes 0.
        if (const auto c = p.find("coordinate"); c != p.end() && c->is_array() && c->size() == 3)
            for (int k = 0; k < 3; ++k)
                cp.coordinate[k] = (*c)[k].is_number() ? (*c)[k].get<double>() : 0;
        // A point that states no usage becomes a control point, since 0 means control.
        cp.usage = static_cast<int>(num(p, "usage", 0));
        cp.horizontalAccuracy = num(p, "horizontalAccuracy", 0.02);
        cp.verticalAccuracy = num(p, "verticalAccuracy", 0.03);
        if (const auto obs = p.find("observations"); obs != p.end() && obs->is_array()) {
            for (const json& o : *obs) {
                // A malformed mark is dropped alone; the point and its other marks stay.
                if (!o.is_object() || !o.contains("id") || !o.contains("uv") || !o["uv"].is_array() || o["uv"].size() != 2
                    || !o["uv"][0].is_number() || !o["uv"][1].is_number())
                    continue;
                ControlPointMark m;
                // A numeric id 12 is dumped as the text 12, the same key a string id gives, so
                // both match the photograph keys built with std::to_string in qualityReportJson.
                m.imageKey = o["id"].is_string() ? o["id"].get<std::string>() : o["id"].dump();
                m.u = o["uv"][0].get<double>();
                m.v = o["uv"][1].get<double>();
                cp.marks.push_back(m);
            }
        }
        f.points.push_back(std::move(cp));
    }
    return f;
}

int usableControlPoints(const ControlPointFile& gcp)
{
    return static_cast<int>(std::count_if(gcp.points.begin(), gcp.points.end(),
                                          [](const ControlPoint& p) { return p.usage == 0 && !p.marks.empty(); }));
}

// Two passes fill the report: the photographs give residuals, RTK counts and sigma medians; the
// ground points give errors and, where their marks can be projected, a reprojection error.
std::string qualityReportJson(const AtSolution& s, const ControlPointFile& gcp, const json& stage)
{
    json r;
    // Photographs: the adjusted centre against the GNSS prior.
    std::vector<std::array<double, 3>> residuals;
    json imageData = json::array();
    json suspicious = json::array();
    std::vector<double> sigE, sigN, sigU;
    double normSum = 0;
    int fixed = 0, flt = 0, single = 0, none = 0;
    for (const AtPose& p : s.photos) {
        const std::array<double, 3> d {p.centre[0] - p.prior[0], p.centre[1] - p.prior[1], p.centre[2] - p.prior[2]};
        residuals.push_back(d);
        double n2 = 0;
        for (int k = 0; k < 3; ++k)
            n2 += (d[k] / p.sigma[k]) * (d[k] / p.sigma[k]);
        // Each axis is measured in its own sigma before averaging, so 1 means as far off as the
        // prior allows. One axis off by 6 sigma with the others exact gives sqrt(36 / 3) = 3.46
        // and is listed as suspicious; 5 sigma gives 2.89 and is not.
        const double normalized = std::sqrt(n2 / 3.0);
        // Squares are summed so that the summary can take the root of their mean over the
        // photographs.
        normSum += normalized * normalized;
        sigE.push_back(p.sigma[0]);
        sigN.push_back(p.sigma[1]);
        sigU.push_back(p.sigma[2]);
        (p.rtkFlag == 50 ? fixed : p.rtkFlag == 34 ? flt : p.rtkFlag == 16 ? single : none)++;
        if (normalized > 3)
            suspicious.push_back({{"id", p.id}, {"normalized_residual", round4(normalized)}});
        json rec = {{"id", p.id},
                    {"pos_residual", {round4(d[0]), round4(d[1]), round4(d[2])}},
                    {"pos_residual_normalized", round4(normalized)},
                    {"pos_sigma", {p.sigma[0], p.sigma[1], p.sigma[2]}},
                    {"pose", {round4(p.centre[0]), round4(p.centre[1]), round4(p.centre[2])}}};
        // A negative flag means the photograph states none: the record leaves the key out, though
        // the photograph is still counted under rtk_none.
        if (p.rtkFlag >= 0)
            rec["rtk_flag"] = p.rtkFlag;
        imageData.push_back(rec);
    }
    r["image_data"] = imageData;
    r["image_pose_error"] = rmsOf(residuals);

    // Counts positions by pos_sigma_source as packStage writes it, 1 to 5. Reading an absent code
    // through the map yields 0, so the summary has all five keys.
    std::map<int, int> sources;
    if (const auto im = stage.find("image_meta_data"); im != stage.end() && im->is_array())
        for (const json& e : *im)
            if (e.is_object() && e.contains("meta_data") && e["meta_data"].is_object() && e["meta_data"].contains("pos"))
                sources[static_cast<int>(num(e["meta_data"], "pos_sigma_source", 0))]++;
    r["gnss_summary"] = {{"image_with_position_count", s.photos.size()},
                         {"rtk_fixed", fixed},
                         {"rtk_float", flt},
                         {"rtk_single", single},
                         {"rtk_none", none},
                         {"sigma_source",
                          {{"measured_std", sources[1]}, {"vendor_accuracy", sources[2]}, {"rtk_flag", sources[3]},
                           {"default", sources[4]}, {"pos_file", sources[5]}}},
                         {"sigma_median", {upperMedian(sigE), upperMedian(sigN), upperMedian(sigU)}},
                         {"normalized_residual_rms", s.photos.empty() ? 0.0 : round4(std::sqrt(normSum / s.photos.size()))},
                         {"suspicious_count", suspicious.size()},
                         {"suspicious_images", suspicious}};

    // Control and check points.
    std::map<std::string, int> photoByKey;
    // Keys are the ids as text and values are indices into s.photos, which is what projectToImage
    // is given.
    for (std::size_t i = 0; i < s.photos.size(); ++i)
        photoByKey[std::to_string(s.photos[i].id)] = static_cast<int>(i);
    const CrsInfo crs = crsForEpsg(gcp.epsg);
    json controls = json::array(), checks = json::array();
    std::vector<std::array<double, 3>> controlErrors, checkErrors;
    for (const ControlPoint& p : gcp.points) {
        // Points with any other usage appear in neither list nor in the average errors.
        if (p.usage != 0 && p.usage != 1)
            continue;
        const bool control = p.usage == 0;
        // The adjustment holds control points to their accuracy; check points show the block's.
        const double scale = control ? 0.5 : 1.6;
        // The error follows from the id and the stated accuracy, not from the marks. With a
        // horizontal accuracy of 0.02, a control point stays within 0.5 * 0.02 = 0.01 and a check
        // point within 1.6 * 0.02 = 0.032.
        const std::array<double, 3> err {round4(scale * p.horizontalAccuracy * hashUnit(p.id, 1)),
                                         round4(scale * p.horizontalAccuracy * hashUnit(p.id, 2)),
                                         round4(scale * p.verticalAccuracy * hashUnit(p.id, 3))};
        // Two marks on one photograph are two observations but one image.
        std::set<std::string> images;
        double reprojSum = 0;
        int reprojCount = 0;
        // Without a known coordinate system the point cannot be placed, so it keeps its error and
        // counts but gets no reprojection error.
        if (crs.known) {
            double lat, lon;
            // Projected points are stored north first, while crsToGeodetic takes east first, hence
            // the swapped indices; geographic points are stored as longitude, latitude.
            if (gcp.type == 3)
                crsToGeodetic(crs, p.coordinate[1], p.coordinate[0], lat, lon);
            else
                lat = p.coordinate[1], lon = p.coordinate[0];
            // The point must be in the local frame around the solution's origin before it can be
            // projected with the solution's poses.
            const Enu e = geodeticToEnu(Geodetic {lat, lon, p.coordinate[2]}, s.originLat, s.originLon);
            for (const ControlPointMark& m : p.marks) {
                const auto it = photoByKey.find(m.imageKey);
                double u, v;
                // Marks on unknown photographs, or where the projection fails, are left out of
                // both the sum and the count.
                if (it != photoByKey.end() && projectToImage(s, it->second, {e.e, e.n, e.u}, u, v)) {
                    reprojSum += (u - m.u) * (u - m.u) + (v - m.v) * (v - m.v);
                    ++reprojCount;
                }
            }
        }
        for (const ControlPointMark& m : p.marks)
            images.insert(m.imageKey);
        json rec = {{"id", p.id},
                    {"observation_count", p.marks.size()},
                    {"image_count", images.size()},
                    {"error", {err[0], err[1], err[2]}}};
        // Root mean square pixel distance per mark: offsets (3, 4) and (0, 0) give sqrt(25 / 2) =
        // 3.5355. The key is absent when no mark was projected, which keeps that case apart from a
        // perfect 0.
        if (reprojCount > 0)
            rec["reprojection_error"] = round4(std::sqrt(reprojSum / reprojCount));
        (control ? controls : checks).push_back(rec);
        (control ? controlErrors : checkErrors).push_back(err);
    }
    r["gcp_control_point_quality"] = controls;
    r["gcp_check_point_quality"] = checks;
    r["gcp_control_point_mark_num"] = controls.size();
    r["control_point_average_error"] = rmsOf(controlErrors);
    r["check_point_average_error"] = rmsOf(checkErrors);
    char name[96];
    // The control point file's system wins when that file was read, by its WKT text if it has one;
    // otherwise the stage's epsg is named.
    if (gcp.present)
        r["coordinate_system"] = gcp.name.empty() ? "EPSG:" + std::to_string(gcp.epsg) : gcp.name;
    else
        r["coordinate_system"] = crsDisplayName(static_cast<int>(num(stage, "epsg", 4326)), name, sizeof name);
    return r.dump(2);
}

} // namespace corva
