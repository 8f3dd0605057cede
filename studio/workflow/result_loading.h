#pragma once
// The decoding side of showing a project's results: the tasks that run on the global thread
// pool (photograph positions, the mesh with its PLY fallback, the orthophoto overlay), the
// status texts of what was loaded, and the cache of full triangulation results the info panel
// reads. Tasks touch no widget and share nothing with the GUI thread.

#include "scene/at_result.h"
#include "scene/lat_lon.h"
#include "scene/mesh_data.h"
#include "scene/tm_params.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class ProjectRecord;

// Decode budgets of the views.
constexpr int kAtScenePointBudget = 2000000;
constexpr int kLasPointBudget = 4000000;

// One EXIF position per photograph, in order; photographs without one give an invalid entry.
QList<scene::LatLon> readImageLatLons(const QStringList& imagePaths);

// The OBJ when it yields a part, else the refined PLY; an empty OBJ path goes to the PLY, an
// empty PLY path leaves the OBJ's empty result (and its reason).
scene::MeshData loadMeshWithFallback(const QString& objPath, const QString& plyPath);

struct OverlayResult {
    QImage image;
    double west = 0;
    double north = 0;
    double east = 0;
    double south = 0;
    bool valid = false;
};

// The orthophoto preview with its corners in WGS-84. `projection` is the project's output
// system when it is a Transverse Mercator one the CRS database described (`ok`); otherwise the
// corners are taken as UTM about the central meridian of the projection text.
OverlayResult loadOverlayImage(const QString& pngPath, const QString& tfwPath, const QString& prjPath,
                               const QString& tifPath, const TmParams& projection = TmParams());

// The projection the overlay is placed with for an output EPSG code: the database's Transverse
// Mercator parameters, except for UTM zones (EPSG 32601–32660, 32701–32760), which keep the UTM
// path, and systems the database does not describe as Transverse Mercator. GUI thread (it asks
// the CRS database).
TmParams overlayProjectionFor(int outputEpsg);

// Counts in units of ten thousand, one decimal ("3.0").
QString formatWan(qint64 count);
QString atSceneStatusText(int cameraCount, qint64 pointFloats);
QString meshStatusText(const scene::MeshData& mesh);
QString pointCloudStatusText(qint64 pointFloats);
// The status line of a result that gave nothing: `failure` ("模型加载失败"), followed by "：" and
// the reader's reason when it gave one.
QString loadFailureText(const QString& failure, const QString& reason);
// Metres per orthophoto preview pixel: |world-file pixel x| × GeoTIFF width / preview width; 0
// when any of them is missing.
double orthoMetresPerPixel(double pixelSizeX, int tiffWidth, int previewWidth);
QString orthoStatusText(double metresPerPixel);

struct AtResultCacheEntry {
    qint64 modifiedMs = 0;
    QSharedPointer<scene::AtResult> atResult;
};

// Full triangulation results (no observations, no tie points) per result path, read again when
// the file's modification time changes. GUI thread.
class AtResultCache
{
public:
    // Null when the project has no result or it has neither photogroups nor photos (nothing is
    // cached then, so the next call reads again).
    QSharedPointer<scene::AtResult> get(const ProjectRecord& project);
    QSharedPointer<scene::AtResult> get(const QString& resultPath);
    int size() const { return int(entries.size()); }

private:
    QHash<QString, AtResultCacheEntry> entries;
};
