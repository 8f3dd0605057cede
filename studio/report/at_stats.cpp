/*
 * Reduces a triangulation result to summary figures in one function, computeAtStats, supported by
 * helpers that select medians from counts. Photos are walked first, because the observation loop
 * needs the id-to-index table built there. The tie points then yield extent, residuals and
 * multiplicities. The medians come next, since flight height and ground sample distance depend on
 * the median tie height. The coverage grid comes last, as its cells are scaled by the finished
 * extent.
 */
#include "report/at_stats.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kResidualBins = 13;
constexpr int kMultiplicityBins = 5;

// A key whose unsigned order is the numeric order of the doubles (negative values flipped).
std::uint64_t orderKey(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & (std::uint64_t(1) << 63)) ? ~bits : bits | (std::uint64_t(1) << 63);
}

// Exact inverse of orderKey: a set top bit marks a value that was non-negative, a clear one a
// value whose bits were all inverted.
double fromOrderKey(std::uint64_t key)
{
    const std::uint64_t bits = (key & (std::uint64_t(1) << 63)) ? key & ~(std::uint64_t(1) << 63) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The element at rank `rank` (0-based, ascending) of the tie points' heights, found by
// selecting 16 bits of the order key per pass over the points: four passes, a table of 65536
// counters, and no copy of the heights.
double selectTieHeight(const QList<scene::AtTiePoint>& points, qint64 rank)
{
    std::vector<qint64> counts(1 << 16);
    std::uint64_t prefix = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        std::fill(counts.begin(), counts.end(), 0);
        const int known = 48 - shift; // bits of the prefix already fixed, from the top
        for (const scene::AtTiePoint& p : points) {
            const std::uint64_t key = orderKey(p.xyz[2]);
            // The test on known also keeps the first pass from shifting a 64-bit value by 64,
            // which is undefined.
            if (known > 0 && (key >> (64 - known)) != (prefix >> (64 - known)))
                continue;
            ++counts[(key >> shift) & 0xFFFF];
        }
        std::uint64_t digit = 0;
        for (; digit < 0xFFFF; ++digit) {
            if (rank < counts[digit])
                break;
            rank -= counts[digit];
        }
        prefix |= digit << shift;
    }
    return fromOrderKey(prefix);
}

// Upper median of the observation counts from a count per multiplicity.
double upperMedianMultiplicity(const std::map<qsizetype, qint64>& counts, qint64 rank)
{
    for (const auto& [m, n] : counts) {
        if (rank < n)
            return double(m);
        rank -= n;
    }
    return 0;
}

} // namespace

AtStats computeAtStats(const scene::AtResult& r)
{
    AtStats s;
    s.imageCount = int(r.photos.size());
    s.tiePointCount = int(r.tiePoints.size());
    s.photos.resize(r.photos.size());
    s.cameras.resize(r.photogroups.size());
    const qsizetype groupCount = r.photogroups.size();

    QHash<int, int> photoIndexById;
    photoIndexById.reserve(r.photos.size());
    double sumZ = 0;
    for (int j = 0; j < r.photos.size(); ++j) {
        const scene::AtPhoto& p = r.photos[j];
        s.photos[j].fileName = scene::photoFileName(p.imagePath);
        // Registered before the validity check, so observations of a photo that is not oriented
        // are still found; projectToPhoto decides whether they count. If an id occurs twice, the
        // later photo takes its observations.
        photoIndexById.insert(p.id, j);
        if (!p.valid)
            continue;
        ++s.orientedCount;
        s.cameraPositions.append(QPointF(p.centre[0], p.centre[1]));
        sumZ += p.centre[2];
        if (p.photogroupIndex >= 0 && p.photogroupIndex < groupCount)
            ++s.cameras[p.photogroupIndex].photoCount;
    }
    if (s.orientedCount > 0)
        s.meanCameraZ = sumZ / s.orientedCount;

    s.residualHistogram.fill(0, kResidualBins);
    s.multiplicityHistogram.fill(0, kMultiplicityBins);

    std::map<qsizetype, qint64> multiplicityCounts;
    double total = 0;
    bool first = true;
    for (const scene::AtTiePoint& t : r.tiePoints) {
        const qsizetype m = t.observations.size();
        ++multiplicityCounts[m];
        // Shifts by 2 and clamps at both ends: 1 observation gives bin 0, 4 give bin 2 and 9 give
        // bin 4.
        ++s.multiplicityHistogram[int(std::clamp<qsizetype>(m - 2, 0, kMultiplicityBins - 1))];
        if (first) {
            s.minX = s.maxX = t.xyz[0];
            s.minY = s.maxY = t.xyz[1];
            first = false;
        } else {
            s.minX = std::min(s.minX, t.xyz[0]);
            s.maxX = std::max(s.maxX, t.xyz[0]);
            s.minY = std::min(s.minY, t.xyz[1]);
            s.maxY = std::max(s.maxY, t.xyz[1]);
        }
        for (const scene::AtObservation& o : t.observations) {
            const auto found = photoIndexById.constFind(o.photoId);
            if (found == photoIndexById.constEnd())
                continue;
            const int j = *found;
            double u, v;
            // An observation that fails here is left out of the residual sums and counts, yet it
            // has already counted towards the point's multiplicity.
            if (!r.projectToPhoto(j, t.xyz, u, v))
                continue;
            const double d2 = (u - o.x) * (u - o.x) + (v - o.y) * (v - o.y);
            ++s.observationCount;
            total += d2;
            s.photos[j].observationCount += 1;
            s.photos[j].sumSquaredResidual += d2;
            const int g = r.photos[j].photogroupIndex;
            if (g >= 0 && g < groupCount) {
                s.cameras[g].observationCount += 1;
                s.cameras[g].sumSquaredResidual += d2;
            }
            // A residual that is not a finite number (a corrupt result) goes to the last bin.
            const double quarter = 4 * std::sqrt(d2);
            // The range is tested before the cast, since converting an oversized double to int is
            // undefined. A residual of 0.6 px gives 2.4 and so bin 2; 3 px gives 12, the last bin.
            const int bin = std::isfinite(quarter) && quarter < kResidualBins - 1 ? int(quarter) : kResidualBins - 1;
            ++s.residualHistogram[bin];
        }
    }
    if (s.observationCount >= 1)
        s.rmsPx = std::sqrt(total / double(s.observationCount));

    const qint64 n = r.tiePoints.size();
    if (n > 0) {
        // Rank n / 2 makes this the upper median: of 4 points it picks rank 2, the third smallest.
        s.medianMultiplicity = upperMedianMultiplicity(multiplicityCounts, n / 2);
        s.medianTieZ = selectTieHeight(r.tiePoints, n / 2);
        s.tieArea = (s.maxY - s.minY) * (s.maxX - s.minX);
    }

    if (s.orientedCount > 0 && n > 0) {
        s.flightHeight = s.meanCameraZ - s.medianTieZ;
        double gsdSum = 0;
        int gsdCount = 0;
        for (const scene::AtPhoto& p : r.photos) {
            if (!p.valid || p.photogroupIndex < 0 || p.photogroupIndex >= groupCount)
                continue;
            const double f = r.photogroups[p.photogroupIndex].focalPx;
            // Written as a negation so that a NaN focal length is skipped too.
            if (!(f > 1))
                continue;
            // Uses the photo's own height above the median tie point: 100 m at a focal length of
            // 4000 px gives 0.025 m per pixel.
            gsdSum += (p.centre[2] - s.medianTieZ) / f;
            ++gsdCount;
        }
        if (gsdCount > 0)
            s.gsd = gsdSum / gsdCount;
    }

    // Both spans must be positive because they are divisors below; otherwise coverageGrid stays
    // empty.
    if (n > 0 && s.maxX > s.minX && s.maxY > s.minY) {
        const int N = s.coverageGridSize;
        std::vector<qint64> sums(size_t(N) * N, 0);
        std::vector<qint64> counts(size_t(N) * N, 0);
        const double spanX = s.maxX - s.minX, spanY = s.maxY - s.minY;
        for (const scene::AtTiePoint& t : r.tiePoints) {
            const double fx = (t.xyz[0] - s.minX) / spanX * N;
            const double fy = (t.xyz[1] - s.minY) / spanY * N;
            // A point at maxX gives fx = N and is pulled back into the last column. The inner
            // clamp keeps the cast to int in range, and a non-finite value falls into column 0.
            const int c = std::clamp(std::isfinite(fx) ? int(std::clamp(fx, -1.0, double(N))) : 0, 0, N - 1);
            const int row = std::clamp(std::isfinite(fy) ? int(std::clamp(fy, -1.0, double(N))) : 0, 0, N - 1);
            const size_t cell = size_t(row) * N + c;
            sums[cell] += t.observations.size();
            counts[cell] += 1;
        }
        s.coverageGrid.resize(qsizetype(N) * N);
        // Integer division truncates: points with 3 and 4 observations give 70 / 2 = 35. The -1
        // keeps an empty cell distinct from one whose points have no observations, which gives 0.
        for (size_t i = 0; i < sums.size(); ++i)
            s.coverageGrid[qsizetype(i)] = counts[i] == 0 ? -1 : int((sums[i] * 10) / counts[i]);
    }
    return s;
}
