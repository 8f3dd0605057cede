/*
 * Projects world points into photo pixels and finds photos by file name, on results built in
 * memory. One helper makes a single posed photo with its camera, the other makes photos that carry
 * just an image path. The projection tests compare hand-worked pixels, then break one condition at
 * a time; the lookup tests ask the same questions with and without indexPhotos(), which must not
 * change an answer.
 */
#include "scene/at_result.h"

#include <gtest/gtest.h>

namespace {

// photogroupIndex is left at its default, which has to point at the one group appended here. R is
// read row by row.
scene::AtResult oneCamera(const scene::AtPhotogroup& group, const double R[9], const double centre[3])
{
    scene::AtResult result;
    result.photogroups.append(group);
    scene::AtPhoto photo;
    photo.valid = true;
    std::copy(R, R + 9, photo.rotation);
    std::copy(centre, centre + 3, photo.centre);
    result.photos.append(photo);
    return result;
}

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kAtZero[3] = {0, 0, 0};

TEST(AtResultProjection, MatchesHandComputedPixels)
{
    // p1 weights 2xy in x' and r² + 2y² in y'. p1 and p2 differ in value, so swapping them changes
    // the pixels.
    scene::AtPhotogroup distorted;
    distorted.focalPx = 1000;
    distorted.cx = 500;
    distorted.cy = 400;
    distorted.k1 = 0.1;
    distorted.k2 = 0.01;
    distorted.k3 = 0.001;
    distorted.p1 = 0.001;
    distorted.p2 = 0.002;
    scene::AtPhotogroup pinhole = distorted;
    pinhole.k1 = pinhole.k2 = pinhole.k3 = pinhole.p1 = pinhole.p2 = 0;
    // Turned a quarter about z and standing off the origin, so that a transposed rotation or a
    // centre left out shows.
    const double quarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // In the second case X - centre is (0.1, 0.3, 2), which the turn makes (0.3, -0.1, 2).
    // Dividing by the depth gives (0.15, -0.05), so u = 500 + 150 and v = 400 - 50. A transposed
    // turn would give 350 and 450.
    const double offCentre[3] = {10, 20, 5};

    struct Case {
        const char* name;
        scene::AtPhotogroup group;
        const double* R;
        const double* centre;
        double X[3];
        double u, v;
    } cases[] = {
        // x = 0.2, y = 0.1, r² = 0.05, radial = 1.005025125;
        // x' = 0.201005025 + 0.00004 + 0.00026, y' = 0.1005025125 + 0.00007 + 0.00008.
        {"radial and tangential", distorted, kIdentity, kAtZero, {0.2, 0.1, 1}, 701.305025, 500.6525125},
        {"rotated and moved", pinhole, quarterTurn, offCentre, {10.1, 20.3, 7}, 650, 350},
    };
    for (const Case& c : cases) {
        const scene::AtResult result = oneCamera(c.group, c.R, c.centre);
        double u = 0, v = 0;
        ASSERT_TRUE(result.projectToPhoto(0, c.X, u, v)) << c.name;
        EXPECT_NEAR(u, c.u, 1e-9) << c.name;
        EXPECT_NEAR(v, c.v, 1e-9) << c.name;
    }
}

TEST(AtResultProjection, ImpossibleCasesFailAndLeaveTheOutputs)
{
    scene::AtPhotogroup group;
    group.focalPx = 1000;
    const double ahead[3] = {0, 0, 10};

    struct Case {
        const char* name;
        int photoIndex;
        double X[3];
        // Breaks the good result for one case; null where the index or the point alone makes the
        // projection fail.
        void (*edit)(scene::AtResult&);
    } cases[] = {
        {"negative index", -1, {0, 0, 10}, nullptr},
        {"index past the photos", 1, {0, 0, 10}, nullptr},
        {"photo without pose", 0, {0, 0, 10}, [](scene::AtResult& r) { r.photos[0].valid = false; }},
        {"negative photogroup", 0, {0, 0, 10}, [](scene::AtResult& r) { r.photos[0].photogroupIndex = -1; }},
        {"photogroup past the list", 0, {0, 0, 10}, [](scene::AtResult& r) { r.photos[0].photogroupIndex = 1; }},
        {"no focal length", 0, {0, 0, 10}, [](scene::AtResult& r) { r.photogroups[0].focalPx = 0; }},
        {"on the depth limit", 0, {0, 0, 1e-6}, nullptr},
        {"behind the camera", 0, {0, 0, -5}, nullptr},
    };
    for (const Case& c : cases) {
        scene::AtResult result = oneCamera(group, kIdentity, kAtZero);
        if (c.edit)
            c.edit(result);
        // Marker values: a failed call must leave both as they were.
        double u = -7, v = -9;
        EXPECT_FALSE(result.projectToPhoto(c.photoIndex, c.X, u, v)) << c.name;
        EXPECT_EQ(u, -7) << c.name;
        EXPECT_EQ(v, -9) << c.name;
    }
    const scene::AtResult result = oneCamera(group, kIdentity, kAtZero);
    double u = 0, v = 0;
    // The limit itself is excluded: depth 1e-6 fails above, and this slightly larger one passes.
    // With the identity pose the depth is simply X[2].
    const double justAhead[3] = {0, 0, 1.0000001e-6};
    EXPECT_TRUE(result.projectToPhoto(0, justAhead, u, v));
    EXPECT_TRUE(result.projectToPhoto(0, ahead, u, v));
}

scene::AtResult photosNamed(std::initializer_list<const char*> paths)
{
    scene::AtResult result;
    for (const char* p : paths) {
        scene::AtPhoto photo;
        photo.imagePath = QString::fromUtf8(p);
        result.photos.append(photo);
    }
    return result;
}

TEST(AtResultFindPhoto, ByFileNameIgnoringCaseAndFolders)
{
    struct Case {
        const char* query;
        int index;
    } cases[] = {
        {"D:/A/IMG_001.JPG", 1},
        {"img_002.jpg", 2},        // the first of two photos with this name
        {"E:\\survey\\Img_003.Jpg", 3}, // a Windows path from a control-point file
        {"/data/IMG_004.JPG", -1},
        {"", -1},
        {"/data/", -1},
    };
    // The empty path at index 0 is a trap: a query without a file name, such as "/data/", must
    // give -1 and not match it.
    scene::AtResult unindexed = photosNamed({"", "/data/img_001.jpg", "/a/IMG_002.JPG", "C:\\f\\IMG_003.JPG", "/b/img_002.jpg"});
    scene::AtResult indexed = unindexed;
    indexed.indexPhotos();
    for (const Case& c : cases) {
        EXPECT_EQ(unindexed.findPhotoByFileName(QString::fromUtf8(c.query)), c.index) << c.query;
        EXPECT_EQ(indexed.findPhotoByFileName(QString::fromUtf8(c.query)), c.index) << c.query;
    }
}

TEST(AtResultFindPhoto, PhotosAddedAfterIndexingAreStillFound)
{
    scene::AtResult result = photosNamed({"/a/one.jpg"});
    result.indexPhotos();
    scene::AtPhoto later;
    later.imagePath = QStringLiteral("/a/two.jpg");
    result.photos.append(later);
    // The index was built when the list held one photo, so a miss in it must not be taken as the
    // final answer.
    EXPECT_EQ(result.findPhotoByFileName(QStringLiteral("TWO.JPG")), 1);
    result.indexPhotos();
    EXPECT_EQ(result.findPhotoByFileName(QStringLiteral("TWO.JPG")), 1);
}

} // namespace
