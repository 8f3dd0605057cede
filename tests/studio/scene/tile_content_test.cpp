/*
 * Builds small b3dm, glTF and pnts files byte by byte and checks what the tile readers make of
 * them, both for sound input and for input damaged in one known place. The free functions nest:
 * JSON and binary chunks go into a glb, which goes behind the b3dm header, while Model collects
 * the binary data and the JSON tables that describe it. Fixture tests write the bytes to a
 * temporary folder and read them back by path; the accessor and texture tests hand a GltfDocument
 * straight to the readers. Unusable input is expected to give an empty or null result.
 */
#include "support/test_paths.h"

#include "scene/tile_content.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <initializer_list>
#include <vector>

using tiles::GltfDocument;
using tiles::TileMesh;

namespace {

// The type T fixes how many bytes are written, so header fields name std::uint32_t explicitly.
// Floats go through the same path and come out as four little-endian bytes.
template <typename T>
void put(QByteArray& out, T v)
{
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

// Five bytes grow to eight; an empty array or one already at a multiple of four is left alone. The
// fill matters to the reader: JSON text takes spaces, binary data takes zeros.
void padTo4(QByteArray& bytes, char fill)
{
    while (bytes.size() % 4 != 0)
        bytes.append(fill);
}

// The length field counts the body alone, not the eight bytes of length and type before it. The
// body is not padded here, so callers that need alignment must pad first, and tests can pass odd
// lengths on purpose.
QByteArray chunk(const QByteArray& type, QByteArray body)
{
    QByteArray out;
    put<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
    // Fills "BIN" up to the four bytes B, I, N, zero; "JSON" already fits. A type longer than four
    // would be cut.
    out += type.leftJustified(4, '\0', true);
    return out + body;
}

QByteArray jsonChunk(const QJsonObject& json)
{
    QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Padding before chunk() runs puts the spaces inside the counted length. JSON allows trailing
    // white space, so the text still parses.
    padTo4(text, ' ');
    return chunk("JSON", text);
}

QByteArray glb(const QByteArray& chunks)
{
    QByteArray out("glTF");
    put<std::uint32_t>(out, 2);
    // The total includes the 12 header bytes themselves: magic, version and this length.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(12 + chunks.size()));
    return out + chunks;
}

// Describes what lies between the b3dm header and the model. Only the feature JSON has real text;
// the other three are byte lengths that b3dm() fills with zeros. The default value means no tables
// at all.
struct Tables {
    QByteArray featureJson;
    int featureBin = 0;
    int batchJson = 0;
    int batchBin = 0;
};

// The header is 28 bytes: magic, version, total length and four table lengths of four bytes each.
// The model therefore begins at 28 plus the sum of the four lengths.
QByteArray b3dm(const QByteArray& model, const Tables& t = {})
{
    const QByteArray tables = t.featureJson + QByteArray(t.featureBin + t.batchJson + t.batchBin, '\0');
    QByteArray out("b3dm");
    put<std::uint32_t>(out, 1);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(28 + tables.size() + model.size()));
    // The order is fixed by the format and puts the lengths at bytes 12, 16, 20 and 24, the
    // offsets that later tests overwrite.
    for (int n : {int(t.featureJson.size()), t.featureBin, t.batchJson, t.batchBin})
        put<std::uint32_t>(out, static_cast<std::uint32_t>(n));
    return out + tables + model;
}

// Builds the binary chunk and the accessor tables of a small model.
class Model {
public:
    // Pads the data already stored, not the new bytes, so each view starts at a multiple of four
    // while byteLength stays exact. In triangle() the positions take bytes 0 to 35 and the indices
    // 36 to 41. The return value is the view's index.
    int view(const QByteArray& bytes, int stride = 0)
    {
        padTo4(bin, '\0');
        QJsonObject v{{"buffer", 0}, {"byteOffset", int(bin.size())}, {"byteLength", int(bytes.size())}};
        // A stride of 0 leaves the key out, which means tightly packed elements.
        if (stride)
            v["byteStride"] = stride;
        bin += bytes;
        views.append(v);
        return int(views.size()) - 1;
    }
    // Nothing is checked here, so tests can describe accessors that do not fit their view. No
    // "type" entry is written either; the number of components per element is an argument of the
    // reading functions.
    int accessor(int view, int componentType, int count, int byteOffset = 0)
    {
        accessors.append(QJsonObject{
            {"bufferView", view}, {"componentType", componentType}, {"count", count}, {"byteOffset", byteOffset}});
        return int(accessors.size()) - 1;
    }
    // Returns a view index, unlike positions() and shorts(), which return an accessor index. The
    // caller has to wrap it in accessor() before a primitive can use it.
    int floats(std::initializer_list<float> values)
    {
        QByteArray b;
        for (float f : values)
            put(b, f);
        return view(b);
    }
    // The coordinates simply count up from 0, so three vertices give the nine floats 0 to 8 in 36
    // bytes.
    int positions(int vertices)
    {
        QByteArray b;
        for (int i = 0; i < 3 * vertices; ++i)
            put(b, float(i));
        return accessor(view(b), tiles::kGltfFloat, vertices);
    }
    int shorts(std::initializer_list<std::uint16_t> values)
    {
        QByteArray b;
        for (auto v : values)
            put(b, v);
        return accessor(view(b), tiles::kGltfUnsignedShort, int(values.size()));
    }
    void primitive(QJsonObject p) { primitives.append(p); }

    // All primitives go into one mesh. There are no scenes, nodes or buffers entries, so the tests
    // rely on the reader going through the meshes directly.
    QJsonObject json() const
    {
        return {{"asset", QJsonObject{{"version", "2.0"}}},
                {"meshes", QJsonArray{QJsonObject{{"primitives", primitives}}}},
                {"accessors", accessors},
                {"bufferViews", views},
                {"materials", materials},
                {"textures", textures},
                {"images", images}};
    }
    // Hands over bin without end padding, so a view at the end stops exactly at the last byte.
    // glbBytes() pads a copy instead, because a chunk in a file is aligned.
    GltfDocument document() const { return {json(), bin}; }
    QByteArray glbBytes() const
    {
        QByteArray b = bin;
        padTo4(b, '\0');
        return glb(jsonChunk(json()) + chunk("BIN", b));
    }

    QByteArray bin;
    // Public so that tests can add broken entries or change finished ones, as the
    // untextured-primitive test does with primitives[0].
    QJsonArray views, accessors, primitives, materials, textures, images;
};

// One triangle with positions and unsigned-short indices.
Model triangle()
{
    Model m;
    // Created first, which makes the positions accessor 0 and the indices accessor 1. The test for
    // indices outside the tables depends on there being exactly these two.
    const int pos = m.positions(3);
    m.primitive({{"attributes", QJsonObject{{"POSITION", pos}}}, {"indices", m.shorts({0, 1, 2})}});
    return m;
}

// Each test gets its own fixture object and so its own temporary folder, which is removed with it.
class TileContent : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(testing_support::writeFile(path, bytes));
        return path;
    }
    // Calls the b3dm reader directly, so these tests do not depend on how loadTileContent() picks
    // a format from the name.
    TileMesh b3dmMesh(const QByteArray& bytes) { return tiles::readB3dm(write("t.b3dm", bytes)); }
    TileMesh pntsMesh(const QByteArray& bytes) { return tiles::readPnts(write("t.pnts", bytes)); }

    QTemporaryDir dir;
};

// --- b3dm -------------------------------------------------------------------------------------

// Packed by 3d-tiles-tools from a textured quad; the tools write a 20-byte feature table
// JSON, so the model starts at byte 48.
TEST_F(TileContent, ToolsPackedB3dmDecodesWithItsTexture)
{
    const QString path = testing_support::testDataPath("tiles/quad.b3dm");
    const QByteArray file = testing_support::readFile(path);
    // 52 is the model offset 48 plus the four magic bytes. The assertion must come first, since
    // the next line reads through a raw pointer.
    ASSERT_GE(file.size(), 52);
    ASSERT_EQ(qFromLittleEndian<std::uint32_t>(file.constData() + 12), 20u);
    ASSERT_EQ(file.mid(48, 4), "glTF");

    const TileMesh mesh = tiles::loadTileContent(path);
    ASSERT_EQ(mesh.primitives.size(), 1);
    EXPECT_TRUE(mesh.points.isEmpty());
    const tiles::TilePrimitive& p = mesh.primitives[0];
    // Four corners of three floats, one texture pair for each corner, and two triangles sharing
    // the diagonal from 0 to 2. Exact comparison of floats works because whole numbers this small
    // have no rounding error.
    EXPECT_EQ(p.positions, (QList<float>{0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0}));
    EXPECT_EQ(p.uvs, (QList<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(p.indices, (QList<quint32>{0, 1, 2, 0, 2, 3}));
    ASSERT_FALSE(p.baseColor.isNull());
    EXPECT_EQ(p.baseColor.size(), QSize(2, 2));
    EXPECT_EQ(p.baseColor.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(p.baseColor.pixelColor(1, 1), QColor(255, 255, 255));
}

TEST_F(TileContent, ModelStartsAfterAllFourTables)
{
    const QByteArray model = triangle().glbBytes();
    // The three models start at byte 28, at 28 + 20 = 48, and at 28 + 20 + 8 + 16 + 4 = 76. A
    // reader that forgot one of the tables would look for the glTF magic in the wrong place in the
    // last case.
    const Tables cases[] = {
        {},
        {QByteArray(R"({"BATCH_LENGTH":0}  )"), 0, 0, 0},
        {QByteArray(R"({"BATCH_LENGTH":0}  )"), 8, 16, 4},
    };
    for (const Tables& t : cases)
        EXPECT_EQ(b3dmMesh(b3dm(model, t)).primitives.size(), 1) << t.featureJson.size() << " " << t.batchJson;
}

TEST_F(TileContent, HeadersThatDoNotAddUpGiveAnEmptyMesh)
{
    const QByteArray good = b3dm(triangle().glbBytes());
    QByteArray huge = good;  // four near-4 GiB table lengths must not wrap around
    // In 32-bit arithmetic 28 plus four times 0xFFFFFFFF comes to 24, which would look like a
    // valid offset inside the file.
    for (int at : {12, 16, 20, 24})
        qToLittleEndian<std::uint32_t>(0xFFFFFFFFu, huge.data() + at);
    QByteArray past = good;
    // Only the last table length is wrong here: it equals the whole file size, so the model would
    // start 28 bytes past the end.
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(good.size()), past.data() + 24);
    QByteArray notGltf = good;
    // Without tables the model's magic sits directly behind the header, at byte 28.
    notGltf[28] = 'x';
    QByteArray wrongMagic = good;
    wrongMagic[0] = 'i';

    // 27 bytes is one short of the b3dm header, and 39 is 28 + 11, one short of the glb header
    // behind it.
    for (const QByteArray& bytes : {huge, past, notGltf, wrongMagic, good.left(27), good.left(39), QByteArray()})
        EXPECT_TRUE(b3dmMesh(bytes).isEmpty()) << bytes.size();
    EXPECT_TRUE(tiles::readB3dm(dir.filePath("missing.b3dm")).isEmpty());
}

TEST_F(TileContent, ChunkWalk)
{
    const Model m = triangle();
    QByteArray bin = m.bin;
    padTo4(bin, '\0');
    const QByteArray json = jsonChunk(m.json());
    const QByteArray binChunk = chunk("BIN", bin);
    QByteArray truncatedBin = binChunk;
    // The length field is the first thing in a chunk, so this overwrites it in place. It claims 45
    // bytes where 44 follow, and the file ends there.
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(bin.size() + 1), truncatedBin.data());

    struct Case {
        const char* what;
        QByteArray chunks;
        int primitives;
    };
    // A model needs one JSON and one BIN chunk, in either order, with unknown types passed over.
    // The last JSON chunk decides even when it is broken: there is no falling back to an earlier
    // good one. The type is compared on all four bytes, so "BIN" with a space is not "BIN" with a
    // zero.
    const Case cases[] = {
        {"json then bin", json + binChunk, 1},
        {"bin then json", binChunk + json, 1},
        {"unknown chunk skipped", chunk("XTRA", "abcd") + json + binChunk, 1},
        {"bad json with a good bin", chunk("JSON", "{\"meshes\": [") + binChunk, 0},
        {"bad json after a good one", json + binChunk + chunk("JSON", "{{"), 0},
        {"later json replaces the earlier", json + binChunk + jsonChunk(QJsonObject{{"meshes", 1}}), 0},
        {"no bin", json, 0},
        {"bin type without its zero byte", json + chunk("BIN ", bin), 0},
        {"bin longer than the file", json + truncatedBin, 0},
        {"empty json object", jsonChunk({}) + binChunk, 0},
    };
    // Both outer headers are computed from the actual chunks, so their lengths agree in each case
    // and the chunks alone decide the result.
    for (const Case& c : cases)
        EXPECT_EQ(b3dmMesh(b3dm(glb(c.chunks))).primitives.size(), c.primitives) << c.what;
}

// Primitives that cannot be drawn safely are dropped one by one; the rest of the tile stays.
TEST_F(TileContent, UnusablePrimitivesAreDroppedAlone)
{
    Model m;
    const int pos3 = m.positions(3);
    const int pos4 = m.positions(4);
    const int uv3 = m.accessor(m.floats({0, 0, 1, 0, 1, 1}), tiles::kGltfFloat, 3);
    const int uv2 = m.accessor(m.floats({0, 0, 1, 0}), tiles::kGltfFloat, 2);
    const int good = m.shorts({0, 1, 2});
    const int past = m.shorts({0, 1, 3});
    // The explicit length is needed because the string holds zero bytes, at which the plain
    // constructor would stop.
    QByteArray bytes("\x00\x01\x02\x00", 4);
    const int ubyte = m.accessor(m.view(bytes), 5121, 3);
    // A negative uv or indices value leaves that key out. A negative position is still written, so
    // that primitive points at accessor -1 instead of lacking the attribute.
    const auto prim = [](int position, int indices, int uv = -1) {
        QJsonObject attributes{{"POSITION", position}};
        if (uv >= 0)
            attributes["TEXCOORD_0"] = uv;
        QJsonObject p{{"attributes", attributes}};
        if (indices >= 0)
            p["indices"] = indices;
        return p;
    };
    m.primitive(prim(pos3, good, uv3));       // kept
    m.primitive(prim(pos3, past));            // index 3 of 3 vertices
    // Readable texture coordinates of the wrong count cost the whole primitive, whereas an
    // accessor that cannot be read at all, like 99 below, only costs the coordinates.
    m.primitive(prim(pos3, good, uv2));       // two texture pairs for three vertices
    m.primitive(prim(pos3, -1));              // no index list
    m.primitive(prim(pos3, ubyte));           // unsigned-byte indices
    m.primitive(prim(-1, good));              // no positions
    m.primitive(prim(pos4, past, 99));        // kept: index 3 of 4, unreadable uvs read as none
    // Goes around primitive(), which accepts only objects. It comes last, but the two kept
    // primitives must still be there.
    m.primitives.append(QJsonValue("not an object"));

    const TileMesh mesh = b3dmMesh(b3dm(m.glbBytes()));
    // The survivors keep their order, so [0] is the first primitive added and [1] the one with
    // four vertices. The size is asserted because the lines below index into the list.
    ASSERT_EQ(mesh.primitives.size(), 2);
    EXPECT_EQ(mesh.primitives[0].uvs.size(), 6);
    EXPECT_EQ(mesh.primitives[1].positions.size(), 12);
    EXPECT_TRUE(mesh.primitives[1].uvs.isEmpty());
    EXPECT_EQ(mesh.primitives[1].indices, (QList<quint32>{0, 1, 3}));
}

TEST_F(TileContent, ModelWhoseOnlyPrimitiveHasNoIndicesIsEmpty)
{
    Model m;
    // With its only primitive dropped and no points, the mesh reports isEmpty(), the same answer
    // as for an unreadable file.
    m.primitive({{"attributes", QJsonObject{{"POSITION", m.positions(3)}}}});
    EXPECT_TRUE(b3dmMesh(b3dm(m.glbBytes())).isEmpty());
}

// --- Accessors --------------------------------------------------------------------------------

struct AccessorCase {
    const char* what;
    int viewLength;
    // 0 leaves byteStride out of the view; the reader is then expected to report 12, the size of
    // three floats.
    int stride;
    int count;
    int accessorOffset;
    int componentType;
    bool found;
};

TEST(GltfAccessor, BoundsAreCheckedAgainstViewAndChunk)
{
    // An accessor needs offset + stride * (count - 1) + 12 bytes of its view. Three packed
    // elements need 36, a stride of 20 needs 2 * 20 + 12 = 52, and an offset of 4 needs 40. The 80
    // elements take 960 bytes, which fits the claimed view of 1000 but not the chunk. The huge
    // count and stride would overflow a 32-bit product or sum.
    const AccessorCase cases[] = {
        {"3 vec3 in 36 bytes", 36, 0, 3, 0, tiles::kGltfFloat, true},
        {"3 vec3 in 35 bytes", 35, 0, 3, 0, tiles::kGltfFloat, false},
        {"stride 20, last element needs only 12", 52, 20, 3, 0, tiles::kGltfFloat, true},
        {"stride 20, one byte short", 51, 20, 3, 0, tiles::kGltfFloat, false},
        {"accessor offset inside the view", 40, 0, 3, 4, tiles::kGltfFloat, true},
        {"accessor offset pushes past the view", 39, 0, 3, 4, tiles::kGltfFloat, false},
        {"negative accessor offset", 64, 0, 1, -16, tiles::kGltfFloat, false},
        {"backward stride", 64, -12, 3, 0, tiles::kGltfFloat, false},
        {"count 0", 36, 0, 0, 0, tiles::kGltfFloat, false},
        {"negative count", 36, 0, -3, 0, tiles::kGltfFloat, false},
        {"other component type", 36, 0, 3, 0, tiles::kGltfUnsignedInt, false},
        {"view longer than the chunk", 1000, 0, 80, 0, tiles::kGltfFloat, false},
        {"huge count", 64, 0, 2147483647, 0, tiles::kGltfFloat, false},
        {"huge stride", 64, 2147483647, 2, 0, tiles::kGltfFloat, false},
    };
    for (const AccessorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The view starts at byte 8 rather than 0, so the address check below also shows that the
        // view's own offset is added. The chunk holds 64 bytes after it.
        QJsonObject view{{"byteOffset", 8}, {"byteLength", c.viewLength}};
        if (c.stride)
            view["byteStride"] = c.stride;
        const QJsonObject accessor{
            {"bufferView", 0}, {"componentType", c.componentType}, {"count", c.count}, {"byteOffset", c.accessorOffset}};
        const GltfDocument doc{QJsonObject{{"accessors", QJsonArray{accessor}}, {"bufferViews", QJsonArray{view}}},
                               QByteArray(8 + 64, '\0')};
        const unsigned char* address = nullptr;
        // Starting values that a successful call never leaves behind. On failure all three outputs
        // must still be untouched.
        int stride = -1, count = -1;
        EXPECT_EQ(tiles::findGltfAccessor(doc, 0, tiles::kGltfFloat, 3, &address, &stride, &count), c.found);
        if (c.found) {
            EXPECT_EQ(address, reinterpret_cast<const unsigned char*>(doc.bin.constData()) + 8 + c.accessorOffset);
            EXPECT_EQ(stride, c.stride ? c.stride : 12);
            EXPECT_EQ(count, c.count);
        } else {
            EXPECT_EQ(address, nullptr);
            EXPECT_EQ(stride, -1);
            EXPECT_EQ(count, -1);
        }
    }
}

TEST(GltfAccessor, IndicesOutsideTheTablesFail)
{
    const GltfDocument doc = triangle().document();
    const unsigned char* address = nullptr;
    int stride = 0, count = 0;
    // 2 is the first index past the two accessors of triangle().
    for (int index : {-1, 2, 1000})
        EXPECT_FALSE(tiles::findGltfAccessor(doc, index, tiles::kGltfFloat, 3, &address, &stride, &count)) << index;

    QJsonObject json = doc.json;
    QJsonArray accessors = json["accessors"].toArray();
    QJsonObject a = accessors[0].toObject();
    // toObject() and toArray() return copies, so each changed piece has to be put back into its
    // parent before the call sees it. View 7 does not exist.
    a["bufferView"] = 7;
    accessors[0] = a;
    json["accessors"] = accessors;
    EXPECT_FALSE(tiles::findGltfAccessor({json, doc.bin}, 0, tiles::kGltfFloat, 3, &address, &stride, &count));
    // A missing bufferView must fail too. Reading it as 0 would succeed by accident, since view 0
    // exists and holds the positions.
    a.remove("bufferView");
    accessors[0] = a;
    json["accessors"] = accessors;
    EXPECT_FALSE(tiles::findGltfAccessor({json, doc.bin}, 0, tiles::kGltfFloat, 3, &address, &stride, &count));
    EXPECT_EQ(address, nullptr);
}

TEST(GltfAccessor, StridedFloatsReadOnlyTheirOwnBytes)
{
    Model m;
    QByteArray interleaved;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k)
            put(interleaved, float(10 * i + k));
        // Left out after the last vertex, so the view ends at 2 * 20 + 12 = 52 bytes. A reader
        // that took a full stride for the last element would run past the end, and any -1 in the
        // result would show that it strayed into the gaps.
        if (i < 2)
            put(interleaved, -1.f), put(interleaved, -1.f);  // another attribute's bytes
    }
    ASSERT_EQ(interleaved.size(), 52);
    m.accessor(m.view(interleaved, 20), tiles::kGltfFloat, 3);
    EXPECT_EQ(tiles::readFloatAccessor(m.document(), 0, 3), (QList<float>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
}

TEST(GltfAccessor, IndexTypes)
{
    Model m;
    QByteArray u32;
    // 70000 does not fit in 16 bits and 4000000000 does not fit in a signed 32-bit integer, so a
    // narrower or signed path would change them.
    for (std::uint32_t v : {7u, 70000u, 4000000000u})
        put(u32, v);
    const int ints = m.accessor(m.view(u32), tiles::kGltfUnsignedInt, 3);
    const int shorts = m.shorts({1, 65535, 0});
    const int bytes = m.accessor(m.view(QByteArray("\x01\x02\x03\x00", 4)), 5121, 3);
    const int floats = m.positions(1);
    const GltfDocument doc = m.document();
    EXPECT_EQ(tiles::readIndexAccessor(doc, ints), (QList<quint32>{7, 70000, 4000000000u}));
    EXPECT_EQ(tiles::readIndexAccessor(doc, shorts), (QList<quint32>{1, 65535, 0}));
    EXPECT_TRUE(tiles::readIndexAccessor(doc, bytes).isEmpty());
    EXPECT_TRUE(tiles::readIndexAccessor(doc, floats).isEmpty());
    // The type check works in both directions: shorts are not converted to floats, just as floats
    // are refused as indices above.
    EXPECT_TRUE(tiles::readFloatAccessor(doc, shorts, 1).isEmpty());
}

// --- Textures ---------------------------------------------------------------------------------

TEST(GltfTexture, OnlyDecodableImagesInTheBinaryChunkCount)
{
    // Width and height differ so that swapping them would be noticed. PNG is lossless, which lets
    // the colour be compared exactly later.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 255));
    QByteArray png;
    {
        // Writes into png and is closed at the end of the block, before the bytes are copied into
        // the model.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    Model m;
    const int pngView = m.view(png);
    const int junkView = m.view("not an image at all");
    // Image 0 is good, 1 names an outside file, 2 points at bytes that are no image, and 3 points
    // at a view that does not exist.
    m.images = {QJsonObject{{"bufferView", pngView}}, QJsonObject{{"uri", "texture.png"}},
                QJsonObject{{"bufferView", junkView}}, QJsonObject{{"bufferView", 40}}};
    // Textures 0 to 3 lead to the image of the same number, 4 leads to an image that is not there,
    // and 5 has no source.
    m.textures = {QJsonObject{{"source", 0}}, QJsonObject{{"source", 1}}, QJsonObject{{"source", 2}},
                  QJsonObject{{"source", 3}}, QJsonObject{{"source", 9}}, QJsonObject{}};
    // Materials 0 to 6 use the texture of the same number, and texture 6 is one past the end.
    // Material 7 has no texture and 8 does not exist, so only material 0 can succeed.
    for (int t = 0; t < 7; ++t)
        m.materials.append(QJsonObject{
            {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", t}}}}}});
    m.materials.append(QJsonObject{});
    const GltfDocument doc = m.document();

    const QImage decoded = tiles::readBaseColorTexture(doc, 0);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(3, 2));
    EXPECT_EQ(decoded.pixelColor(2, 1), QColor(0, 128, 255));
    for (int material : {1, 2, 3, 4, 5, 6, 7, 8, -1})
        EXPECT_TRUE(tiles::readBaseColorTexture(doc, material).isNull()) << material;

    // A view reaching past the chunk.
    QJsonObject json = doc.json;
    QJsonArray views = json["bufferViews"].toArray();
    QJsonObject v = views[pngView].toObject();
    // The view starts at offset 0, so it now ends one byte past the chunk. The PNG data is still
    // intact; the bounds alone must cause the refusal.
    v["byteLength"] = int(doc.bin.size()) + 1;
    views[pngView] = v;
    json["bufferViews"] = views;
    EXPECT_TRUE(tiles::readBaseColorTexture({json, doc.bin}, 0).isNull());
}

TEST_F(TileContent, UnreadableTextureLeavesThePrimitiveUntextured)
{
    Model m = triangle();
    QJsonObject p = m.primitives[0].toObject();
    p["material"] = 0;
    m.primitives[0] = p;
    m.materials = {QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", 0}}}}}}};
    m.textures = {QJsonObject{{"source", 0}}};
    // The image is named by uri instead of lying in the binary chunk. The triangle must survive
    // with a null baseColor.
    m.images = {QJsonObject{{"uri", "outside.png"}}};
    const TileMesh mesh = b3dmMesh(b3dm(m.glbBytes()));
    ASSERT_EQ(mesh.primitives.size(), 1);
    EXPECT_TRUE(mesh.primitives[0].baseColor.isNull());
}

// --- pnts -------------------------------------------------------------------------------------

QByteArray pnts(const QByteArray& json, const QByteArray& body)
{
    // Same 28-byte header as b3dm(), with the last two lengths, those of the batch table, set to
    // 0. The JSON is not padded, so the floats behind it may start at an address that is not a
    // multiple of four.
    QByteArray out("pnts");
    put<std::uint32_t>(out, 1);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(28 + json.size() + body.size()));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(json.size()));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 0);
    return out + json + body;
}

QByteArray twoPointBody()
{
    QByteArray body;
    for (float f : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f})
        put(body, f);
    // Two RGB triples at bytes 24 to 29, after 24 bytes of positions, which makes 30 in all. 0x33
    // is 51, and 51 / 255 = 0.2. The length is given because of the zero bytes.
    body += QByteArray("\xff\x00\x00\x00\x33\xff", 6);
    return body;
}

// Written to the published point-cloud layout and re-aligned by 3d-tiles-tools.
TEST_F(TileContent, ToolsAlignedPntsAddsItsCentre)
{
    const TileMesh mesh = tiles::loadTileContent(testing_support::testDataPath("tiles/points.pnts"));
    EXPECT_TRUE(mesh.primitives.isEmpty());
    // A point is six floats, position then colour in the range 0 to 1, with the centre already
    // added to the position.
    EXPECT_EQ(mesh.points, (QList<float>{11, 22, 33, 1, 0, 0, 14, 25, 36, 0, 0, 1}));
}

TEST_F(TileContent, PntsColoursAndCentre)
{
    struct Case {
        const char* json;
        QList<float> points;
    };
    // The grey expected in each channel when a cloud has no usable colours.
    const float g = 0.8f;
    // Colours fit at offset 24, since 24 + 6 = 30, but not at 25; then all points turn grey and
    // keep their positions. RGB without an offset is not read as offset 0, and a centre of two
    // numbers is ignored. In the last case one point is read from byte 12, giving 4, 5, 6, with
    // its colour from bytes 27 to 29.
    const Case cases[] = {
        {R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0},"RGB":{"byteOffset":24},"RTC_CENTER":[10,20,30]})",
         {11, 22, 33, 1, 0, 0, 14, 25, 36, 0, 0.2f, 1}},
        {R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0},"RGB":{"byteOffset":25}})",  // one byte past the body
         {1, 2, 3, g, g, g, 4, 5, 6, g, g, g}},
        {R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0},"RGB":{}})", {1, 2, 3, g, g, g, 4, 5, 6, g, g, g}},
        {R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0},"RTC_CENTER":[10,20]})",
         {1, 2, 3, g, g, g, 4, 5, 6, g, g, g}},
        {R"({"POINTS_LENGTH":1,"POSITION":{"byteOffset":12},"RGB":{"byteOffset":27}})", {4, 5, 6, 0, 0.2f, 1}},
    };
    for (const Case& c : cases) {
        const TileMesh mesh = pntsMesh(pnts(c.json, twoPointBody()));
        ASSERT_EQ(mesh.points.size(), c.points.size()) << c.json;
        // Compared with a tolerance because 0.2 has no exact binary form.
        for (int i = 0; i < c.points.size(); ++i)
            EXPECT_FLOAT_EQ(mesh.points[i], c.points[i]) << c.json << " value " << i;
    }
}

TEST_F(TileContent, UnusablePntsGiveAnEmptyMesh)
{
    const QByteArray body = twoPointBody();
    const QByteArray ok = R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0}})";
    QByteArray lengthsPastFile = pnts(ok, body);
    // Read as signed 32-bit numbers these are -16 each, and 28 - 16 - 16 = -4 would pass a simple
    // check against the file size.
    qToLittleEndian<std::uint32_t>(0xFFFFFFF0u, lengthsPastFile.data() + 12);
    qToLittleEndian<std::uint32_t>(0xFFFFFFF0u, lengthsPastFile.data() + 16);
    // Two points at offset 7 need 24 + 7 = 31 of the 30 body bytes. The file cut by one byte loses
    // only a colour byte that its JSON never mentions, so it is the header's lengths that rule it
    // out. "[2]" is valid JSON but not an object.
    const QByteArray cases[] = {
        pnts(R"({"POINTS_LENGTH":2})", body),                                        // no POSITION
        pnts(R"({"POINTS_LENGTH":0,"POSITION":{"byteOffset":0}})", body),
        pnts(R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":-4}})", body),
        pnts(R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":7}})", body),           // 12n + p > body
        pnts(R"({"POINTS_LENGTH":2147483647,"POSITION":{"byteOffset":0}})", body),
        pnts(R"({"POINTS_LENGTH":2,"POSITION":{"byteOffset":0})", body),             // bad JSON
        pnts(R"([2])", body),
        pnts(ok, body).left(28 + ok.size() + body.size() - 1),                        // short body
        lengthsPastFile,
        QByteArray("pnts").leftJustified(27, '\0'),
        pnts(ok, body).replace(0, 4, "pntz"),
    };
    // Skips the header so that the message shows the case's JSON; the 27-byte case prints nothing.
    for (const QByteArray& bytes : cases)
        EXPECT_TRUE(pntsMesh(bytes).isEmpty()) << bytes.mid(28, 60).constData();
}

// --- Dispatch ---------------------------------------------------------------------------------

TEST_F(TileContent, ContentKindFollowsTheFileName)
{
    const QByteArray points = testing_support::readFile(testing_support::testDataPath("tiles/points.pnts"));
    const QByteArray model = b3dm(triangle().glbBytes());
    // The suffix is matched without regard to case. Twelve floats are two points.
    EXPECT_EQ(tiles::loadTileContent(write("UPPER.PNTS", points)).points.size(), 12);
    EXPECT_EQ(tiles::loadTileContent(write("model.b3dm", model)).primitives.size(), 1);
    EXPECT_EQ(tiles::loadTileContent(write("model_without_extension", model)).primitives.size(), 1);
    // The name wins over the content: point-cloud bytes called .b3dm go to the b3dm reader, which
    // refuses their magic. A name without a suffix also goes to that reader, and a bare glb has no
    // b3dm header to accept.
    EXPECT_TRUE(tiles::loadTileContent(write("points.b3dm", points)).isEmpty());
    EXPECT_TRUE(tiles::loadTileContent(write("bare.glb", triangle().glbBytes())).isEmpty());
    EXPECT_TRUE(tiles::loadTileContent(dir.filePath("missing.pnts")).isEmpty());
    // The same decoding from bytes in memory, the name still picking the format.
    EXPECT_EQ(tiles::decodeTileContent(points, "UPPER.PNTS").points.size(), 12);
    EXPECT_EQ(tiles::decodeTileContent(model, "model.b3dm").primitives.size(), 1);
    EXPECT_TRUE(tiles::decodeTileContent(points, "points.b3dm").isEmpty());
    EXPECT_TRUE(tiles::decodeTileContent(QByteArrayView(), "empty.pnts").isEmpty());
}

} // namespace
