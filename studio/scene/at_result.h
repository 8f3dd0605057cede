#pragma once
// The full triangulation result: camera models (photogroups), photo poses and tie points with
// their observations, in the local east-north-up frame about `origin`. Plain values; the
// readers fill them (XML: at_result_xml.h, binary: at_result_binary.h).

#include <QHash>
#include <QList>
#include <QString>

namespace scene {

struct AtPhotogroup {
    int width = 0;
    int height = 0;
    double focalPx = 0;
    double cx = 0;
    double cy = 0;
    double k1 = 0;
    double k2 = 0;
    double k3 = 0;
    double p1 = 0;
    double p2 = 0;
};

// A world point X has camera coordinates p = R·(X − c); the camera looks along +p.z.
struct AtPhoto {
    int id = -1;
    int photogroupIndex = 0;
    QString imagePath;
    double centre[3] = {0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool valid = false;
};

struct AtObservation {
    int photoId = 0; // the photo's `id`, not its index
    float x = 0;
    float y = 0;
};

struct AtTiePoint {
    double xyz[3] = {0, 0, 0};
    QList<AtObservation> observations;
};

struct AtResult {
    QList<AtPhotogroup> photogroups;
    QList<AtPhoto> photos;
    QList<AtTiePoint> tiePoints;
    double origin[2] = {0, 0};
    bool hasOrigin = false;

    // Index of the first photo whose image file name equals that of `path`, ignoring letter
    // case; -1 when there is none or the name is empty. Uses the name index when it is current
    // (see indexPhotos), else walks the photos.
    int findPhotoByFileName(const QString& path) const;

    // Pixel position of world point `xyz` in photo `photoIndex` (Brown–Conrady distortion).
    // False, leaving u and v untouched, when the photo, its photogroup or the point's depth
    // rule it out. Does not test whether the pixel lies inside the image.
    bool projectToPhoto(int photoIndex, const double xyz[3], double& u, double& v) const;

    // Builds the file-name index behind findPhotoByFileName. The readers call it once; code
    // that edits `photos` afterwards calls it again (an index for another photo count is
    // ignored, one for the same count is trusted).
    void indexPhotos();

private:
    QHash<QString, int> photoByFileName_;
    qsizetype indexedPhotoCount_ = -1;
};

// The last path component, '/' or '\\' separated (result files written on Windows keep
// backslashes).
QString photoFileName(const QString& path);

} // namespace scene

