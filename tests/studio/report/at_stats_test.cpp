// The triangulation statistics of the quality report on small blocks built in memory: counts,
// residual bins, multiplicities and their median, the coverage grid, heights and the ground
// sample distance, and the height median of a large block against a plain selection.
#include "report_fixture.h"

#include "report/at_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace report_testing;

namespace {

// One camera 100 m above the origin; a tie point at (x, y, 0) observed `m` times by it, each
// observation `dx` pixels off.
scene::AtResult oneCameraBlock()
{
    scene::AtResult r;
    r.photogroups = {camera(1000)};
    r.photos = {nadirPhoto(7, "/flight/A/TS_0001.JPG", 0, 0, 100)};
    return r;
}

void addPoint(scene::AtResult& r, double x, double y, double z, int m, double dx = 0)
{
    scene::AtTiePoint t;
    t.xyz[0] = x;
    t.xyz[1] = y;
    t.xyz[2] = z;
    for (int k = 0; k < m; ++k)
        t.observations.append(observe(r, 0, t.xyz, dx));
    r.tiePoints.append(t);
}

TEST(AtStats, ResultWithoutTiePointsKeepsPhotoFiguresAndZeroesTheRest)
{
    scene::AtResult r = oneCameraBlock();
    r.photos.append(nadirPhoto(8, "C:\\flight\\TS_0002.JPG", 10, 5, 110));
    r.photos[1].valid = false;
    const AtStats s = computeAtStats(r);
    EXPECT_EQ(s.imageCount, 2);
    EXPECT_EQ(s.orientedCount, 1);
    ASSERT_EQ(s.photos.size(), 2);
    EXPECT_EQ(s.photos[0].fileName, "TS_0001.JPG");
    EXPECT_EQ(s.photos[1].fileName, "TS_0002.JPG");
    EXPECT_EQ(s.cameraPositions, (QList<QPointF>{QPointF(0, 0)}));
    ASSERT_EQ(s.cameras.size(), 1);
    EXPECT_EQ(s.cameras[0].photoCount, 1);
    EXPECT_DOUBLE_EQ(s.meanCameraZ, 100);
    EXPECT_EQ(s.observationCount, 0);
    EXPECT_EQ(s.rmsPx, 0);
    EXPECT_EQ(s.medianMultiplicity, 0);
    EXPECT_EQ(s.flightHeight, 0);
    EXPECT_EQ(s.gsd, 0);
    EXPECT_EQ(s.tieArea, 0);
    EXPECT_EQ(s.residualHistogram, QList<int>(13, 0));
    EXPECT_EQ(s.multiplicityHistogram, QList<int>(5, 0));
    EXPECT_TRUE(s.coverageGrid.isEmpty());
}

TEST(AtStats, ResidualsFallIntoQuarterPixelBins)
{
    const struct {
        double residual;
        int bin;
    } cases[] = {{0.0, 0}, {0.25, 1}, {2.99, 11}, {3.0, 12}, {40.0, 12}};
    for (const auto& c : cases) {
        scene::AtResult r = oneCameraBlock();
        addPoint(r, 1, 2, 0, 1, c.residual);
        const AtStats s = computeAtStats(r);
        QList<int> expected(13, 0);
        expected[c.bin] = 1;
        EXPECT_EQ(s.residualHistogram, expected) << c.residual;
        EXPECT_NEAR(s.rmsPx, c.residual, 1e-4);
        EXPECT_EQ(s.photos[0].observationCount, 1);
        EXPECT_NEAR(s.cameras[0].sumSquaredResidual, c.residual * c.residual, 1e-3);
    }
}

TEST(AtStats, MultiplicityBinsAndTheUpperMedian)
{
    scene::AtResult r = oneCameraBlock();
    for (int m : {0, 1, 2, 3, 4, 5, 6, 60})
        addPoint(r, m, m, 0, m);
    AtStats s = computeAtStats(r);
    EXPECT_EQ(s.multiplicityHistogram, (QList<int>{3, 1, 1, 1, 2}));

    scene::AtResult four = oneCameraBlock();
    for (int m : {5, 2, 4, 3})
        addPoint(four, m, 0, m, m);
    s = computeAtStats(four);
    EXPECT_EQ(s.medianMultiplicity, 4);
    EXPECT_EQ(s.medianTieZ, 4); // heights 5, 2, 4, 3: the upper middle value
}

TEST(AtStats, UnknownOrUnorientedPhotosAddNoObservation)
{
    scene::AtResult r = oneCameraBlock();
    r.photos.append(nadirPhoto(9, "/flight/TS_0003.JPG", 0, 0, 100));
    r.photos[1].valid = false;
    scene::AtTiePoint t;
    t.xyz[2] = 0;
    t.observations = {scene::AtObservation{123, 500, 400}, scene::AtObservation{9, 500, 400}};
    r.tiePoints.append(t);
    const AtStats s = computeAtStats(r);
    EXPECT_EQ(s.observationCount, 0);
    EXPECT_EQ(s.residualHistogram, QList<int>(13, 0));
    EXPECT_EQ(s.multiplicityHistogram, (QList<int>{1, 0, 0, 0, 0}));
}

TEST(AtStats, CoverageCellsHoldTenTimesTheMeanObservationCount)
{
    scene::AtResult r = oneCameraBlock();
    // Box 0..48 x 0..48: cell (row 0, column 0) gets points seen 3 and 4 times, cell (0, 1)
    // three points seen 2, 2 and 3 times, the far corner one point at maxX, maxY.
    addPoint(r, 0.1, 0.1, 0, 3);
    addPoint(r, 0.2, 0.2, 0, 4);
    addPoint(r, 1.5, 0.5, 0, 2);
    addPoint(r, 1.6, 0.5, 0, 2);
    addPoint(r, 1.7, 0.5, 0, 3);
    addPoint(r, 48, 48, 0, 2);
    const AtStats s = computeAtStats(r);
    ASSERT_EQ(s.coverageGrid.size(), 48 * 48);
    EXPECT_EQ(s.coverageGrid[0], 35);
    EXPECT_EQ(s.coverageGrid[1], 23);
    EXPECT_EQ(s.coverageGrid[47 * 48 + 47], 20); // maxX lands in column 47, maxY in row 47
    EXPECT_EQ(std::count(s.coverageGrid.begin(), s.coverageGrid.end(), -1), 48 * 48 - 3);
    EXPECT_DOUBLE_EQ(s.tieArea, (48 - 0.1) * (48 - 0.1));

    scene::AtResult line = oneCameraBlock();
    addPoint(line, 0, 5, 0, 2);
    addPoint(line, 10, 5, 0, 2);
    const AtStats flat = computeAtStats(line);
    EXPECT_TRUE(flat.coverageGrid.isEmpty());
    EXPECT_EQ(flat.tieArea, 0);
}

TEST(AtStats, FlightHeightAndGroundSampleDistance)
{
    scene::AtResult r = oneCameraBlock();
    r.photogroups.append(camera(1)); // a focal of 1 px does not enter the mean
    r.photos.append(nadirPhoto(8, "/flight/TS_0002.JPG", 10, 0, 200, 1));
    addPoint(r, 0, 0, 10, 2);
    addPoint(r, 5, 5, 20, 2);
    const AtStats s = computeAtStats(r);
    EXPECT_DOUBLE_EQ(s.meanCameraZ, 150);
    EXPECT_DOUBLE_EQ(s.medianTieZ, 20);
    EXPECT_DOUBLE_EQ(s.flightHeight, 130);
    EXPECT_DOUBLE_EQ(s.gsd, 80.0 / 1000);

    r.photogroups[0].focalPx = 0.5;
    const AtStats none = computeAtStats(r);
    EXPECT_EQ(none.gsd, 0);
    EXPECT_DOUBLE_EQ(none.flightHeight, 130);
}

// The height median is selected without a copy of the heights; it must agree with a plain
// selection, negative heights, equal values and signed zeros included.
TEST(AtStats, HeightMedianAgreesWithAPlainSelection)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<double> height(-500, 500);
    for (int n : {1, 2, 3, 1000, 20001}) {
        scene::AtResult r;
        std::vector<double> zs;
        for (int i = 0; i < n; ++i) {
            scene::AtTiePoint t;
            t.xyz[2] = i % 10 == 0 ? std::round(height(random) / 100) : height(random);
            zs.push_back(t.xyz[2]);
            r.tiePoints.append(t);
        }
        std::nth_element(zs.begin(), zs.begin() + n / 2, zs.end());
        EXPECT_DOUBLE_EQ(computeAtStats(r).medianTieZ, zs[size_t(n / 2)]) << n;
    }
}

} // namespace
