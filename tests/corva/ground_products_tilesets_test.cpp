// The 3D Tiles products: tileset documents whose boxes hold their content and whose root
// transform puts the local frame on the globe, b3dm tiles with a well-formed binary glTF, and
// pnts tiles with positions and colours where the ground is.
#include "ground_products_fixture.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace corva;
using namespace ground_test;
using nlohmann::json;

namespace {

// Centre and half sizes along the axes of the tileset's local frame, in metres.
struct Box {
    double c[3], h[3];
    // The slack widens the box on all sides, for points on a face that rounding has moved slightly
    // outwards.
    bool contains(const std::array<double, 3>& p, double slack = 1e-3) const
    {
        for (int k = 0; k < 3; ++k)
            if (std::fabs(p[k] - c[k]) > h[k] + slack)
                return false;
        return true;
    }
};

// A 3D Tiles box is a centre followed by three half-axis vectors. When these follow the axes,
// their lengths are the elements 3, 7 and 11, which is 3 + 4 * k.
Box boxOf(const json& tile)
{
    const auto& b = tile.at("boundingVolume").at("box");
    EXPECT_EQ(b.size(), 12u);
    Box box{};
    for (int k = 0; k < 3; ++k) {
        box.c[k] = b[k].get<double>();
        box.h[k] = b[3 + 4 * k].get<double>();
        EXPECT_GT(box.h[k], 0);
    }
    // Axis-aligned: the off-diagonal half-axis parts are zero.
    for (int k : {4, 5, 6, 8, 9, 10})
        EXPECT_EQ(b[k].get<double>(), 0);
    return box;
}

// Malformed text gives a discarded value and no exception, so callers check is_object before they
// use the result.
json readJson(const QString& path)
{
    return json::parse(testing_support::readFile(path).toStdString(), nullptr, false);
}

// The root transform is the local east-north-up frame at the area's centre.
void expectRootTransform(const json& doc, const GroundArea& area)
{
    // The matrix is stored column by column: east, north and up directions, then the origin in
    // elements 12 to 14.
    const auto m = doc.at("root").at("transform").get<std::vector<double>>();
    ASSERT_EQ(m.size(), 16u);
    const auto expected = enuToEcefTransform(area.centreLatitude, area.centreLongitude, 0);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(m[k], expected[k], 1e-6) << k;
    // Its origin lies on the ellipsoid below the centre: |origin| is the geocentric radius at 40°.
    EXPECT_NEAR(std::hypot(m[12], m[13], m[14]), 6369345.0, 5.0);
}

// The byte offsets in doc count from the start of bin, which holds the binary chunk without its
// header.
struct Glb {
    json doc;
    QByteArray bin;
};

// Parses the b3dm's own header and its binary glTF, checking every length on the way.
Glb readB3dm(const QByteArray& b)
{
    Glb glb;
    EXPECT_EQ(b.left(4), QByteArray("b3dm"));
    EXPECT_EQ(u32(b, 4), 1u);
    EXPECT_EQ(u32(b, 8), uint32_t(b.size()));
    EXPECT_EQ(b.size() % 8, 0);
    const uint32_t ftJson = u32(b, 12);
    // These are the lengths of the feature table's binary part and of both batch table parts. All
    // must be zero, because the model is taken to start right after the feature table's JSON.
    EXPECT_EQ(u32(b, 16) + u32(b, 20) + u32(b, 24), 0u);
    EXPECT_EQ(json::parse(b.mid(28, ftJson).toStdString()).at("BATCH_LENGTH"), 0);
    const qsizetype start = 28 + ftJson;
    // The JSON therefore has to be padded: 28 bytes of header plus, say, 20 of JSON make 48, a
    // multiple of 8.
    EXPECT_EQ(start % 8, 0);
    const QByteArray model = b.mid(start);
    EXPECT_EQ(model.left(4), QByteArray("glTF"));
    EXPECT_EQ(u32(model, 4), 2u);
    EXPECT_EQ(u32(model, 8), uint32_t(model.size()));
    const uint32_t jsonLength = u32(model, 12);
    EXPECT_EQ(u32(model, 16), 0x4E4F534Au);
    EXPECT_EQ(jsonLength % 4, 0u);
    // The binary glTF has a 12-byte header and 8 bytes before each chunk, so the JSON starts at 20
    // and the binary chunk's own length follows it.
    const qsizetype binAt = 20 + jsonLength;
    const uint32_t binLength = u32(model, binAt);
    EXPECT_EQ(u32(model, binAt + 4), 0x004E4942u);
    EXPECT_EQ(binAt + 8 + binLength, model.size());
    glb.doc = json::parse(model.mid(20, jsonLength).toStdString());
    glb.bin = model.mid(binAt + 8, binLength);
    // glTF lets the chunk exceed the buffer by up to three bytes of padding. This check is
    // stricter, so the writer has to count any padding in byteLength.
    EXPECT_EQ(glb.doc.at("buffers")[0].at("byteLength").get<qsizetype>(), glb.bin.size());
    return glb;
}

// Float elements of an accessor, after checking that they lie inside their view and the chunk.
std::vector<float> floats(const Glb& glb, int accessor, int components)
{
    // Elements are read one after another from the start of the view. That holds for accessors
    // without a byteOffset of their own and for views without a stride.
    const json& a = glb.doc.at("accessors")[accessor];
    EXPECT_EQ(a.at("componentType"), 5126);
    const json& v = glb.doc.at("bufferViews")[a.at("bufferView").get<int>()];
    const qsizetype offset = v.at("byteOffset").get<qsizetype>();
    const qsizetype count = a.at("count").get<qsizetype>();
    EXPECT_LE(count * components * 4, v.at("byteLength").get<qsizetype>());
    EXPECT_LE(offset + v.at("byteLength").get<qsizetype>(), glb.bin.size());
    std::vector<float> out;
    for (qsizetype i = 0; i < count * components; ++i)
        out.push_back(f32(glb.bin, offset + 4 * i));
    return out;
}

// Local frame -> earth-centred (through the tileset's transform) -> WGS-84 -> output CRS.
std::array<double, 3> localToGround(const GroundArea& area, const std::array<double, 3>& p)
{
    // The expected matrix, not the one in the file. The file's own is compared with it by
    // expectRootTransform, so a wrong transform fails there and not as points off the ground.
    const auto m = enuToEcefTransform(area.centreLatitude, area.centreLongitude, 0);
    double x[3];
    // Row r of a matrix stored by columns takes every fourth element, starting at r.
    for (int r = 0; r < 3; ++r)
        x[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    // The WGS-84 ellipsoid's semi-major axis in metres and its first eccentricity squared.
    const double a = 6378137.0, e2 = 0.00669437999014;
    const double lon = std::atan2(x[1], x[0]);
    const double rxy = std::hypot(x[0], x[1]);
    // This latitude is exact for a point on the ellipsoid itself, a close start for points near
    // the ground.
    double lat = std::atan2(x[2], rxy * (1 - e2)), h = 0;
    // Height and latitude depend on each other, so each round improves one from the other.
    // Dividing by the cosine rules out points at the poles.
    for (int k = 0; k < 10; ++k) {
        const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        h = rxy / std::cos(lat) - n;
        lat = std::atan2(x[2], rxy * (1 - e2 * n / (n + h)));
    }
    double east, north;
    latLonToGround(area, lat * 180 / M_PI, lon * 180 / M_PI, &east, &north);
    // The third value is the height above the ellipsoid. The tests compare it directly with
    // groundHeightAt, so no geoid offset may enter on either side.
    return {east, north, h};
}

} // namespace

TEST(GroundB3dmTileset, TilesetPlacesTexturedTilesOnTheGround)
{
    QTemporaryDir dir;
    const GroundArea area = smallArea();
    std::string error;
    ASSERT_TRUE(writeB3dmTileset(area, dir.path().toStdString(), {}, &error)) << error;
    const QString folder = dir.path() + "/output/model/b3dm/";
    const json doc = readJson(folder + "tileset.json");
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.at("asset").at("version"), "1.0");
    expectRootTransform(doc, area);

    const json& root = doc.at("root");
    // With REPLACE the children are shown in place of the root, so the root and the four children
    // together must each show the whole ground.
    EXPECT_EQ(root.at("refine"), "REPLACE");
    EXPECT_GT(root.at("geometricError").get<double>(), 0);
    // The error has to fall on the way down the tree: a viewer uses the outer value to decide
    // whether to show the root, and the root's to decide whether to go on to its children.
    EXPECT_GT(doc.at("geometricError").get<double>(), root.at("geometricError").get<double>());
    ASSERT_EQ(root.at("children").size(), 4u);
    const Box rootBox = boxOf(root);

    // The root goes through the same checks as its children.
    std::vector<json> tiles = {root};
    for (const auto& child : root.at("children"))
        tiles.push_back(child);
    double coveredArea = 0;
    for (const json& tile : tiles) {
        const Box box = boxOf(tile);
        const QString uri = QString::fromStdString(tile.at("content").at("uri").get<std::string>());
        const Glb glb = readB3dm(testing_support::readFile(folder + uri));

        // Positions are the local frame (Z up); the node turns them to glTF's Y-up.
        const auto matrix = glb.doc.at("nodes")[0].at("matrix").get<std::vector<double>>();
        // Stored by columns, this maps (x, y, z) to (x, z, -y): up becomes glTF's Y and north its
        // -Z. 3D Tiles viewers turn Y-up content back, so the raw positions can be compared with
        // the boxes.
        EXPECT_EQ(matrix, (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
        const json& primitive = glb.doc.at("meshes")[0].at("primitives")[0];
        const json& attributes = primitive.at("attributes");
        const auto pos = floats(glb, attributes.at("POSITION"), 3);
        const auto uv = floats(glb, attributes.at("TEXCOORD_0"), 2);
        ASSERT_EQ(uv.size() / 2, pos.size() / 3);
        const json& posAccessor = glb.doc.at("accessors")[attributes.at("POSITION").get<int>()];
        for (std::size_t i = 0; i < pos.size(); i += 3) {
            const std::array<double, 3> p{pos[i], pos[i + 1], pos[i + 2]};
            EXPECT_TRUE(box.contains(p, 0.01)) << uri.toStdString();
            EXPECT_TRUE(rootBox.contains(p, 0.01));
            // i advances by 3, so this picks every seventh vertex, beginning with the first.
            if (i % 21 == 0) {
                const auto g = localToGround(area, p);
                EXPECT_NEAR(g[2], groundHeightAt(area, g[0], g[1]), 0.005);
            }
            for (int k = 0; k < 3; ++k) {
                // No slack here: the limits must hold the stored 32-bit values themselves, so a
                // limit rounded inwards when written would fail.
                EXPECT_GE(p[k], posAccessor.at("min")[k].get<double>());
                EXPECT_LE(p[k], posAccessor.at("max")[k].get<double>());
            }
        }
        // The first vertex is the tile's south-west corner, on the ground, in the local frame.
        const json& indexAccessor = glb.doc.at("accessors")[primitive.at("indices").get<int>()];
        // The type matters for the loop below, which reads each index as four bytes.
        EXPECT_EQ(indexAccessor.at("componentType"), 5125);
        const qsizetype indexCount = indexAccessor.at("count").get<qsizetype>();
        EXPECT_EQ(indexCount % 3, 0);
        const qsizetype indexAt = glb.doc.at("bufferViews")[indexAccessor.at("bufferView").get<int>()].at("byteOffset");
        for (qsizetype i = 0; i < indexCount; ++i)
            ASSERT_LT(u32(glb.bin, indexAt + 4 * i), pos.size() / 3);
        EXPECT_FLOAT_EQ(uv[0], 0.0f);
        EXPECT_FLOAT_EQ(uv[1], 1.0f); // glTF's v = 1 is the image's bottom: the south edge

        // The base-colour texture is an embedded PNG that decodes.
        const json& material = glb.doc.at("materials")[primitive.at("material").get<int>()];
        const int texture = material.at("pbrMetallicRoughness").at("baseColorTexture").at("index");
        const int image = glb.doc.at("textures")[texture].at("source");
        const json& view = glb.doc.at("bufferViews")[glb.doc.at("images")[image].at("bufferView").get<int>()];
        // The image has no file of its own. Its bytes are cut out of the binary chunk, and Qt
        // finds the format from the content.
        const QImage decoded = QImage::fromData(glb.bin.mid(view.at("byteOffset").get<qsizetype>(),
                                                            view.at("byteLength").get<qsizetype>()));
        EXPECT_FALSE(decoded.isNull());
        // The root covers the same ground as its children and would double the sum. The factor 4
        // turns two half sizes into full ones.
        if (tile != root)
            coveredArea += box.h[0] * box.h[1] * 4;
    }
    // The four quadrants together cover the area (the local frame is about one metre to one,
    // turned by the grid convergence).
    EXPECT_NEAR(coveredArea, 120.0 * 90.0, 120.0 * 90.0 * 0.03);

    // The root tile's south-west vertex is exactly the ground's south-west corner.
    const Glb rootGlb = readB3dm(testing_support::readFile(folder + "root.b3dm"));
    // Accessor 0 is taken directly, without the lookup through POSITION used above, so this relies
    // on the positions being the first accessor written.
    const auto rootPos = floats(rootGlb, 0, 3);
    const auto corner = groundToLocalEnu(area, area.minEast, area.minNorth,
                                         groundHeightAt(area, area.minEast, area.minNorth));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rootPos[k], corner[k], 1e-3) << k;
}

TEST(GroundPntsTileset, PointsSitOnTheGroundWithItsColours)
{
    QTemporaryDir dir;
    const GroundArea area = smallArea();
    std::string error;
    ASSERT_TRUE(writePntsTileset(area, dir.path().toStdString(), {}, &error)) << error;
    const QString folder = dir.path() + "/output/pointcloud/pnts/";
    const json doc = readJson(folder + "tileset.json");
    ASSERT_TRUE(doc.is_object());
    expectRootTransform(doc, area);
    const json& root = doc.at("root");
    // With ADD the children's points are drawn along with the root's, so each tile brings points
    // of its own to the total.
    EXPECT_EQ(root.at("refine"), "ADD");
    ASSERT_EQ(root.at("children").size(), 4u);

    std::vector<json> tiles = {root};
    for (const auto& child : root.at("children"))
        tiles.push_back(child);
    qsizetype total = 0;
    for (const json& tile : tiles) {
        const Box box = boxOf(tile);
        const QString uri = QString::fromStdString(tile.at("content").at("uri").get<std::string>());
        const QByteArray b = testing_support::readFile(folder + uri);
        ASSERT_GE(b.size(), 28);
        EXPECT_EQ(b.left(4), QByteArray("pnts"));
        EXPECT_EQ(u32(b, 8), uint32_t(b.size()));
        const uint32_t jsonLength = u32(b, 12), binLength = u32(b, 16);
        // The binary part has to start on an 8-byte boundary counted from the start of the tile.
        EXPECT_EQ((28 + jsonLength) % 8, 0u);
        // Both feature table parts fill the file after the header, which leaves no room for a
        // batch table.
        ASSERT_EQ(28 + qsizetype(jsonLength) + binLength, b.size());
        const json table = json::parse(b.mid(28, jsonLength).toStdString());
        const qsizetype n = table.at("POINTS_LENGTH");
        // These offsets count from the start of the binary part, so the reads below add body to
        // them.
        const qsizetype posAt = table.at("POSITION").at("byteOffset"), rgbAt = table.at("RGB").at("byteOffset");
        ASSERT_GT(n, 0);
        // A position is three 4-byte floats and a colour three single bytes. Asserting both limits
        // first keeps the loop's reads inside the tile.
        ASSERT_LE(posAt + 12 * n, binLength);
        ASSERT_LE(rgbAt + 3 * n, binLength);
        // Positions are 32-bit floats relative to this centre. It is added in double precision,
        // and only the sum is in the frame of the box and the root transform.
        const auto rtc = table.at("RTC_CENTER").get<std::vector<double>>();
        ASSERT_EQ(rtc.size(), 3u);
        const qsizetype body = 28 + jsonLength;
        double colourDifference = 0;
        for (qsizetype i = 0; i < n; ++i) {
            std::array<double, 3> p;
            for (int k = 0; k < 3; ++k)
                p[k] = double(f32(b, body + posAt + 12 * i + 4 * k)) + rtc[k];
            ASSERT_TRUE(box.contains(p, 0.01));
            // Back on the globe and in the output CRS: on the ground surface, inside the area.
            const auto g = localToGround(area, p);
            ASSERT_NEAR(g[2], groundHeightAt(area, g[0], g[1]), 0.005);
            ASSERT_TRUE(g[0] > area.minEast - 0.01 && g[0] < area.maxEast + 0.01);
            ASSERT_TRUE(g[1] > area.minNorth - 0.01 && g[1] < area.maxNorth + 0.01);
            const GroundColour c = groundColourAt(area, g[0], g[1]);
            // QByteArray holds plain char, which may be signed: without the cast a channel of 200
            // could read as -56.
            colourDifference += std::abs(uint8_t(b[body + rgbAt + 3 * i]) - c.r)
                                + std::abs(uint8_t(b[body + rgbAt + 3 * i + 1]) - c.g)
                                + std::abs(uint8_t(b[body + rgbAt + 3 * i + 2]) - c.b);
        }
        // Judged for each tile, so one wrongly coloured tile can't hide in the average of the
        // others.
        EXPECT_LT(colourDifference / n / 3, 2.0) << uri.toStdString();
        total += n;
    }
    EXPECT_GT(total, 10000);
}
