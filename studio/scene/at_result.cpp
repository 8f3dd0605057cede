/*
 * Finds photos by file name and projects world points into photos. The name lookup relies on a
 * hash that indexPhotos builds from the photo list, and falls back to a linear walk when the photo
 * count has changed since. The projection reads the photo's pose and its photogroup's camera model
 * and changes nothing in the result.
 */
#include "scene/at_result.h"

namespace scene {

namespace {

// Folding gives the same equality as a case-insensitive comparison, as a hash key.
QString fileNameKey(const QString& path)
{
    return photoFileName(path).toCaseFolded();
}

} // namespace

QString photoFileName(const QString& path)
{
    // Without a separator both searches give -1 and the whole path is the name; a path ending in a
    // separator gives an empty name.
    const qsizetype slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

void AtResult::indexPhotos()
{
    photoByFileName_.clear();
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const QString key = fileNameKey(photos[i].imagePath);
        // The first photo keeps a duplicated name, which matches what the linear walk in
        // findPhotoByFileName returns.
        if (!key.isEmpty() && !photoByFileName_.contains(key))
            photoByFileName_.insert(key, static_cast<int>(i));
    }
    indexedPhotoCount_ = photos.size();
}

int AtResult::findPhotoByFileName(const QString& path) const
{
    const QString name = photoFileName(path);
    if (name.isEmpty())
        return -1;
    // The count starts at -1, so a result that was never indexed takes the walk below.
    if (indexedPhotoCount_ == photos.size())
        return photoByFileName_.value(name.toCaseFolded(), -1);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (photoFileName(photos[i].imagePath).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool AtResult::projectToPhoto(int photoIndex, const double xyz[3], double& u, double& v) const
{
    if (photoIndex < 0 || photoIndex >= photos.size())
        return false;
    const AtPhoto& photo = photos[photoIndex];
    if (!photo.valid)
        return false;
    if (photo.photogroupIndex < 0 || photo.photogroupIndex >= photogroups.size())
        return false;
    const AtPhotogroup& g = photogroups[photo.photogroupIndex];
    if (g.focalPx <= 0)
        return false;

    const double* R = photo.rotation;
    const double dx = xyz[0] - photo.centre[0];
    const double dy = xyz[1] - photo.centre[1];
    const double dz = xyz[2] - photo.centre[2];
    const double z = R[6] * dx + R[7] * dy + R[8] * dz;
    // Behind the camera, or so close to its plane that the division is meaningless.
    if (z <= 1e-6)
        return false;
    const double x = (R[0] * dx + R[1] * dy + R[2] * dz) / z;
    const double y = (R[3] * dx + R[4] * dy + R[5] * dz) / z;

    const double r2 = x * x + y * y;
    // With k1 = -0.1, the other coefficients 0 and x = 0.5, y = 0: r2 = 0.25, radial = 0.975, xd =
    // 0.4875; focalPx 1000 and cx 2000 then give u = 2487.5.
    const double radial = 1 + g.k1 * r2 + g.k2 * r2 * r2 + g.k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * g.p1 * x * y + g.p2 * (r2 + 2 * x * x);
    const double yd = y * radial + g.p1 * (r2 + 2 * y * y) + 2 * g.p2 * x * y;
    u = g.focalPx * xd + g.cx;
    v = g.focalPx * yd + g.cy;
    return true;
}

} // namespace scene
