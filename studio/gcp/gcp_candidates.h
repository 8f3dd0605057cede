#pragma once
// Which photographs should show a control point, best first: with a triangulation, those into
// whose image the point projects, nearest the image centre first; without one, those taken
// within 0.7 flight heights of it on the ground. Photographs already marked always lead.

#include "gcp/gcp_image_geo.h"
#include "scene/at_result.h"
#include "scene/gcp_set.h"
#include "scene/tm_params.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

// The editor's control-point system: geographic (east = longitude, north = latitude) or
// Transverse Mercator, usable only when `tm.ok`.
struct GcpCrs {
    bool isGeographic = true;
    TmParams tm;

    bool supportsPositions() const { return isGeographic || tm.ok; }
};

// False for a point outside the system's range or a projection that gives no finite answer.
bool gcpPointLatLon(const GcpPoint& point, const GcpCrs& crs, double& lat, double& lon);
// Horizontal east/north about the photo centroid.
bool gcpPointToLocalEnu(const GcpPoint& point, const GcpCrs& crs, const GeoStats& stats, double& east, double& north);
// The pixel of the point in the photograph with the adjusted camera model; only inside the
// image (0 <= u < width, 0 <= v < height).
bool predictPixel(const scene::AtResult& at, const QString& imagePath, const GcpPoint& point, const GcpCrs& crs,
                  QPointF& pixel);

struct GcpCandidate {
    enum State { Marked = 0, Candidate = 1, Other = 2 };
    QString path;
    int state = Other;
    double distance = 0;   // pixels from the image centre, or metres on the ground; +inf unknown
    bool hasPrediction = false;
    QPointF predicted;
};

// Every photograph once, marked ones first, then candidates, then the rest; by distance within
// a state, project order among equals. `point` may be null (then the project's order).
QList<GcpCandidate> rankCandidates(const GcpPoint* point, const QStringList& imagePaths, const scene::AtResult& at,
                                   const GcpCrs& crs, bool geoLoaded, const GeoStats& stats);

// A point farther than this many flight heights from every photograph's ground point lies
// outside the block.
constexpr double kGcpOutsidePerFlightHeight = 1.5;
// Without photograph positions, a point farther than this from every adjusted camera.
constexpr double kGcpFarFromCamerasMetres = 2000;

// Why the point cannot be looked for on the photographs (no candidates, no predicted position),
// empty when it can: its coordinates are not set yet (a new point at 0, 0), are not a position
// in the CRS, or lie outside the block (by the photographs' positions once `geoLoaded`, else by
// the adjusted cameras). Empty as well when nothing tells where the block is.
QString gcpPointUnplaceableReason(const GcpPoint& point, const GcpCrs& crs, const scene::AtResult& at,
                                  bool geoLoaded, const GeoStats& stats);

// The candidate list's row text ("● TS_0001.JPG  70 m") and the distance note of the strip.
QString candidateNote(const GcpCandidate& c, bool showDistance);
QString candidateText(const GcpCandidate& c, const QString& note);

QString candidateStatusText(bool atHasPhotos, const GcpCrs& crs, bool geoLoaded, const GeoStats& stats);
