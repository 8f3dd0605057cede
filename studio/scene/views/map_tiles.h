#pragma once
// The map's arithmetic and sources, apart from the widget: Web Mercator world pixels and tile
// rows, the WGS-84 to GCJ-02 shift the Gaode base maps need, the tile URL of each source
// with its host from the settings, and the "2d_tile.json" descriptor of a local pyramid.

#include "core/studio_settings.h"
#include "scene/lat_lon.h"

#include <QPointF>
#include <QString>

constexpr double kMapMaxLatitude = 85.05112878;
constexpr double kMapRadiansPerDegree = 0.017453292519943295;
constexpr int kMapMaxPyramidLevel = 30;

// Fractional tile row of a latitude at zoom z (row 0 at the north).
double latToTileY(double lat, int z);
// World pixel of a position at zoom z (a world of 256 * 2^z pixels square).
QPointF lonLatToWorldAt(double lon, double lat, int z);
// West and north edges of tile column x and row y at zoom z, in degrees.
double tileXToLon(int x, int z);
double tileYToLat(int y, int z);

// The published WGS-84 to GCJ-02 offset; positions outside China come back unchanged.
scene::LatLon wgs84ToGcj02(double lat, double lon);

// The base-map sources, in the order of the map's source combo.
enum MapSource { kGaodeImagery = 0, kGaodeRoads = 1, kOpenStreetMap = 2 };
// Whether the map shifts its own WGS-84 data to GCJ-02 for this source.
inline bool shiftsToGcj02(int source) { return source != kOpenStreetMap; }

// The host of each source, "scheme://host[:port]"; the two Gaode hosts carry "%1" where the
// mirror number 1 to 4 goes. Read from the settings "map/gaodeImageryHost",
// "map/gaodeRoadHost" and "map/osmHost".
struct MapTileHosts {
    QString gaodeImagery = QString::fromLatin1(StudioSettings::kDefaultGaodeImageryHost);
    QString gaodeRoads = QString::fromLatin1(StudioSettings::kDefaultGaodeRoadHost);
    QString openStreetMap = QString::fromLatin1(StudioSettings::kDefaultOsmHost);

    static MapTileHosts fromSettings();
};

// The request URL of one tile; empty when the configured host is not an http or https
// address with a host name and nothing after it.
QString mapTileUrl(const MapTileHosts& hosts, int source, int z, int x, int y);

// The "2d_tile.json" of a local DOM or DSM pyramid.
struct TilePyramidDescriptor {
    bool valid = false;  // both arrays of the right length and level max >= level min
    double west = 0, south = 0, east = 0, north = 0;
    int levelMin = 0;
    int levelMax = -1;
};

// Reads folder + "/2d_tile.json"; invalid when it does not open or does not describe a pyramid
// (levels outside 0 .. 30 included).
TilePyramidDescriptor readTilePyramidDescriptor(const QString& folder);
