/*
 * Checks loadAtScene, which turns a binary or an XML result file into camera poses, a flat list of
 * coloured points, their bounding box and the origin. Each test writes a file and loads it with a
 * point budget. Both forms thin their points alike but differ on damage: a rejected binary gives
 * an empty scene, while a cut XML keeps what was read. The image size and focal length come from
 * the first photogroup in a binary file and from the last values met in XML.
 */
#include "at_binary_writer.h"
#include "scene/at_scene.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using scene::AtScene;
using scene::CameraPose;
using scene::loadAtScene;
using testing_support::writeFile;

namespace {

class AtSceneLoad : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    QTemporaryDir dir;
};

// The two camera sizes differ so that a test can tell whose was taken. Tests alter the returned
// object before writing it.
at_binary::File twoCameras()
{
    at_binary::File f;
    f.cameras = {at_binary::Camera{}, at_binary::Camera{}};
    f.cameras[0].width = 4000;
    f.cameras[0].height = 3000;
    f.cameras[0].focalPx = 3500.5;
    f.cameras[1].width = 6000;
    f.cameras[1].height = 4000;
    f.photos = {at_binary::photoAt(1, "/f/IMG_1.JPG"), at_binary::photoAt(2, "/f/IMG_2.JPG")};
    f.photos[1].R[1] = 0.5;
    // Added on load to cameras and points alike: the point at x = 1 comes out at 1001.
    f.offset[0] = 1000;
    f.points = {at_binary::Point{1, 2, 3, 255, 0, 51}, at_binary::Point{4, 5, 6, 0, 255, 0}};
    f.observations = {{0, 0, 1, 1}};
    return f;
}

TEST_F(AtSceneLoad, FromTheBinaryFile)
{
    // The ending is in capitals to show that its case does not matter. The budget is far above two
    // points, so nothing is thinned out.
    const AtScene s = loadAtScene(write(QStringLiteral("kvat02.BIN"), twoCameras().bytes()), 100);
    EXPECT_FLOAT_EQ(s.imageWidth, 4000); // the first photogroup's
    EXPECT_FLOAT_EQ(s.imageHeight, 3000);
    EXPECT_FLOAT_EQ(s.focalPx, 3500.5f);
    EXPECT_TRUE(s.hasOrigin);
    EXPECT_DOUBLE_EQ(s.origin[0], 30.25);
    ASSERT_EQ(s.cameras.size(), 2);
    EXPECT_EQ(s.cameras[1].imagePath, QStringLiteral("/f/IMG_2.JPG"));
    EXPECT_FLOAT_EQ(s.cameras[1].centre[0], 1002); // after the offset
    EXPECT_FLOAT_EQ(s.cameras[1].centre[2], 100);
    EXPECT_FLOAT_EQ(s.cameras[1].rotation[1], 0.5f);
    EXPECT_FLOAT_EQ(s.cameras[1].rotation[8], 1);
    // Six floats a point: x, y, z, then red, green, blue from 0 to 1. The file holds colours up to
    // 255, so 51 becomes 51 / 255 = 0.2.
    const QList<float> points = {1001, 2, 3, 1, 0, 0.2f, 1004, 5, 6, 0, 1, 0};
    EXPECT_EQ(s.points, points);
    // The box of the points is read with them, so the view never walks millions of them.
    const float boxMin[3] = {1001, 2, 3}, boxMax[3] = {1004, 5, 6};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(s.bboxMin[k], boxMin[k]);
        EXPECT_FLOAT_EQ(s.bboxMax[k], boxMax[k]);
    }
}

TEST_F(AtSceneLoad, RejectedBinaryGivesNothingAtAll)
{
    at_binary::File f = twoCameras();
    // The overlong path sits in the second photo alone, yet the first photo, the points and the
    // origin go as well.
    f.photos[1].path = QByteArray(32769, 'p');
    const AtScene s = loadAtScene(write(QStringLiteral("kvat01.bin"), f.bytes()), 100);
    EXPECT_TRUE(s.points.isEmpty());
    EXPECT_TRUE(s.cameras.isEmpty());
    EXPECT_FALSE(s.hasOrigin);
    EXPECT_EQ(s.imageWidth, 0);
    EXPECT_EQ(s.focalPx, 0);
}

// The gaps matter: the second photo has no Rotation, the first tie point no Color and the second
// no y.
const char kSceneXml[] = R"(<Result>
  <SRS><Definition>ENU:22.5,114.25</Definition></SRS>
  <Photogroup><ImageDimensions><Width>4000</Width><Height>3000</Height></ImageDimensions>
    <FocalLengthPixels>3500</FocalLengthPixels>
    <Photo><ImagePath>/f/IMG_1.JPG</ImagePath>
      <Rotation><M_00>1</M_00><M_11>-1</M_11><M_22>-1</M_22></Rotation>
      <Center><x>1.5</x><y>2.5</y><z>80</z></Center></Photo>
    <Photo><ImagePath>/f/unposed.JPG</ImagePath><Center><x>9</x></Center></Photo>
  </Photogroup>
  <Photogroup><ImageDimensions><Width>6000</Width><Height>4000</Height></ImageDimensions>
    <FocalLengthPixels>5000</FocalLengthPixels></Photogroup>
  <TiePoint><Position><x>1</x><y>2</y><z>3</z></Position>
    <Measurement><PhotoId>1</PhotoId><x>5</x><y>5</y></Measurement></TiePoint>
  <TiePoint><Position><x>4</x><z>6</z></Position><Color><Red>1</Red><Green>0</Green><Blue>0</Blue></Color></TiePoint>
</Result>
)";

TEST_F(AtSceneLoad, FromTheXmlFile)
{
    const AtScene s = loadAtScene(write(QStringLiteral("vornatfile.xml"), kSceneXml), 100);
    EXPECT_FLOAT_EQ(s.imageWidth, 6000); // the last ImageDimensions
    EXPECT_FLOAT_EQ(s.imageHeight, 4000);
    EXPECT_FLOAT_EQ(s.focalPx, 5000);
    EXPECT_TRUE(s.hasOrigin);
    EXPECT_DOUBLE_EQ(s.origin[1], 114.25);
    ASSERT_EQ(s.cameras.size(), 1); // the photo without a rotation is not drawn
    const CameraPose& c = s.cameras[0];
    EXPECT_EQ(c.imagePath, QStringLiteral("/f/IMG_1.JPG"));
    const float rotation[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int k = 0; k < 9; ++k)
        EXPECT_FLOAT_EQ(c.rotation[k], rotation[k]);
    EXPECT_FLOAT_EQ(c.centre[1], 2.5f);
    // A point without Color becomes grey 0.8. XML colours already run from 0 to 1, so Red 1 is
    // kept as it stands.
    const QList<float> points = {1, 2, 3, 0.8f, 0.8f, 0.8f, 4, 0, 6, 1, 0, 0};
    EXPECT_EQ(s.points, points);
    // The missing y was filled in with 0 and counts for the box too.
    const float boxMin[3] = {1, 0, 3}, boxMax[3] = {4, 2, 6};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(s.bboxMin[k], boxMin[k]);
        EXPECT_FLOAT_EQ(s.bboxMax[k], boxMax[k]);
    }
}

TEST_F(AtSceneLoad, BothFormsThinToTheBudgetByOneStride)
{
    // A stride of 2 would leave 2500 points, over the budget; 4 leaves 1250, and 8 would leave
    // 625, under the half that is checked below.
    constexpr int kPoints = 5000;
    constexpr int kBudget = 2000;
    at_binary::File f = twoCameras();
    // An offset would shift the binary x, and the XML has none to match it.
    f.offset[0] = 0;
    f.points.clear();
    f.observations.clear();
    QByteArray xml = "<R>";
    for (int i = 0; i < kPoints; ++i) {
        f.points.append(at_binary::Point{double(i), 0, 0, 204, 204, 204}); // 204/255 is the XML grey
        xml += "<TiePoint><Position><x>" + QByteArray::number(i) + "</x></Position></TiePoint>";
    }
    xml += "</R>";
    const AtScene fromBin = loadAtScene(write(QStringLiteral("a.bin"), f.bytes()), kBudget);
    const AtScene fromXml = loadAtScene(write(QStringLiteral("a.xml"), xml), kBudget);
    EXPECT_EQ(fromBin.points, fromXml.points);

    const qsizetype shown = fromBin.points.size() / 6;
    EXPECT_GE(shown, kBudget / 2);
    EXPECT_LT(shown, kBudget);
    ASSERT_GE(shown, 2);
    // Element 6 is the x of the second point shown. Each x is the point's own number and point 0
    // is kept, so this x is the stride.
    const int stride = int(fromBin.points[6]);
    EXPECT_EQ(stride & (stride - 1), 0) << "the stride is a power of two";
    for (qsizetype k = 0; k < shown; ++k)
        ASSERT_EQ(int(fromBin.points[k * 6]), k * stride);
    // With 1250 points at a stride of 4 this is 5000 > 4996, so the list does not stop early.
    EXPECT_GT((shown)*stride, kPoints - stride) << "the last point shown is the last multiple";
}

TEST_F(AtSceneLoad, NameDecidesTheReaderAndDamageKeepsWhatWasOpen)
{
    // Binary bytes named as XML are read as XML and give nothing.
    EXPECT_TRUE(loadAtScene(write(QStringLiteral("result.bin.xml"), twoCameras().bytes()), 10).cameras.isEmpty());
    EXPECT_TRUE(loadAtScene(dir.filePath(QStringLiteral("missing.xml")), 10).cameras.isEmpty());

    const QByteArray full(kSceneXml);
    // The cut falls between the first photo's Rotation and its Center, so the photo never gets its
    // closing tag.
    const QByteArray cut = full.left(full.indexOf("<Center><x>1.5"));
    const AtScene s = loadAtScene(write(QStringLiteral("cut.xml"), cut), 10);
    ASSERT_EQ(s.cameras.size(), 1); // open at the error, with its rotation already met
    EXPECT_FLOAT_EQ(s.cameras[0].centre[0], 0);
    // The second photogroup with its 5000 lies beyond the cut, so the first group's value is the
    // last one met.
    EXPECT_FLOAT_EQ(s.focalPx, 3500);
}

} // namespace
