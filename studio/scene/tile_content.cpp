/*
 * Turns b3dm and pnts tiles into a TileMesh holding either textured triangle primitives or a flat
 * list of coloured points. The path forms load the file and pass its bytes to the decoders. For
 * b3dm, the embedded model is split into JSON and binary data, and the accessor readers follow the
 * JSON's indices into that data through one shared bounds check. Damage to the container gives an
 * empty mesh with an error text, while an unusable primitive is merely left out. The binary chunk
 * is borrowed, so the tile's bytes must stay alive until decoding ends.
 */
#include "scene/tile_content.h"

#include "scene/byte_order.h"
#include "scene/reader_errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstdint>
#include <cstring>

namespace tiles {

namespace {

constexpr qint64 kB3dmHeader = 28;
constexpr qint64 kPntsHeader = 28;
constexpr qint64 kGlbHeader = 12;
constexpr qint64 kChunkHeader = 8;
constexpr float kGrey = 0.8f;

using scene::loadLe16;
using scene::loadLe32;
using scene::loadLeF32;

// constData() does not detach, so for borrowed data the pointer leads into the tile's bytes and
// not into a copy.
const unsigned char* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// An empty file counts as read; the decoders then turn it down by their header length test.
bool readWholeFile(const QString& path, QByteArray* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *out = file.readAll();
    return true;
}

// An element of a JSON array as an object, or the empty object when the index is out of range
// or the element is something else.
QJsonObject objectAt(const QJsonObject& parent, const char* key, int index)
{
    const QJsonArray array = parent.value(QLatin1String(key)).toArray();
    if (index < 0 || index >= array.size())
        return {};
    return array.at(index).toObject();
}

// Tells a missing element from an empty object, which objectAt returns alike. The -1 that callers
// use for an absent index is out of range here, so a broken reference stops at this test.
bool inArray(const QJsonObject& parent, const char* key, int index)
{
    const QJsonValue v = parent.value(QLatin1String(key));
    return v.isArray() && index >= 0 && index < v.toArray().size();
}

// A value that is not a whole number also gives `absent`.
int intOf(const QJsonObject& o, const char* key, int absent)
{
    return o.value(QLatin1String(key)).toInt(absent);
}

// Positions, indices and texture coordinates must agree before the view may draw them.
bool fitsItsVertices(const TilePrimitive& p)
{
    // Three floats make a vertex. With 12 floats there are 4 vertices, so texture coordinates must
    // number 8 or be missing, and the highest index allowed is 3.
    const qsizetype vertices = p.positions.size() / 3;
    if (!p.uvs.isEmpty() && p.uvs.size() != 2 * vertices)
        return false;
    for (quint32 i : p.indices)
        if (i >= static_cast<quint64>(vertices))
            return false;
    return true;
}

// Splits the embedded binary glTF into its JSON and binary chunks; false when the JSON chunk
// does not parse (the whole tile is then unusable).
bool readGlbChunks(const unsigned char* model, qint64 size, GltfDocument* doc)
{
    qint64 pos = kGlbHeader;
    while (pos + kChunkHeader <= size) {
        // Held in 64 bits, so adding the position and header size to a length near 2^32 cannot
        // wrap past the test below.
        const qint64 length = loadLe32(model + pos);
        const unsigned char* type = model + pos + 4;
        // A chunk that runs past the end stops the walk without failing it. Chunks already found
        // are kept, and decodeB3dm checks whether both kinds arrived.
        if (pos + kChunkHeader + length > size)
            break;
        const char* body = reinterpret_cast<const char*>(model + pos + kChunkHeader);
        if (std::memcmp(type, "JSON", 4) == 0) {
            QJsonParseError error;
            const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromRawData(body, length), &error);
            if (error.error != QJsonParseError::NoError)
                return false;
            // Gives an empty object when the top level is something else, which decodeB3dm then
            // rejects.
            doc->json = json.object();
        } else if (std::memcmp(type, "BIN\0", 4) == 0) {
            // Borrowed from the file's bytes, which outlive the document.
            doc->bin = QByteArray::fromRawData(body, length);
        }
        // The next chunk starts exactly where the stated length ends, with no padding added. Even
        // a chunk of length 0 moves the position by 8, so the loop ends.
        pos += kChunkHeader + length;
    }
    return true;
}

// The unusable content a reader gives up with, saying why.
TileMesh failedTile(const QString& reason)
{
    TileMesh mesh;
    mesh.error = reason;
    return mesh;
}

} // namespace

// The suffix alone decides. Any other name goes to the b3dm reader, whose check of the first four
// bytes rejects foreign content.
TileMesh loadTileContent(const QString& path)
{
    if (path.endsWith(QLatin1String(".pnts"), Qt::CaseInsensitive))
        return readPnts(path);
    return readB3dm(path);
}

TileMesh decodeTileContent(QByteArrayView bytes, const QString& name)
{
    if (name.endsWith(QLatin1String(".pnts"), Qt::CaseInsensitive))
        return decodePnts(bytes);
    return decodeB3dm(bytes);
}

TileMesh readB3dm(const QString& path)
{
    QByteArray file;
    if (!readWholeFile(path, &file))
        return failedTile(scene::cannotOpenFileText());
    // The local bytes may go after this call: the mesh holds copied numbers and decoded images,
    // nothing borrowed.
    return decodeB3dm(file);
}

TileMesh decodeB3dm(QByteArrayView bytes)
{
    const qint64 size = bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length is tested first, so the comparison and the header fields read below, up to byte
    // 28, stay inside the tile.
    if (size < kB3dmHeader || std::memcmp(data, "b3dm", 4) != 0)
        return failedTile(QStringLiteral("不是 b3dm 文件"));
    // The four lengths are those of the JSON and binary parts of the feature and batch tables,
    // which lie between header and model. Lengths 20, 0, 100 and 0 put the model at 28 + 120 =
    // 148. Each is widened before adding so that the sum cannot wrap.
    const qint64 modelStart = kB3dmHeader + qint64(loadLe32(data + 12)) + qint64(loadLe32(data + 16))
        + qint64(loadLe32(data + 20)) + qint64(loadLe32(data + 24));
    if (modelStart + kGlbHeader > size || std::memcmp(data + modelStart, "glTF", 4) != 0)
        return failedTile(QStringLiteral("b3dm 中没有 glTF 模型"));

    GltfDocument doc;
    // The chunks are walked up to the end of the tile; the model's own total length is not
    // consulted.
    if (!readGlbChunks(data + modelStart, size - modelStart, &doc))
        return failedTile(QStringLiteral("glTF 数据块不完整"));
    if (doc.json.isEmpty() || doc.bin.isEmpty())
        return failedTile(QStringLiteral("glTF 模型缺少数据"));

    TileMesh mesh;
    const QJsonArray meshes = doc.json.value(QLatin1String("meshes")).toArray();
    for (const QJsonValue& m : meshes) {
        const QJsonArray primitives = m.toObject().value(QLatin1String("primitives")).toArray();
        for (const QJsonValue& pv : primitives) {
            const QJsonObject prim = pv.toObject();
            const QJsonObject attributes = prim.value(QLatin1String("attributes")).toObject();
            TilePrimitive out;
            // A missing attribute becomes accessor -1, which yields an empty list, and the
            // primitive is skipped.
            out.positions = readFloatAccessor(doc, intOf(attributes, "POSITION", -1), 3);
            if (out.positions.isEmpty())
                continue;
            out.uvs = readFloatAccessor(doc, intOf(attributes, "TEXCOORD_0", -1), 2);
            out.indices = readIndexAccessor(doc, intOf(prim, "indices", -1));
            // Indices are required, whereas missing texture coordinates pass. Testing before the
            // texture is read saves decoding an image for a primitive that is dropped.
            if (out.indices.isEmpty() || !fitsItsVertices(out))
                continue;
            out.baseColor = readBaseColorTexture(doc, intOf(prim, "material", -1));
            mesh.primitives.append(std::move(out));
        }
    }
    // Skipped primitives are reported only when none is left.
    if (mesh.primitives.isEmpty())
        mesh.error = QStringLiteral("模型中没有可用的三角面");
    return mesh;
}

// Resolves an accessor through its buffer view to an address inside doc.bin, which it does not
// own. The component type must match exactly, and readIndexAccessor relies on that to try one type
// after another. The outputs are written only on success.
bool findGltfAccessor(const GltfDocument& doc, int accessor, int componentType, int components,
                      const unsigned char** address, int* stride, int* count)
{
    if (!inArray(doc.json, "accessors", accessor))
        return false;
    const QJsonObject acc = objectAt(doc.json, "accessors", accessor);
    if (intOf(acc, "componentType", 0) != componentType)
        return false;
    const qint64 n = intOf(acc, "count", 0);
    const qint64 accOffset = intOf(acc, "byteOffset", 0);
    const int viewIndex = intOf(acc, "bufferView", -1);
    if (!inArray(doc.json, "bufferViews", viewIndex))
        return false;
    const QJsonObject view = objectAt(doc.json, "bufferViews", viewIndex);
    const qint64 viewOffset = intOf(view, "byteOffset", 0);
    const qint64 viewLength = intOf(view, "byteLength", 0);
    const qint64 viewStride = intOf(view, "byteStride", 0);
    if (n <= 0 || components <= 0)
        return false;
    const qint64 start = viewOffset + accOffset;
    if (start < 0)
        return false;
    // Three floats take 12 bytes and one short index takes 2. Types other than the unsigned short
    // count as 4 bytes a component.
    const qint64 elementSize = qint64(components) * (componentType == kGltfUnsignedShort ? 2 : 4);
    // A stride of 0, or none, means the elements are packed one after another.
    const qint64 step = viewStride != 0 ? viewStride : elementSize;
    // A backward stride would walk out in front of the view.
    if (step < 0)
        return false;
    // The last element needs only its own size, not a whole stride. Four elements of 12 bytes at
    // stride 20 from 100 end at 100 + 60 + 12 = 172; demanding 180 would reject interleaved data
    // that ends with its last element.
    const qint64 end = start + (n - 1) * step + elementSize;
    // The range must fit both the data really present and the view that declares it.
    if (end > doc.bin.size() || end > viewOffset + viewLength)
        return false;
    *address = bytesOf(doc.bin) + start;
    *stride = static_cast<int>(step);
    *count = static_cast<int>(n);
    return true;
}

QList<float> readFloatAccessor(const GltfDocument& doc, int accessor, int components)
{
    const unsigned char* p = nullptr;
    int stride = 0;
    int count = 0;
    if (!findGltfAccessor(doc, accessor, kGltfFloat, components, &p, &stride, &count))
        return {};
    QList<float> out;
    out.reserve(qsizetype(count) * components);
    // The 64-bit counter makes i * stride a 64-bit product, which large views need.
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char* e = p + i * stride;
        for (int c = 0; c < components; ++c)
            out.append(loadLeF32(e + 4 * c));
    }
    return out;
}

QList<quint32> readIndexAccessor(const GltfDocument& doc, int accessor)
{
    const unsigned char* p = nullptr;
    int stride = 0;
    int count = 0;
    QList<quint32> out;
    // The 32-bit type is tried first, then the 16-bit one, whose values are widened. With any
    // other type both lookups fail and the list stays empty.
    if (findGltfAccessor(doc, accessor, kGltfUnsignedInt, 1, &p, &stride, &count)) {
        out.reserve(count);
        for (qint64 i = 0; i < count; ++i)
            out.append(loadLe32(p + i * stride));
    } else if (findGltfAccessor(doc, accessor, kGltfUnsignedShort, 1, &p, &stride, &count)) {
        out.reserve(count);
        for (qint64 i = 0; i < count; ++i)
            out.append(loadLe16(p + i * stride));
    }
    return out;
}

// Follows material, texture, image and buffer view in turn. A broken link gives a null image, and
// the caller still keeps the primitive, just without a texture.
QImage readBaseColorTexture(const GltfDocument& doc, int material)
{
    if (!inArray(doc.json, "materials", material))
        return {};
    // Missing objects along this path read as empty ones, so the index falls to -1 and the next
    // test stops.
    const int texture = objectAt(doc.json, "materials", material)
                            .value(QLatin1String("pbrMetallicRoughness")).toObject()
                            .value(QLatin1String("baseColorTexture")).toObject()
                            .value(QLatin1String("index")).toInt(-1);
    if (!inArray(doc.json, "textures", texture))
        return {};
    const int source = intOf(objectAt(doc.json, "textures", texture), "source", -1);
    if (!inArray(doc.json, "images", source))
        return {};
    const int viewIndex = intOf(objectAt(doc.json, "images", source), "bufferView", -1);
    if (!inArray(doc.json, "bufferViews", viewIndex))
        return {};
    const QJsonObject view = objectAt(doc.json, "bufferViews", viewIndex);
    const qint64 offset = intOf(view, "byteOffset", 0);
    const qint64 length = intOf(view, "byteLength", 0);
    if (offset < 0 || length <= 0 || offset + length > doc.bin.size())
        return {};
    // No format is passed, so Qt recognises it from the data itself; undecodable data gives a null
    // image.
    return QImage::fromData(bytesOf(doc.bin) + offset, static_cast<int>(length));
}

TileMesh readPnts(const QString& path)
{
    QByteArray file;
    if (!readWholeFile(path, &file))
        return failedTile(scene::cannotOpenFileText());
    return decodePnts(file);
}

TileMesh decodePnts(QByteArrayView bytes)
{
    const qint64 size = bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (size < kPntsHeader || std::memcmp(data, "pnts", 4) != 0)
        return failedTile(QStringLiteral("不是 pnts 文件"));
    const qint64 jsonLength = loadLe32(data + 12);
    const qint64 bodyLength = loadLe32(data + 16);
    // Bytes after the body are accepted; only a tile shorter than its stated parts is refused.
    if (size < kPntsHeader + jsonLength + bodyLength)
        return failedTile(QStringLiteral("pnts 文件不完整"));

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data + kPntsHeader), jsonLength), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failedTile(QStringLiteral("pnts 要素表无效"));
    const QJsonObject table = doc.object();

    const qint64 n = intOf(table, "POINTS_LENGTH", 0);
    const qint64 positionOffset = intOf(table.value(QLatin1String("POSITION")).toObject(), "byteOffset", -1);
    // A position is three floats, 12 bytes: 1000 points at offset 24 need a body of at least 12024
    // bytes. This test lets the loop below read without checks of its own.
    if (n <= 0 || positionOffset < 0 || bodyLength < 12 * n + positionOffset)
        return failedTile(QStringLiteral("pnts 点位置无效"));

    qint64 colourOffset = -1;
    const QJsonObject rgb = table.value(QLatin1String("RGB")).toObject();
    if (!rgb.isEmpty())
        colourOffset = intOf(rgb, "byteOffset", -1);
    // Colours are optional at three bytes a point. If they are missing or do not fit the body, the
    // points turn grey and the tile still loads.
    const bool coloured = colourOffset >= 0 && bodyLength >= 3 * n + colourOffset;

    float centre[3] = {0, 0, 0};
    const QJsonArray rtc = table.value(QLatin1String("RTC_CENTER")).toArray();
    // Anything but a three-element array leaves the centre at zero, so positions are taken as they
    // stand.
    if (rtc.size() == 3)
        for (int k = 0; k < 3; ++k)
            centre[k] = static_cast<float>(rtc.at(k).toDouble(0));

    // Offsets in the table count from here, the first byte after the JSON.
    const unsigned char* body = data + kPntsHeader + jsonLength;
    TileMesh mesh;
    mesh.points.reserve(6 * n);
    for (qint64 i = 0; i < n; ++i) {
        const unsigned char* p = body + positionOffset + 12 * i;
        for (int k = 0; k < 3; ++k)
            mesh.points.append(loadLeF32(p + 4 * k) + centre[k]);
        // Both branches append three values, keeping six floats a point. A colour byte of 51
        // becomes 0.2.
        if (coloured) {
            const unsigned char* c = body + colourOffset + 3 * i;
            for (int k = 0; k < 3; ++k)
                mesh.points.append(c[k] / 255.0f);
        } else {
            for (int k = 0; k < 3; ++k)
                mesh.points.append(kGrey);
        }
    }
    return mesh;
}

} // namespace tiles
