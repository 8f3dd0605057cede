// Candidate photographs on the stand-in's triangulation of the sample flight: a control point
// placed on a tie point must be predicted in every photograph that measured that tie point, at
// the measured pixel, and those photographs must lead the list after the marked one.
#include "corva/corva_test_support.h"
#include "gcp/gcp_candidates.h"
#include "scene/at_result_binary.h"
#include "scene/geodesy.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

namespace {

void ignoreProgress(int, float, float) {}
void ignoreMessage(const char*) {}
void ignoreBlock(const char*, int, int) {}
void ignoreFinish(int) {}

// The geodetic position of a point of the result's local frame (about its origin, height 0).
void localToGeodetic(const scene::AtResult& at, const double xyz[3], double& lat, double& lon, double& h)
{
    lat = at.origin[0] + xyz[1] / 110574.0;
    lon = at.origin[1] + xyz[0] / 102800.0;
    h = xyz[2];
    for (int i = 0; i < 30; ++i) {
        double e = 0, n = 0, u = 0;
        geodeticToEnu(lat, lon, h, at.origin[0], at.origin[1], 0, &e, &n, &u);
        lat += (xyz[1] - n) / 110574.0;
        lon += (xyz[0] - e) / 102800.0;
        h += xyz[2] - u;
    }
}

} // namespace

TEST(GcpCandidatesOnTheStandIn, ATiePointIsPredictedWhereItWasMeasured)
{
    QTemporaryDir dir;
    const std::vector<std::string> images = corva_test::sharedSampleFlight(6, 5);
    ASSERT_EQ(images.size(), 30u);
    const std::string work = dir.filePath("work").toStdString();
    QDir().mkpath(QString::fromStdString(work));
    const corva_test::TextAnswer packed = corva_test::packText(corva_test::specFor(work, images, "at"));
    ASSERT_EQ(packed.fillCode, 11000);
    std::string task = packed.bytes;
    if (!task.empty() && task.back() == '\0')
        task.pop_back();
    const RunCallbacks callbacks{ignoreProgress, ignoreMessage, ignoreBlock, ignoreFinish, nullptr};
    int stop = 0;
    ASSERT_EQ(vorn_run(task.c_str(), &callbacks, &stop), 11000);

    const scene::AtResult withPoints = scene::loadAtResult(dir.filePath("work/kvat01.bin"), true, true);
    const scene::AtResult at = scene::loadAtResult(dir.filePath("work/kvat01.bin"), false, false);
    ASSERT_TRUE(at.hasOrigin);
    ASSERT_EQ(at.photos.size(), 30);

    // A tie point seen by several photographs.
    const scene::AtTiePoint* tie = nullptr;
    for (const scene::AtTiePoint& t : withPoints.tiePoints) {
        if (t.observations.size() >= 4) {
            tie = &t;
            break;
        }
    }
    ASSERT_NE(tie, nullptr);
    double lat = 0, lon = 0, h = 0;
    localToGeodetic(at, tie->xyz, lat, lon, h);
    GcpPoint point;
    point.id = "T";
    point.east = lon;
    point.north = lat;
    point.alt = h;

    QStringList photos;
    QHash<int, QString> pathById;
    for (const scene::AtPhoto& p : at.photos) {
        photos << p.imagePath;
        pathById.insert(p.id, p.imagePath);
    }
    const QString marked = pathById.value(tie->observations.first().photoId);
    point.observations.append(GcpObservation{marked, tie->observations.first().x, tie->observations.first().y});

    const GcpCrs geographic;
    for (const scene::AtObservation& o : tie->observations) {
        QPointF px;
        ASSERT_TRUE(predictPixel(at, pathById.value(o.photoId), point, geographic, px)) << o.photoId;
        EXPECT_NEAR(px.x(), o.x, 1.0);
        EXPECT_NEAR(px.y(), o.y, 1.0);
    }

    const QList<GcpCandidate> ranked = rankCandidates(&point, photos, at, geographic, false, GeoStats());
    ASSERT_EQ(ranked.size(), 30);
    EXPECT_EQ(ranked.first().path, marked);
    EXPECT_EQ(ranked.first().state, GcpCandidate::Marked);
    QSet<QString> seenBy;
    for (const scene::AtObservation& o : tie->observations)
        seenBy.insert(pathById.value(o.photoId));
    int candidates = 0;
    for (const GcpCandidate& c : ranked) {
        if (c.state == GcpCandidate::Candidate) {
            ++candidates;
            EXPECT_TRUE(c.hasPrediction);
        }
        if (seenBy.contains(c.path) && c.path != marked)
            EXPECT_EQ(c.state, GcpCandidate::Candidate) << c.path.toStdString();
    }
    EXPECT_GE(candidates, int(seenBy.size()) - 1);
    for (int i = 1; i + 1 < ranked.size(); ++i) {
        if (ranked[i].state == ranked[i + 1].state && ranked[i].state == GcpCandidate::Candidate)
            EXPECT_LE(ranked[i].distance, ranked[i + 1].distance);
    }

    // A new point, its coordinates not set yet (0, 0, 0), and one far outside the block: neither
    // is looked for on any photograph (projected through the globe, 0, 0 lands in them).
    GcpPoint fresh;
    fresh.id = "GCP1";
    GcpPoint far = point;
    far.observations.clear();
    far.east += 0.2;
    for (const GcpPoint& p : {fresh, far}) {
        SCOPED_TRACE(p.east);
        EXPECT_FALSE(gcpPointUnplaceableReason(p, geographic, at, false, GeoStats()).isEmpty());
        int offered = 0;
        for (const GcpCandidate& c : rankCandidates(&p, photos, at, geographic, false, GeoStats()))
            offered += c.state == GcpCandidate::Candidate || c.hasPrediction;
        EXPECT_EQ(offered, 0);
    }
}
