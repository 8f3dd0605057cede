/*
 * Checks the reader of binary triangulation results against files whose content is known exactly.
 * Most tests take sample(), change a few fields, let the fixture write the bytes into a temporary
 * folder and read them back through the scene functions. The tests cover the values read, the
 * count and length limits, truncated input, the choice of sections, the thinned point preview and
 * the choice of reader by file name. Tests that need the reader's verdict call the read functions
 * that return a bool, while the others use the load functions and look at the result they return.
 */
#include "at_binary_writer.h"
#include "scene/at_result_binary.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

using testing_support::writeFile;

namespace {

class AtResultBinary : public ::testing::Test {
protected:
    // Calls that keep the default name share one path within a test, so a path returned earlier
    // then refers to the file written last.
    QString write(const at_binary::File& file, const QString& name = QStringLiteral("kvat01.bin"))
    {
        return writeBytes(file.bytes(), name);
    }
    QString writeBytes(const QByteArray& bytes, const QString& name = QStringLiteral("kvat01.bin"))
    {
        const QString path = dir.filePath(name);
        // EXPECT is needed here, because the ASSERT macros return without a value and do not
        // compile in a function that returns a QString.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // Reports just the verdict: the result is thrown away, the preview budget is 0 and no preview
    // list is passed.
    bool accepts(const at_binary::File& file, bool withObservations = true, bool withPoints = true)
    {
        scene::AtResult result;
        return scene::readAtResultBinary(write(file), withObservations, withPoints, 0, result);
    }
    // GoogleTest builds a new fixture for each test, so each test starts with an empty folder that
    // is removed when the fixture is destroyed.
    QTemporaryDir dir;
};

// Two cameras, two photos and three points, with no observations. The second camera and the second
// photo carry unusual values, so that a field read from the wrong place shows up in a comparison.
at_binary::File sample()
{
    at_binary::File f;
    at_binary::Camera second;
    second.focalPx = 4321.5;
    second.cx = 3000.25;
    second.cy = 2000.75;
    second.k1 = 0.01;
    second.k2 = 0.02;
    second.k3 = 0.03;
    second.p1 = 0.004;
    second.p2 = 0.005;
    second.width = 6000;
    second.height = 4000;
    f.cameras.append(second);
    f.photos = {at_binary::photoAt(0, "/flight/IMG_0000.JPG"), at_binary::photoAt(1, "/flight/IMG_0001.JPG")};
    // The first photo has a numeric key and number 0, the second a key that is not a number and
    // number 41. Their ids are therefore 12 and 41, which cannot be confused with the indexes 0
    // and 1.
    f.photos[0].key = "12";
    f.photos[1].key = "IMG_12";
    f.photos[1].number = 41;
    f.photos[1].photogroup = 1;
    f.photos[1].extension = 1;
    // Each point's x is its own index; y and z start at 10 and 20, so the third point is (2, 12,
    // 22).
    for (int i = 0; i < 3; ++i)
        f.points.append(at_binary::Point{double(i), 10.0 + i, 20.0 + i, std::uint8_t(i), 128, 255});
    return f;
}

TEST_F(AtResultBinary, ReadsCamerasPhotosPointsAndObservations)
{
    at_binary::File f = sample();
    // The first three records are usable. The other three are dropped without failing the read,
    // which leaves points 0, 1 and 2 with two, none and one observation.
    f.observations = {{0, 0, 1.5, 2.5}, {1, 0, 3.5, 4.5}, {1, 2, 5, 6},
        {2, 1, 9, 9},   // photo index equal to the photo count
        {0, -1, 9, 9},  // negative point index
        {0, 3, 9, 9}};  // point index equal to the point count
    scene::AtResult r;
    ASSERT_TRUE(scene::readAtResultBinary(write(f), true, true, 0, r));

    ASSERT_EQ(r.photogroups.size(), 2);
    const scene::AtPhotogroup& g = r.photogroups[1];
    EXPECT_DOUBLE_EQ(g.focalPx, 4321.5);
    EXPECT_DOUBLE_EQ(g.cx, 3000.25);
    EXPECT_DOUBLE_EQ(g.cy, 2000.75);
    EXPECT_DOUBLE_EQ(g.k1, 0.01);
    EXPECT_DOUBLE_EQ(g.k2, 0.02);
    EXPECT_DOUBLE_EQ(g.k3, 0.03);
    EXPECT_DOUBLE_EQ(g.p1, 0.004);
    EXPECT_DOUBLE_EQ(g.p2, 0.005);
    EXPECT_EQ(g.width, 6000);
    EXPECT_EQ(g.height, 4000);

    EXPECT_TRUE(r.hasOrigin);
    EXPECT_DOUBLE_EQ(r.origin[0], 30.25);
    EXPECT_DOUBLE_EQ(r.origin[1], 120.125);

    ASSERT_EQ(r.photos.size(), 2); // the extension block after the second photo was skipped
    EXPECT_EQ(r.photos[0].id, 12);
    EXPECT_EQ(r.photos[1].id, 41);
    EXPECT_EQ(r.photos[1].photogroupIndex, 1);
    EXPECT_EQ(r.photos[1].imagePath, QStringLiteral("/flight/IMG_0001.JPG"));
    EXPECT_TRUE(r.photos[1].valid);
    // The file stores t = (-1, -2, -100), and the centre is −Rᵀ·t. Mode 0 and the zero offset
    // leave it where it is.
    EXPECT_DOUBLE_EQ(r.photos[1].centre[0], 1);
    EXPECT_DOUBLE_EQ(r.photos[1].centre[1], 2);
    EXPECT_DOUBLE_EQ(r.photos[1].centre[2], 100);
    // The search ignores case and returns the index in photos, here 1, not the id 41.
    EXPECT_EQ(r.findPhotoByFileName(QStringLiteral("img_0001.jpg")), 1);

    ASSERT_EQ(r.tiePoints.size(), 3);
    EXPECT_DOUBLE_EQ(r.tiePoints[2].xyz[1], 12);
    ASSERT_EQ(r.tiePoints[0].observations.size(), 2);
    EXPECT_EQ(r.tiePoints[0].observations[1].photoId, 41); // the photo's id, not its index
    EXPECT_FLOAT_EQ(r.tiePoints[0].observations[1].x, 3.5f);
    EXPECT_FLOAT_EQ(r.tiePoints[0].observations[1].y, 4.5f);
    EXPECT_TRUE(r.tiePoints[1].observations.isEmpty());
    EXPECT_EQ(r.tiePoints[2].observations.size(), 1);
}

TEST_F(AtResultBinary, PhotoIdComesFromANumericKeyElseTheNumber)
{
    // The key counts as an id when the whole of it is an integer, sign included. An empty key, or
    // digits with other characters around them, falls back to the photo's number, 77.
    struct Case {
        QByteArray key;
        int id;
    } cases[] = {{"12", 12}, {"IMG_12", 77}, {"", 77}, {"-4", -4}, {"12x", 77}};
    for (const Case& c : cases) {
        at_binary::File f;
        f.photos[0].number = 77;
        f.photos[0].key = c.key;
        const scene::AtResult r = scene::loadAtResultBinary(write(f), false, false);
        ASSERT_EQ(r.photos.size(), 1) << c.key.constData();
        EXPECT_EQ(r.photos[0].id, c.id) << c.key.constData();
    }
}

TEST_F(AtResultBinary, SimilarityAndOffsetMoveCentresAndPoints)
{
    at_binary::File f;
    f.mode = 1;
    f.scale = 2;
    f.Tg[0] = 10;
    f.offset[2] = 100;
    f.photos[0].t[0] = -1; // centre (1, 2, 3) with the identity rotation
    f.photos[0].t[1] = -2;
    f.photos[0].t[2] = -3;
    f.points = {at_binary::Point{1, 1, 1, 0, 0, 0}};
    // Positions become scale·Mg·X + Tg + offset. The centre gives 2·(1, 2, 3) + (10, 0, 0) + (0,
    // 0, 100) = (12, 4, 106), and the point (1, 1, 1) gives (12, 2, 102). The offset is thus added
    // after scaling; scaled with the rest it would give 206 for the centre's height.
    scene::AtResult r = scene::loadAtResultBinary(write(f), false, true);
    ASSERT_EQ(r.photos.size(), 1);
    EXPECT_DOUBLE_EQ(r.photos[0].centre[0], 12);
    EXPECT_DOUBLE_EQ(r.photos[0].centre[1], 4);
    EXPECT_DOUBLE_EQ(r.photos[0].centre[2], 106);
    ASSERT_EQ(r.tiePoints.size(), 1);
    EXPECT_DOUBLE_EQ(r.tiePoints[0].xyz[0], 12);
    EXPECT_DOUBLE_EQ(r.tiePoints[0].xyz[2], 102);

    // A similarity that turns the frame: positions turn with it, the rotation becomes R·Mgᵀ
    // (and so still maps the turned centre's neighbourhood the way it did before).
    const double turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}; // +90° about z
    std::copy(turn, turn + 9, f.Mg);
    f.scale = 1;
    f.Tg[0] = 0;
    f.offset[2] = 0;
    const double R[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::copy(R, R + 9, f.photos[0].R);
    // t = −R·c for c = (1, 2, 3).
    f.photos[0].t[0] = -1;
    f.photos[0].t[1] = -3;
    f.photos[0].t[2] = 2;
    r = scene::loadAtResultBinary(write(f), false, false);
    ASSERT_EQ(r.photos.size(), 1);
    const scene::AtPhoto& p = r.photos[0];
    // The quarter turn takes (x, y, z) to (-y, x, z), so (1, 2, 3) must arrive at (-2, 1, 3).
    // Scale, shift and offset were reset above so that the turn acts alone.
    EXPECT_NEAR(p.centre[0], -2, 1e-12);
    EXPECT_NEAR(p.centre[1], 1, 1e-12);
    EXPECT_NEAR(p.centre[2], 3, 1e-12);
    const double expected[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0}; // R·Mgᵀ
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(p.rotation[k], expected[k], 1e-12) << "element " << k;
}

TEST_F(AtResultBinary, BoundsAndModes)
{
    using Edit = std::function<void(at_binary::File&)>;
    // Each edit is applied to a fresh sample(), so a case differs from an accepted file just by
    // what its name says. Limits are mostly tested in pairs, the largest accepted value beside the
    // first rejected one, such as a key of 4096 and of 4097 bytes.
    struct Case {
        const char* name;
        Edit edit;
        bool accepted;
    } cases[] = {
        {"any header byte", [](auto& f) { f.headerByte = char(0xFF); }, true},
        {"wrong magic", [](auto& f) { f.magic = "VORNHEAX"; }, false},
        {"no cameras", [](auto& f) { f.cameras.clear(); }, false},
        {"100000 cameras", [](auto& f) { f.cameras = QList<at_binary::Camera>(100000); }, true},
        {"100001 cameras", [](auto& f) { f.cameraCount = 100001; }, false},
        {"negative camera count", [](auto& f) { f.cameraCount = -1; }, false},
        {"no photos", [](auto& f) { f.photos.clear(); }, false},
        {"10000001 photos", [](auto& f) { f.photoCount = 10000001; }, false},
        {"key of 4096 bytes", [](auto& f) { f.photos[0].key = QByteArray(4096, 'k'); }, true},
        {"key of 4097 bytes", [](auto& f) { f.photos[0].key = QByteArray(4097, 'k'); }, false},
        {"negative key length", [](auto& f) { f.photos[0].keyLength = -1; }, false},
        {"path of 32768 bytes", [](auto& f) { f.photos[0].path = QByteArray(32768, 'p'); }, true},
        {"path of 32769 bytes", [](auto& f) { f.photos[0].path = QByteArray(32769, 'p'); }, false},
        {"negative path length", [](auto& f) { f.photos[0].pathLength = -1; }, false},
        {"mode 2", [](auto& f) { f.mode = 2; }, false},
        {"mode 4", [](auto& f) { f.mode = 4; }, false},
        {"mode -1", [](auto& f) { f.mode = -1; }, false},
        {"mode 3, kind 1", [](auto& f) { f.mode = 3; }, true},
        {"mode 3, 1000000 description bytes", [](auto& f) { f.mode = 3; f.descriptionKind = 2; f.descriptionBytes = 1000000; }, true},
        {"mode 3, 1000001 description bytes", [](auto& f) { f.mode = 3; f.descriptionKind = 2; f.descriptionBytes = 1000001; }, false},
        {"no tie points", [](auto& f) { f.points.clear(); }, true},
        {"500000001 tie points", [](auto& f) { f.pointCount = 500000001; }, false},
        {"more tie points than the file holds", [](auto& f) { f.pointCount = 4; }, false},
        {"negative observation count", [](auto& f) { f.observationCount = -1; }, false},
        {"more observations than the file holds", [](auto& f) { f.observationCount = 1; }, false},
    };
    for (const Case& c : cases) {
        // For the two cases that announce more than the file holds, the sample matters. After its
        // three points of 27 bytes come just the 4 bytes of the observation count, too few for a
        // fourth point; after that count nothing follows, so a single announced observation is
        // already missing.
        at_binary::File f = sample();
        c.edit(f);
        EXPECT_EQ(accepts(f), c.accepted) << c.name;
    }

    // Mode 3 writes a description in place of the two origin values, so the photos are read but no
    // origin may be reported.
    at_binary::File f = sample();
    f.mode = 3;
    const scene::AtResult r = scene::loadAtResultBinary(write(f), false, false);
    ASSERT_EQ(r.photos.size(), 2);
    EXPECT_FALSE(r.hasOrigin);
}

TEST_F(AtResultBinary, EveryCutFileIsRejected)
{
    at_binary::File f = sample();
    // Mode 1 and one observation make the file contain the similarity block and a record in the
    // last section, so the cuts below fall inside those as well.
    f.mode = 1;
    f.observations = {{0, 0, 1, 1}};
    const QByteArray whole = f.bytes();
    scene::AtResult r;
    // The uncut bytes must be accepted first, from disk and from memory; otherwise the rejections
    // below would prove nothing about the cuts.
    ASSERT_TRUE(scene::readAtResultBinary(writeBytes(whole), true, true, 0, r));
    scene::AtResult inMemory;
    ASSERT_TRUE(scene::readAtResultBinaryFromBytes(whole, true, true, 0, inMemory));
    EXPECT_EQ(inMemory.photos.size(), r.photos.size());
    EXPECT_EQ(inMemory.tiePoints.size(), r.tiePoints.size());
    // Each proper prefix is tried, from the empty file to the one that lacks a single byte. Points
    // and observations are both requested, so the reader needs the file to its very end.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        scene::AtResult cut;
        QList<float> preview;
        EXPECT_FALSE(scene::readAtResultBinary(writeBytes(whole.left(n)), true, true, 4, cut, &preview)) << n << " bytes";
        scene::AtResult cutInMemory;
        QList<float> previewInMemory;
        const QByteArray left = whole.left(n);
        EXPECT_FALSE(scene::readAtResultBinaryFromBytes(left, true, true, 4, cutInMemory, &previewInMemory)) << n;
    }
}

TEST_F(AtResultBinary, ReadsOnlyTheSectionsAskedFor)
{
    at_binary::File f = sample();
    f.writePoints = false;
    // Observations without tie points: the file may end right after the photos.
    EXPECT_TRUE(accepts(f, true, false));
    // The same file fails once points are requested, because their count is missing. So a request
    // for observations has no effect unless points are requested too.
    EXPECT_FALSE(accepts(f, true, true));
    f.writePoints = true;
    f.writeObservations = false;
    EXPECT_TRUE(accepts(f, false, true));
    EXPECT_FALSE(accepts(f, true, true));

    // Here both sections are in the file, and asking for observations alone must still give no tie
    // points.
    const scene::AtResult noPoints = scene::loadAtResultBinary(write(sample()), true, false);
    EXPECT_EQ(noPoints.photos.size(), 2);
    EXPECT_TRUE(noPoints.tiePoints.isEmpty());
}

// The index of each point is its x coordinate, so the preview shows which points it kept.
QList<int> previewIndices(const QList<float>& preview)
{
    QList<int> out;
    // A preview point takes six floats, x, y, z and then the colour, so every sixth value is an x.
    for (qsizetype i = 0; i < preview.size(); i += 6)
        out.append(int(preview[i]));
    return out;
}

TEST_F(AtResultBinary, PreviewIsThinnedWhileReading)
{
    // The expected lists are those of a step that doubles whenever the kept points reach the
    // budget. With ten points and a budget of 4, reaching 0, 1, 2, 3 leaves 0, 2; going on by twos
    // reaches 0, 2, 4, 6 and leaves 0, 4; by fours 8 is added. A budget equal to the number of
    // points therefore thins as well, and zero or less means no thinning.
    struct Case {
        int points;
        int budget;
        QList<int> kept;
    } cases[] = {
        {10, 4, {0, 4, 8}},
        {3, 4, {0, 1, 2}},
        {4, 4, {0, 2}},
        {10, 1, {0}},
        {5, 0, {0, 1, 2, 3, 4}},
        {5, -3, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        at_binary::File f = sample();
        // previewIndices() takes x for the index, so no shift along x may be applied to the
        // points.
        f.offset[0] = 0;
        f.points.clear();
        for (int i = 0; i < c.points; ++i)
            f.points.append(at_binary::Point{double(i), 0, 0, 255, 51, 0});
        scene::AtResult r;
        QList<float> preview;
        ASSERT_TRUE(scene::readAtResultBinary(write(f), false, true, c.budget, r, &preview));
        EXPECT_EQ(previewIndices(preview), c.kept) << c.points << " points, budget " << c.budget;
        // The budget limits the preview alone; the tie points stay complete. The colour bytes 255,
        // 51 and 0 are divided by 255 and so give 1, 0.2 and 0.
        EXPECT_EQ(r.tiePoints.size(), c.points);
        ASSERT_GE(preview.size(), 6);
        EXPECT_FLOAT_EQ(preview[3], 1.0f);
        EXPECT_FLOAT_EQ(preview[4], 0.2f);
        EXPECT_FLOAT_EQ(preview[5], 0.0f);
    }

    // Display only: the preview is kept, the tie points are not.
    at_binary::File f = sample();
    scene::AtResult r;
    QList<float> preview;
    // The last argument turns off the storing of tie points. A budget of 100 is well above three
    // points, so the preview holds all 18 floats.
    ASSERT_TRUE(scene::readAtResultBinary(write(f), true, true, 100, r, &preview, false));
    EXPECT_EQ(preview.size(), 3 * 6);
    EXPECT_TRUE(r.tiePoints.isEmpty());
    EXPECT_FLOAT_EQ(preview[1], 10.0f);
    EXPECT_FLOAT_EQ(preview[2], 20.0f);
}

TEST_F(AtResultBinary, DisplayOnlyPreviewMatchesTheFullReadOverManyBlocks)
{
    // Enough points for several read blocks, with budgets that put stride changes anywhere.
    at_binary::File f = sample();
    f.points.clear();
    for (int i = 0; i < 150001; ++i)
        f.points.append(at_binary::Point{double(i), 0, 0, std::uint8_t(i), 0, 0});
    const QString path = write(f);
    // The file of about 4 MB is written once and read with each budget. 150001 equals the number
    // of points and so still thins, while 150002 lies just above it and keeps them all.
    for (int budget : {1, 2, 3, 1000, 77777, 150001, 150002}) {
        scene::AtResult full;
        QList<float> fromFull;
        ASSERT_TRUE(scene::readAtResultBinary(path, false, true, budget, full, &fromFull));
        scene::AtResult display;
        QList<float> fromDisplay;
        ASSERT_TRUE(scene::readAtResultBinary(path, false, true, budget, display, &fromDisplay, false));
        EXPECT_EQ(fromDisplay, fromFull) << "budget " << budget;
        EXPECT_EQ(full.tiePoints.size(), 150001);
        EXPECT_TRUE(display.tiePoints.isEmpty());
        // The list itself stays within the budget, not only its points.
        EXPECT_LE(fromDisplay.capacity(), qMax<qsizetype>(qsizetype(budget) * 6, 6 * 4096)) << "budget " << budget;
    }
}

TEST_F(AtResultBinary, LoadAtResultPicksTheReaderByName)
{
    // The upper-case suffix must still select the binary reader.
    const QString upper = write(sample(), QStringLiteral("RESULT.BIN"));
    const scene::AtResult bin = scene::loadAtResult(upper, false, true);
    EXPECT_EQ(bin.photos.size(), 2);
    EXPECT_EQ(bin.tiePoints.size(), 3);

    // Binary bytes under an XML name are read as XML, which finds nothing in them.
    const QString xmlName = write(sample(), QStringLiteral("result.bin.xml"));
    EXPECT_TRUE(scene::loadAtResult(xmlName, true, true).photos.isEmpty());

    writeFile(dir.filePath(QStringLiteral("opatat.xml")),
        "<R><Photo><ImagePath>a.jpg</ImagePath></Photo><TiePoint/></R>");
    const scene::AtResult xml = scene::loadAtResult(dir.filePath(QStringLiteral("opatat.xml")), true, false);
    EXPECT_EQ(xml.photos.size(), 1);
    EXPECT_EQ(xml.tiePoints.size(), 1); // the XML form follows the observations flag alone

    // A file that does not exist gives an empty result, which is how the load functions show a
    // failure, as they return no bool.
    EXPECT_TRUE(scene::loadAtResult(dir.filePath(QStringLiteral("missing.bin")), true, true).photos.isEmpty());
}

} // namespace
