#pragma once
// Where the project's photographs were taken, for the control-point editor: EXIF GPS (cached per
// project in "image_gps.json" so each photograph is read once), replaced by the measured POS
// position when the POS data is usable; and what follows from them: the photo centroid, each
// photograph's local east/north about it, the flight height and the ground height.

#include "scene/image_geo.h"
#include "scene/tm_params.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <memory>

struct PosEntry {
    double x = 0;
    double y = 0;
    double z = 0;
};
// Key: imagePathKey of the entry's "image".
using PosTable = QHash<QString, PosEntry>;

// The entries of "pos.json"; `epsg` becomes its "epsg" (4326 when absent) when the file opens
// and keeps the caller's value otherwise. A later entry for the same photograph wins.
PosTable readPosJson(const QString& path, int& epsg);

// NaN for no values; the mean of the two middle ones for an even count.
double medianOf(QList<double> values);

// One record per photograph, in order; empty when `cancel` was raised (the cache file is then
// left as it was). Pool thread. The cache is rewritten, whole, only when it gained members; a
// member that is not an array of four is read again from the photograph.
QList<scene::ImageGeo> loadImageGeo(const QStringList& imagePaths, const QString& cacheFile, const PosTable& pos,
                                    bool posUsable, bool posGeographic, const TmParams& posTm,
                                    const std::shared_ptr<std::atomic_bool>& cancel);

struct GeoStats {
    bool centroidValid = false;
    double centroidLat = 0;
    double centroidLon = 0;
    QList<QPointF> imageLocal;   // east, north per photograph; NaN when unknown
    double flightHeight = 100;
    double groundHeight = std::numeric_limits<double>::quiet_NaN();
};

// Recomputes `stats` from the positions (one per photograph, else nothing is computed) and the
// control points' heights; with no valid position the heights keep their values.
void computeGeoStats(const QList<scene::ImageGeo>& imageGeo, int photoCount, const QList<double>& controlHeights,
                     GeoStats& stats);
