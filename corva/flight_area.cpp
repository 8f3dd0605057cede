/*
 * Works out the ground rectangle a flight covers from the stage's JSON, and answers height and
 * colour queries on that ground in the local frame. groundAreaForStage reads the origin, then the
 * cameras, then the photographs, because each footprint needs the origin and its camera's focal
 * length. groundAreaFor joins the footprints into an extent in the output system. The point
 * queries take the finished area and go through the same localToGround step, so they agree with
 * the extent on where a local point lies.
 */
#include "flight_area.h"

#include "geo_frame.h"
#include "ground_geodesy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace corva {
namespace {

using nlohmann::json;

// A missing key, another type and a number that is not finite all give the fallback.
double num(const json& j, const char* key, double fallback)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
}

// Takes the point at up = 0, on the plane that touches the ellipsoid at the centre. g.h is
// therefore the height of that plane, about 0.08 m at 1 km from the centre, and not that of the
// ground.
void localToGround(const GroundArea& area, double e, double n, double& east, double& north, Geodetic& g)
{
    g = enuToGeodetic(Enu {e, n, 0}, area.centreLatitude, area.centreLongitude);
    latLonToGround(area, g.lat, g.lon, &east, &north);
}

} // namespace

// Needs at least one footprint. With none the extent stays inverted, the minimum at 1e300 and the
// maximum at -1e300; groundAreaForStage returns before that can happen.
GroundArea groundAreaFor(double originLat, double originLon, double groundHeight, int outputEpsg,
                         const std::vector<Footprint>& footprints, double orthoMetresPerPixel)
{
    GroundArea area;
    area.epsg = outputEpsg;
    area.centreLatitude = originLat;
    area.centreLongitude = originLon;
    area.meanHeight = groundHeight;
    area.orthoMetresPerPixel = orthoMetresPerPixel > 0 ? orthoMetresPerPixel : 0;
    TransverseMercator tm;
    std::string wkt;
    // The projection has to be in place before the loop below, which converts the corners through
    // this same area.
    if (transverseMercatorForEpsg(outputEpsg, &tm, &wkt)) {
        area.projection = tm;
        area.projectionWkt = wkt;
    }
    double minE = 1e300, maxE = -1e300, minN = 1e300, maxN = -1e300;
    for (const Footprint& f : footprints) {
        // All four corners are converted, because local north and grid north differ away from the
        // central meridian and any corner may be the outermost.
        for (int sx = -1; sx <= 1; sx += 2) {
            for (int sy = -1; sy <= 1; sy += 2) {
                double east, north;
                Geodetic g;
                localToGround(area, f.east + sx * f.halfWidth, f.north + sy * f.halfHeight, east, north, g);
                minE = std::min(minE, east);
                maxE = std::max(maxE, east);
                minN = std::min(minN, north);
                maxN = std::max(maxN, north);
            }
        }
    }
    // Whole decimetres, so the extent reads the same wherever it is written.
    area.minEast = std::floor(minE * 10) / 10;
    // Minima round down and maxima up, so the extent never shrinks: 1234.56 becomes 1234.5 as a
    // minimum and 1234.6 as a maximum.
    area.minNorth = std::floor(minN * 10) / 10;
    area.maxEast = std::ceil(maxE * 10) / 10;
    area.maxNorth = std::ceil(maxN * 10) / 10;
    return area;
}

bool groundAreaForStage(const json& stage, GroundArea& area, std::string& error)
{
    const auto cs = stage.find("coordinate_system");
    if (cs == stage.end() || !cs->is_object() || !cs->contains("origin_point") || !(*cs)["origin_point"].is_array()
        || (*cs)["origin_point"].size() != 2 || !(*cs)["origin_point"][0].is_number() || !(*cs)["origin_point"][1].is_number()) {
        error = "no photograph has a position";
        return false;
    }
    const double lat0 = (*cs)["origin_point"][0].get<double>(), lon0 = (*cs)["origin_point"][1].get<double>();
    const double ground = stage.contains("block") && stage["block"].is_object() ? num(stage["block"], "ground_height", 0) : 0;
    // An explicit output_epsg wins. Otherwise the system follows from the input one, taken as 4326
    // when absent, and the origin.
    const int epsg = static_cast<int>(num(*cs, "output_epsg", outputEpsgFor(static_cast<int>(num(*cs, "epsg", 4326)), lat0, lon0)));

    struct Cam {
        int id;
        double w, h, f;
    };
    std::vector<Cam> cams;
    if (const auto it = stage.find("camera_meta_data"); it != stage.end() && it->is_array())
        for (const json& c : *it) {
            if (!c.is_object() || !c.contains("meta_data") || !c["meta_data"].is_object())
                continue;
            const json& m = c["meta_data"];
            double f = 0;
            if (const auto p = m.find("parameters"); p != m.end() && p->is_array() && !p->empty() && (*p)[0].is_number())
                f = (*p)[0].get<double>();
            // The focal length is a divisor below, so a camera without a positive one is left out,
            // and its photographs then find no camera and are skipped.
            if (f > 0 && num(m, "width", 0) > 0 && num(m, "height", 0) > 0)
                cams.push_back({static_cast<int>(num(c, "id", 0)), num(m, "width", 0), num(m, "height", 0), f});
        }
    std::vector<Footprint> prints;
    if (const auto it = stage.find("image_meta_data"); it != stage.end() && it->is_array())
        for (const json& im : *it) {
            if (!im.is_object() || !im.contains("meta_data") || !im["meta_data"].is_object())
                continue;
            const json& m = im["meta_data"];
            // The first camera with the id is taken. A missing id reads as 0 on both sides, so a
            // lone camera without ids still matches.
            const auto cam = std::find_if(cams.begin(), cams.end(), [&](const Cam& c) { return c.id == static_cast<int>(num(m, "camera_id", 0)); });
            const auto pos = m.find("pos");
            if (cam == cams.end() || pos == m.end() || !pos->is_array() || pos->size() != 3 || !(*pos)[0].is_number()
                || !(*pos)[1].is_number() || !(*pos)[2].is_number())
                continue;
            const Enu e = geodeticToEnu(Geodetic {(*pos)[0].get<double>(), (*pos)[1].get<double>(), (*pos)[2].get<double>()}, lat0, lon0);
            // At least 5 m, so that a photograph at or below the ground height still has a
            // footprint with a positive size.
            const double height = std::max(5.0, e.u - ground);
            // Half the image over the focal length, scaled by height: 4000 by 3000 pixels at f =
            // 3000 and 90 m up give half extents of 60 and 45 m.
            prints.push_back({e.e, e.n, 0.5 * cam->w / cam->f * height, 0.5 * cam->h / cam->f * height});
        }
    if (prints.empty()) {
        error = cams.empty() ? "no camera group" : "no photograph has a position";
        return false;
    }
    double cmPerPixel = 0;
    if (stage.contains("ext") && stage["ext"].is_object())
        cmPerPixel = num(stage["ext"], "ortho_cm_per_pixel", 0);
    // Centimetres to metres; the 0 of a missing setting stays 0. The area is filled in even when
    // the check below then fails.
    area = groundAreaFor(lat0, lon0, ground, epsg, prints, cmPerPixel / 100.0);
    if (!isValidGroundArea(area, &error))
        return false;
    return true;
}

double groundUpAt(const GroundArea& area, double e, double n)
{
    double east, north;
    Geodetic g;
    localToGround(area, e, n, east, north, g);
    // Replaces the plane's height with the ground's before converting back. The result differs
    // from the plain height because the ellipsoid curves away from the plane: 1 km out it is about
    // 0.08 m less.
    g.h = groundHeightAt(area, east, north);
    return geodeticToEnu(g, area.centreLatitude, area.centreLongitude).u;
}

std::array<unsigned char, 3> groundColourAtLocal(const GroundArea& area, double e, double n)
{
    double east, north;
    Geodetic g;
    localToGround(area, e, n, east, north, g);
    const GroundColour c = groundColourAt(area, east, north);
    return {c.r, c.g, c.b};
}

} // namespace corva
