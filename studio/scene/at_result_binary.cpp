/*
 * Parses the binary triangulation result in one forward pass and moves everything into the world
 * frame as it goes. The sections carry no tags, so readFrom must consume them in file order:
 * header, cameras, georeference, offset, photos, tie points, observations. The transform is
 * complete before the first photo is read, because camera centres and tie points both go through
 * it. Observations refer to photos and points by position, which is why they come last and need
 * the stored lists. The path and byte-array entry points differ only in how they construct the
 * reader.
 */
#include "scene/at_result_binary.h"

#include "scene/at_result_xml.h"
#include "scene/bin_reader.h"
#include "scene/point_preview.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace scene {

namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'H', 'E', 'A', 'D'};
constexpr int kHeaderBlockBytes = 192;
constexpr std::uint32_t kMaxCameras = 100000;
constexpr std::uint32_t kMaxDescriptionBytes = 1000000;
constexpr std::uint32_t kMaxPhotos = 10000000;
constexpr std::uint32_t kMaxKeyBytes = 4096;
constexpr std::uint32_t kMaxPathBytes = 32768;
constexpr std::uint32_t kMaxTiePoints = 500000000;
// The last field photogroupFrom reads starts at byte 88 and takes 4 bytes, which makes 92.
constexpr qsizetype kCameraRecordBytes = 92;
// Twelve doubles: three rows of three rotation values and one translation value.
constexpr qsizetype kPoseBytes = 96;
constexpr int kPhotoSkippedBytes[2] = {16, 24};
constexpr int kExtensionBytes = 40;
// Three doubles of position, then one byte each for red, green and blue: 24 + 3.
constexpr qsizetype kTiePointBytes = 27;
// Two 32-bit indices (photo, point) and two doubles (x, y): 8 + 16.
constexpr qsizetype kObservationBytes = 24;

// readGeoreference handles 0 and 1 in one branch through a "<=" test, so their values matter; 2
// and anything above 3 reject the file.
enum GeoreferenceMode : std::uint32_t { Origin = 0, OriginAndSimilarity = 1, Description = 3 };

// The file's frame to the world frame: p ← s·(Mg·p) + Tg (only with a similarity), then + offset.
struct WorldTransform {
    bool hasSimilarity = false;
    double s = 1;
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
    double offset[3] = {0, 0, 0};

    // With s = 2, m the identity, t = (10, 0, 0) and offset = (0, 0, 5), the point (1, 2, 3)
    // becomes (12, 4, 11).
    void apply(double p[3]) const
    {
        if (hasSimilarity) {
            // Each output row needs all three input coordinates, so they are copied before p is
            // overwritten.
            const double q[3] = {p[0], p[1], p[2]};
            for (int r = 0; r < 3; ++r)
                p[r] = s * (m[r * 3] * q[0] + m[r * 3 + 1] * q[1] + m[r * 3 + 2] * q[2]) + t[r];
        }
        for (int k = 0; k < 3; ++k)
            p[k] += offset[k];
    }
};

// Lets one upper bound reject negative values too: -1 becomes 4294967295, far above each limit in
// use.
std::uint32_t asUnsigned(std::int32_t v)
{
    return static_cast<std::uint32_t>(v);
}

// Expects a full camera record. Bytes 0 to 3, 12 to 19 and 76 to 83 are not read, so the offsets
// are not contiguous.
AtPhotogroup photogroupFrom(const char* r)
{
    AtPhotogroup g;
    g.focalPx = BinReader::doubleAt(r + 4);
    g.cx = BinReader::doubleAt(r + 20);
    g.cy = BinReader::doubleAt(r + 28);
    g.k1 = BinReader::doubleAt(r + 36);
    g.k2 = BinReader::doubleAt(r + 44);
    g.k3 = BinReader::doubleAt(r + 52);
    g.p1 = BinReader::doubleAt(r + 60);
    g.p2 = BinReader::doubleAt(r + 68);
    g.width = BinReader::int32At(r + 84);
    g.height = BinReader::int32At(r + 88);
    return g;
}

// Fills the origin and the similarity, but not the offset, which readFrom reads next in every
// mode. True does not mean that the reads succeeded: a file cut short here is noticed when
// readFrom tests the reader after the photo count.
bool readGeoreference(BinReader& in, AtResult& result, WorldTransform& world)
{
    const std::uint32_t mode = asUnsigned(in.readInt32());
    if (mode <= OriginAndSimilarity) {
        result.origin[0] = in.readDouble();
        result.origin[1] = in.readDouble();
        // The third value is read only to move past it; AtResult keeps a two-value origin.
        in.readDouble();
        result.hasOrigin = true;
        if (mode == OriginAndSimilarity) {
            world.hasSimilarity = true;
            world.s = in.readDouble();
            for (double& v : world.m)
                v = in.readDouble();
            for (double& v : world.t)
                v = in.readDouble();
        }
        return true;
    }
    if (mode == Description) {
        const std::int32_t kind = in.readInt32();
        // Kind 1 is followed by a single integer, other kinds by a byte count and that many bytes.
        if (kind == 1 && in.ok()) {
            in.readInt32();
        } else {
            const std::uint32_t n = asUnsigned(in.readInt32());
            if (n > kMaxDescriptionBytes)
                return false;
            in.skip(n);
        }
        return true;
    }
    return false;
}

// One photo record; false rejects the file.
bool readPhoto(BinReader& in, const WorldTransform& world, AtResult& result)
{
    const std::int32_t number = in.readInt32();
    if (!in.ok())
        return false;
    const std::uint32_t keyLength = asUnsigned(in.readInt32());
    // The length comes from the file, so it is bounded before any bytes are requested with it; the
    // path length below is treated the same way.
    if (!in.ok() || keyLength > kMaxKeyBytes)
        return false;
    const QByteArray key = in.readBytes(static_cast<int>(keyLength));
    if (!in.ok())
        return false;
    const std::uint32_t pathLength = asUnsigned(in.readInt32());
    if (!in.ok() || pathLength > kMaxPathBytes)
        return false;
    const QByteArray path = in.readBytes(static_cast<int>(pathLength));

    AtPhoto photo;
    photo.photogroupIndex = in.readInt32();
    const char* pose = in.take(kPoseBytes);
    if (!pose)
        return false;
    double R[9];
    double t[3];
    for (int r = 0; r < 3; ++r) {
        // Row r starts at double r * 4, and its fourth value is the translation: t[1] is double 7,
        // at byte 56.
        for (int c = 0; c < 3; ++c)
            R[r * 3 + c] = BinReader::doubleAt(pose + (r * 4 + c) * 8);
        t[r] = BinReader::doubleAt(pose + (r * 4 + 3) * 8);
    }
    // The camera centre solves R·c + t = 0.
    double c[3];
    // The inverse of a rotation is its transpose, hence c = -Rᵀ·t, with R indexed by columns. For
    // the identity and t = (1, 2, 3) the centre is (-1, -2, -3). This holds only while R is
    // orthonormal.
    for (int j = 0; j < 3; ++j)
        c[j] = -(R[j] * t[0] + R[3 + j] * t[1] + R[6 + j] * t[2]);
    // Centres take the same transform as the tie points; otherwise cameras and points would drift
    // apart.
    world.apply(c);
    std::memcpy(photo.centre, c, sizeof c);
    if (world.hasSimilarity) {
        // R ← R·Mgᵀ: the scale belongs to positions only.
        double rotated[9];
        // A separate buffer is needed because every new value of a row uses all three old values
        // of that row.
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                rotated[r * 3 + k] = R[r * 3] * world.m[k * 3] + R[r * 3 + 1] * world.m[k * 3 + 1]
                    + R[r * 3 + 2] * world.m[k * 3 + 2];
            }
        }
        std::memcpy(R, rotated, sizeof R);
    }
    std::memcpy(photo.rotation, R, sizeof R);

    bool keyIsNumber = false;
    const int keyId = QString::fromLatin1(key).toInt(&keyIsNumber, 10);
    // A key that is a whole decimal number becomes the id: "12" gives 12, while "A12" or an empty
    // key falls back to the record's number.
    photo.id = keyIsNumber ? keyId : number;
    photo.imagePath = QString::fromLocal8Bit(path);
    photo.valid = true;

    in.skip(kPhotoSkippedBytes[0]);
    in.skip(kPhotoSkippedBytes[1]);
    // A non-zero flag announces a further block, which must be skipped for the next record to
    // start at the right byte.
    if (in.readInt32() != 0)
        in.skip(kExtensionBytes);
    // Tested before the append, so a record cut short never enters the photo list.
    if (!in.ok())
        return false;
    result.photos.append(photo);
    return true;
}

// byte / 255 in float, the same values as the division, without a division a point.
constexpr std::array<float, 256> kByteColour = [] {
    std::array<float, 256> v {};
    for (int i = 0; i < 256; ++i)
        v[i] = float(i) / 255.0f;
    return v;
}();

// Reads count records, appends them to the result when store is set and hands them to the preview
// when there is one. False means the data ended early; points from earlier blocks have by then
// already been delivered.
bool readTiePoints(BinReader& in, const WorldTransform& world, std::uint32_t count, AtResult& result,
    PointPreview* preview, bool store)
{
    // Whole blocks of records at a time; the count is never trusted for an allocation.
    constexpr std::uint32_t kPointsPerBlock = static_cast<std::uint32_t>(BinReader::kBlockSize / kTiePointBytes);
    std::uint64_t first = 0; // index of the block's first point
    for (std::uint32_t left = count; left > 0;) {
        const std::uint32_t n = qMin(left, kPointsPerBlock);
        const char* block = in.take(static_cast<qsizetype>(n) * kTiePointBytes);
        if (!block)
            return false;
        // The index k counts within the block, while the preview selects by position in the whole
        // file, hence first + k. The transform is applied before either output, so both hold world
        // coordinates.
        auto point = [&](std::uint32_t k) {
            const char* rec = block + static_cast<qsizetype>(k) * kTiePointBytes;
            double p[3] = {BinReader::doubleAt(rec), BinReader::doubleAt(rec + 8), BinReader::doubleAt(rec + 16)};
            world.apply(p);
            if (store) {
                AtTiePoint tiePoint;
                std::memcpy(tiePoint.xyz, p, sizeof p);
                result.tiePoints.append(tiePoint);
            }
            if (preview && preview->wants(first + k)) {
                const auto* rgb = reinterpret_cast<const unsigned char*>(rec + 24);
                preview->add(float(p[0]), float(p[1]), float(p[2]), kByteColour[rgb[0]], kByteColour[rgb[1]],
                    kByteColour[rgb[2]]);
            }
        };
        // Storing needs every point; a preview alone can jump. The mask rounds to a multiple of
        // the stride, which works only for powers of two: with first = 10 and stride 4 the first
        // index is (10 + 3) & ~3 = 12. The next is 16, and it is still 16 if the stride doubles to
        // 8 after point 12, because 20 & ~7 = 16.
        if (store || !preview) {
            for (std::uint32_t k = 0; k < n; ++k)
                point(k);
        } else {
            // Only the points the preview keeps are decoded: from one multiple of the stride to
            // the next (the stride may double on the way).
            for (std::uint64_t i = (first + preview->stride() - 1) & ~(preview->stride() - 1); i < first + n;
                 i = (i + preview->stride()) & ~(preview->stride() - 1))
                point(static_cast<std::uint32_t>(i - first));
        }
        first += n;
        left -= n;
    }
    return true;
}

// Needs the photos and the stored tie points in file order, since each record names both by
// position. A count of 0 is valid and reads nothing.
bool readObservations(BinReader& in, AtResult& result)
{
    const std::int32_t count = in.readInt32();
    if (!in.ok() || count < 0)
        return false;
    constexpr std::int32_t kPerBlock = static_cast<std::int32_t>(BinReader::kBlockSize / kObservationBytes);
    const qsizetype photoCount = result.photos.size();
    const qsizetype pointCount = result.tiePoints.size();
    for (std::int32_t left = count; left > 0;) {
        const std::int32_t n = qMin(left, kPerBlock);
        const char* block = in.take(static_cast<qsizetype>(n) * kObservationBytes);
        if (!block)
            return false;
        for (std::int32_t k = 0; k < n; ++k) {
            const char* rec = block + static_cast<qsizetype>(k) * kObservationBytes;
            const std::int32_t photo = BinReader::int32At(rec);
            const std::int32_t point = BinReader::int32At(rec + 4);
            // References outside the file's own sections are dropped one by one.
            if (photo < 0 || photo >= photoCount || point < 0 || point >= pointCount)
                continue;
            // The record's photo position is exchanged for the photo's id, which is what
            // AtObservation carries; the two may differ.
            result.tiePoints[point].observations.append(AtObservation{result.photos[photo].id,
                float(BinReader::doubleAt(rec + 8)), float(BinReader::doubleAt(rec + 16))});
        }
        left -= n;
    }
    return true;
}

bool readFrom(BinReader& in, bool withObservations, bool withPoints, int pointBudget, AtResult& result,
              QList<float>* preview, bool storeTiePoints)
{
    if (!in.ok())
        return false;

    // Nine bytes are consumed but only the first eight are compared.
    const char* head = in.take(9);
    if (!head || std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return false;
    in.skip(kHeaderBlockBytes);
    if (!in.ok())
        return false;

    const std::int32_t cameras = in.readInt32();
    // Subtracting 1 as unsigned turns 0 into the largest value, so one comparison accepts exactly
    // 1 to kMaxCameras and rejects zero and negative counts.
    if (!in.ok() || asUnsigned(cameras) - 1 > kMaxCameras - 1)
        return false;
    for (std::int32_t i = 0; i < cameras; ++i) {
        const char* record = in.take(kCameraRecordBytes);
        // A short record would be caught at the photo count; no need to run on until then.
        if (!record)
            return false;
        result.photogroups.append(photogroupFrom(record));
    }

    WorldTransform world;
    if (!readGeoreference(in, result, world))
        return false;
    for (double& v : world.offset)
        v = in.readDouble();

    const std::int32_t photos = in.readInt32();
    // The same wrap-around test as for the cameras: at least one photo is required.
    if (!in.ok() || asUnsigned(photos) - 1 > kMaxPhotos - 1)
        return false;
    for (std::int32_t i = 0; i < photos; ++i) {
        if (!readPhoto(in, world, result))
            return false;
    }
    // Done after the last append, because the index is used only while the photo count matches. It
    // also comes before the early return below, so a result without points is indexed too.
    result.indexPhotos();

    if (!withPoints)
        return in.ok();

    const std::uint32_t points = asUnsigned(in.readInt32());
    // Unlike cameras and photos, zero tie points are accepted.
    if (!in.ok() || points > kMaxTiePoints)
        return false;
    std::optional<PointPreview> thinning;
    // The thinning object exists only when a preview was asked for; otherwise readTiePoints gets a
    // null pointer.
    if (preview)
        thinning.emplace(*preview, pointBudget);
    if (!readTiePoints(in, world, points, result, thinning ? &*thinning : nullptr, storeTiePoints))
        return false;
    // Closes the preview once all points have been passed and before any observations are read.
    if (thinning)
        thinning->finish();

    if (!withObservations || !(storeTiePoints))
        return in.ok();
    return readObservations(in, result) && in.ok();
}

} // namespace

bool readAtResultBinary(const QString& path, bool withObservations, bool withPoints, int pointBudget,
    AtResult& result, QList<float>* preview, bool storeTiePoints)
{
    BinReader in(path);
    return readFrom(in, withObservations, withPoints, pointBudget, result, preview, storeTiePoints);
}

bool readAtResultBinaryFromBytes(QByteArrayView bytes, bool withObservations, bool withPoints, int pointBudget,
    AtResult& result, QList<float>* preview, bool storeTiePoints)
{
    BinReader in(bytes);
    return readFrom(in, withObservations, withPoints, pointBudget, result, preview, storeTiePoints);
}

AtResult loadAtResultBinary(const QString& path, bool withObservations, bool withPoints)
{
    AtResult result;
    // The budget of 0 has no effect, as no preview is passed. On failure a fresh result is
    // returned, since the local one may hold the sections read before the error.
    if (!readAtResultBinary(path, withObservations, withPoints, 0, result))
        return AtResult{};
    return result;
}

AtResult loadAtResult(const QString& path, bool withObservations, bool withPoints)
{
    if (path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return loadAtResultBinary(path, withObservations, withPoints);
    return readAtResultXml(path, withObservations);
}

} // namespace scene
