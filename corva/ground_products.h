#pragma once
// The reconstruction products of the stand-in: one synthetic, gently undulating, textured
// ground over the flight area, written as every product the studio reads, each at the first
// place the studio looks for it below the working directory W:
//
//   writeObjProduct     W/output/model/obj/        "mesh.obj" + "mesh.mtl" + "mesh_texture.png"
//   writeLasProduct     W/output/pointcloud/las/   "pointcloud.las" (LAS 1.2, point format 2)
//   writeB3dmTileset    W/output/model/b3dm/       "tileset.json" + b3dm tiles (binary glTF inside)
//   writePntsTileset    W/output/pointcloud/pnts/  "tileset.json" + pnts tiles
//   writeOrthophoto     W/output/images/           "dom.tif" + "dom.tfw" + "dom.prj"
//   writeDomTiles       W/output/images/domtile/   z/x/y.png web-mercator tiles + "2d_tile.json"
//   writeDsmTiles       W/output/images/dsmtile/   z/x/y.png height-coloured tiles + "2d_tile.json"
//
// Placement: OBJ, LAS and the orthophoto are in the output CRS (east, north, height in metres).
// The 3D Tiles are in the local east-north-up frame at (centreLatitude, centreLongitude,
// height 0), the frame of the triangulation result; each tileset's root "transform" carries
// that frame into earth-centred coordinates, and each glTF node turns the frame's Z-up into
// glTF's Y-up, so a client that applies the transforms sees the ground on the globe and one
// that ignores them sees it in the local frame. The 2D tiles are XYZ web-mercator tiles.
//
// Every file is written whole or not at all (temporary + rename). A product that owns its
// folder (all but the orthophoto) is built in a staging folder beside it and swapped in at
// the end, so a failed or stopped write leaves the earlier product, if any, untouched. Each
// writer returns true on success; false on a failed write or a stop request, with a reason in
// *error when given. Deterministic: the same area gives byte-identical files.
//
// ground_geodesy.h holds the coordinate arithmetic (projections, ECEF, ENU) and the output
// CRSs known by EPSG code, for filling a GroundArea.

#include <functional>
#include <string>

namespace corva {

// How the output CRS's east/north relate to latitude/longitude: a Transverse Mercator
// projection (UTM and Gauss-Krüger zones). When `valid` is false the writers treat east/north
// as a plane tangent at the area's centre (good enough for a small area in any CRS).
struct TransverseMercator {
    bool valid = false;
    double lat0 = 0;            // latitude of natural origin, degrees
    double lon0 = 0;            // central meridian, degrees
    double k0 = 0.9996;         // scale factor on the central meridian
    double falseEasting = 500000;
    double falseNorthing = 0;
    double semiMajorAxis = 6378137;
    double inverseFlattening = 298.257223563;
};

struct GroundArea {
    // The flight area's extent in the output CRS, metres (min < max on both axes).
    double minEast = 0;
    double minNorth = 0;
    double maxEast = 0;
    double maxNorth = 0;
    double meanHeight = 0;          // mean ground height, metres
    int epsg = 0;                   // the output CRS
    std::string projectionWkt;      // its projection text, written as "dom.prj"
    TransverseMercator projection;  // see above
    // WGS-84 position of the area's centre, degrees; the origin of the 3D Tiles frame.
    double centreLatitude = 0;
    double centreLongitude = 0;
    // Ground size of an orthophoto pixel in metres; 0 chooses one that keeps the image at
    // most 4096 pixels on its longer side. Finer requests are coarsened to that limit too.
    double orthoMetresPerPixel = 0;
};

// Progress in 0..1 (called from the writing thread) and a stop check polled between pieces
// of work; both optional.
struct ProductCallbacks {
    std::function<void(double fraction)> progress;
    std::function<bool()> stopRequested;
};

// The one ground surface: its height at a point of the output CRS. Gentle waves (a few metres
// at most, scaled to the area's size) about meanHeight; defined everywhere, not only inside
// the extent. The triangulation's tie points lie on it.
double groundHeightAt(const GroundArea& area, double east, double north);

// The ground's colour at a point of the output CRS (fields, tracks, shading), 0..255 each;
// every product samples it, so mesh texture, clouds, orthophoto and tiles agree.
struct GroundColour {
    unsigned char r = 0, g = 0, b = 0;
};
GroundColour groundColourAt(const GroundArea& area, double east, double north);

// True when the extent is usable (finite, min < max, at most 100 km a side).
bool isValidGroundArea(const GroundArea& area, std::string* error = nullptr);

bool writeObjProduct(const GroundArea& area, const std::string& workingDir,
                     const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writeLasProduct(const GroundArea& area, const std::string& workingDir,
                     const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writeB3dmTileset(const GroundArea& area, const std::string& workingDir,
                      const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writePntsTileset(const GroundArea& area, const std::string& workingDir,
                      const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writeOrthophoto(const GroundArea& area, const std::string& workingDir,
                     const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writeDomTiles(const GroundArea& area, const std::string& workingDir,
                   const ProductCallbacks& callbacks = {}, std::string* error = nullptr);
bool writeDsmTiles(const GroundArea& area, const std::string& workingDir,
                   const ProductCallbacks& callbacks = {}, std::string* error = nullptr);

} // namespace corva
