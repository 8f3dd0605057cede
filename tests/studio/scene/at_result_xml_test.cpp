/*
 * Writes small XML documents to a temporary folder, reads them with readAtResultXml and checks the
 * AtResult that comes back. The tests read kDocument whole, with and without observations, and
 * also cut short; shorter documents made on the spot cover the origin and an element nested where
 * text belongs. The reader is lenient: a missing or unreadable value falls back to a default, and
 * a damaged file still gives the part read before the damage.
 */
#include "scene/at_result_xml.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testing_support::writeFile;

namespace {

// Two photogroups behind wrappers of any name, a namespace prefix, a photo before the first
// photogroup and camera elements that belong to no photogroup yet.
const char kDocument[] = R"(<?xml version="1.0" encoding="utf-8"?>
<at:Result xmlns:at="urn:x">
  <Photo><Id>5</Id><ImagePath>/early/IMG_0.JPG</ImagePath><Rotation><M_00>1</M_00></Rotation></Photo>
  <FocalLengthPixels>99</FocalLengthPixels>
  <ImageDimensions><Width>1</Width><Height>1</Height></ImageDimensions>
  <SpatialReferenceSystems><SRS><Definition>ENU:30.1,120.5</Definition></SRS></SpatialReferenceSystems>
  <Block><Photogroups>
    <Photogroup>
      <ImageDimensions><Width>4000</Width><Height>3000</Height></ImageDimensions>
      <FocalLengthPixels>3500.5</FocalLengthPixels>
      <FocalLengthPixels>3600.25</FocalLengthPixels>
      <PrincipalPoint><x>2001.5</x><y>1499.5</y></PrincipalPoint>
      <Distortion><K1>0.1</K1><K2>-0.2</K2><K3>0.3</K3><P1>0.001</P1><P2>-0.002</P2></Distortion>
      <Photo>
        <Id>7</Id><ImagePath>C:\flight\IMG_1.JPG</ImagePath>
        <Pose><at:Rotation>
          <M_00>0.5</M_00><M_12>0.25</M_12><M_22>-1</M_22><M_3>9</M_3><M_30>9</M_30><M_1>9</M_1>
        </at:Rotation><Center><x>1.5</x><z>3.5</z></Center></Pose>
      </Photo>
    </Photogroup>
    <Photogroup>
      <ImageDimensions><Width>6000</Width><Height>4000</Height></ImageDimensions>
      <PrincipalPoint><y>7</y></PrincipalPoint>
      <Photo><ImagePath>/b/no_pose.jpg</ImagePath></Photo>
    </Photogroup>
  </Photogroups>
  <TiePoints>
    <TiePoint><Position><x>1</x><y>2</y><z>3</z></Position><Color><Red>1</Red></Color>
      <Measurement><PhotoId>7</PhotoId><x>10.5</x><y>20.5</y></Measurement>
      <Measurement><x>1</x><y>1</y></Measurement>
      <Measurement><PhotoId>-3</PhotoId><x>1</x><y>1</y></Measurement>
      <Measurement><PhotoId>abc</PhotoId><x>2</x><y>3</y></Measurement>
    </TiePoint>
    <TiePoint><Position><x>4</x></Position></TiePoint>
  </TiePoints></Block>
</at:Result>
)";

class AtResultXml : public ::testing::Test {
protected:
    // The file name is the same every time, so a second write in one test replaces the first
    // document.
    QString write(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("vornatfile.xml"));
        EXPECT_TRUE(writeFile(path, text));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(AtResultXml, ReadsPhotogroupsPhotosAndOrigin)
{
    const scene::AtResult r = scene::readAtResultXml(write(kDocument), false);
    EXPECT_TRUE(r.hasOrigin);
    EXPECT_DOUBLE_EQ(r.origin[0], 30.1);
    EXPECT_DOUBLE_EQ(r.origin[1], 120.5);

    // The size and focal length that stand before the first Photogroup make no group of their own,
    // hence two and not three.
    ASSERT_EQ(r.photogroups.size(), 2);
    const scene::AtPhotogroup& g = r.photogroups[0];
    EXPECT_EQ(g.width, 4000);
    EXPECT_EQ(g.height, 3000);
    EXPECT_DOUBLE_EQ(g.focalPx, 3600.25); // the later value wins
    EXPECT_DOUBLE_EQ(g.cx, 2001.5);
    EXPECT_DOUBLE_EQ(g.cy, 1499.5);
    EXPECT_DOUBLE_EQ(g.k1, 0.1);
    EXPECT_DOUBLE_EQ(g.k2, -0.2);
    EXPECT_DOUBLE_EQ(g.k3, 0.3);
    EXPECT_DOUBLE_EQ(g.p1, 0.001);
    EXPECT_DOUBLE_EQ(g.p2, -0.002);
    EXPECT_EQ(r.photogroups[1].width, 6000);
    EXPECT_DOUBLE_EQ(r.photogroups[1].cx, 0); // a missing x sets 0
    EXPECT_DOUBLE_EQ(r.photogroups[1].cy, 7);

    ASSERT_EQ(r.photos.size(), 3);
    // Met before any photogroup opened, yet its index is 0, so it shares the camera of the first
    // group read later.
    const scene::AtPhoto& early = r.photos[0];
    EXPECT_EQ(early.id, 5);
    EXPECT_EQ(early.photogroupIndex, 0);
    // A Rotation with a single element is enough to make the pose valid, even with no Center.
    EXPECT_TRUE(early.valid);

    const scene::AtPhoto& posed = r.photos[1];
    EXPECT_EQ(posed.id, 7);
    EXPECT_EQ(posed.photogroupIndex, 0);
    EXPECT_EQ(posed.imagePath, QStringLiteral("C:\\flight\\IMG_1.JPG"));
    EXPECT_TRUE(posed.valid);
    // M_rc goes to element 3r + c, so M_12 lands at 3 + 2 = 5. M_11 is absent and element 4 stays
    // 1. M_3, M_30 and M_1 name no cell, so their 9s must not show up.
    const double rotation[9] = {0.5, 0, 0, 0, 1, 0.25, 0, 0, -1};
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(posed.rotation[k], rotation[k]) << "element " << k;
    EXPECT_DOUBLE_EQ(posed.centre[0], 1.5);
    EXPECT_DOUBLE_EQ(posed.centre[1], 0);
    EXPECT_DOUBLE_EQ(posed.centre[2], 3.5);

    const scene::AtPhoto& unposed = r.photos[2];
    // No Id element leaves -1, unlike an Id whose text does not convert, which gives 0.
    EXPECT_EQ(unposed.id, -1);
    EXPECT_EQ(unposed.photogroupIndex, 1);
    EXPECT_FALSE(unposed.valid);
    const scene::AtPhoto defaults;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(unposed.rotation[k], defaults.rotation[k]);
    double u = 0, v = 0;
    const double X[3] = {0, 0, 10};
    EXPECT_FALSE(r.projectToPhoto(2, X, u, v));

    EXPECT_TRUE(r.tiePoints.isEmpty()) << "tie points are stored only with observations";
    EXPECT_EQ(r.findPhotoByFileName(QStringLiteral("img_1.jpg")), 1);
}

TEST_F(AtResultXml, TiePointsWithObservations)
{
    const scene::AtResult r = scene::readAtResultXml(write(kDocument), true);
    ASSERT_EQ(r.tiePoints.size(), 2);
    const scene::AtTiePoint& first = r.tiePoints[0];
    EXPECT_DOUBLE_EQ(first.xyz[0], 1);
    EXPECT_DOUBLE_EQ(first.xyz[2], 3);
    // Missing and negative ids are dropped; an id that does not convert reads as 0.
    ASSERT_EQ(first.observations.size(), 2);
    EXPECT_EQ(first.observations[0].photoId, 7);
    EXPECT_FLOAT_EQ(first.observations[0].x, 10.5f);
    EXPECT_FLOAT_EQ(first.observations[0].y, 20.5f);
    // "abc" turned into 0, which is not negative, so this measurement stays where the one with -3
    // is dropped.
    EXPECT_EQ(first.observations[1].photoId, 0);
    // A point without any Measurement is still stored, and its missing y reads as 0.
    const scene::AtTiePoint& second = r.tiePoints[1];
    EXPECT_DOUBLE_EQ(second.xyz[0], 4);
    EXPECT_DOUBLE_EQ(second.xyz[1], 0);
}

TEST_F(AtResultXml, OriginNeedsTheExactEnuForm)
{
    // The form is "ENU:" in capitals, then exactly two parts split by a comma. The parts need not
    // be numbers: "ENU:x," counts as an origin with both values 0. Of several fitting definitions
    // the last one wins. Refused forms must leave the origin at 0, 0.
    struct Case {
        const char* definitions;
        bool hasOrigin;
        double lat, lon;
    } cases[] = {
        {"<Definition>ENU:30.1,120.5</Definition>", true, 30.1, 120.5},
        {"<Definition>ENU:30.1,120.5,10</Definition>", false, 0, 0},
        {"<Definition>ENU:30.1</Definition>", false, 0, 0},
        {"<Definition>enu:30.1,120.5</Definition>", false, 0, 0},
        {"<Definition>EPSG:4326</Definition>", false, 0, 0},
        {"<Definition>ENU:x,</Definition>", true, 0, 0},
        {"<Definition>ENU:1,2</Definition><Definition>WGS84</Definition><Definition>ENU:3,4</Definition>", true, 3, 4},
    };
    for (const Case& c : cases) {
        const QByteArray doc = QByteArray("<R><SRS>") + c.definitions + "</SRS></R>";
        const scene::AtResult r = scene::readAtResultXml(write(doc), false);
        EXPECT_EQ(r.hasOrigin, c.hasOrigin) << c.definitions;
        EXPECT_DOUBLE_EQ(r.origin[0], c.lat) << c.definitions;
        EXPECT_DOUBLE_EQ(r.origin[1], c.lon) << c.definitions;
    }
}

TEST_F(AtResultXml, DamagedFileKeepsWhatCameBefore)
{
    const QByteArray full(kDocument);
    // Cut inside the second tie point's Position.
    const QByteArray cut = full.left(full.indexOf("<x>4</x>") + 5);
    // The text now ends in "<x>4<", inside a closing tag, after the photos and the first tie point
    // are complete.
    const scene::AtResult r = scene::readAtResultXml(write(cut), true);
    EXPECT_EQ(r.photos.size(), 3);
    ASSERT_EQ(r.tiePoints.size(), 2); // the open one too, in the state reached
    EXPECT_EQ(r.tiePoints[0].observations.size(), 2);

    // An element that should hold text but has children ends the read there.
    const scene::AtResult nested = scene::readAtResultXml(
        write("<R><Photo><Id><b>1</b></Id></Photo><Photo><Id>2</Id></Photo></R>"), false);
    // The second photo lies beyond the error and is not reached; the first was open at that moment
    // and is kept.
    ASSERT_EQ(nested.photos.size(), 1);
    EXPECT_EQ(nested.photos[0].id, 0);
}

TEST_F(AtResultXml, UnreadableFileGivesTheEmptyResult)
{
    // This file was never written. The call still returns normally, so a caller has to look at the
    // lists to notice.
    const scene::AtResult r = scene::readAtResultXml(dir.filePath(QStringLiteral("missing.xml")), true);
    EXPECT_TRUE(r.photos.isEmpty());
    EXPECT_TRUE(r.photogroups.isEmpty());
    EXPECT_FALSE(r.hasOrigin);
}

} // namespace
