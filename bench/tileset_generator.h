/*
 * Builds b3dm and pnts tiles in memory and writes them to a folder with a tileset.json that lists
 * them. writeTileset drives it: for each index it picks a kind, places the tile on the grid, has
 * gridB3dm or cloudPnts build the bytes, and records the tile's box and relative name. The box is
 * not measured from the content, so the 32-unit span and the height ranges in the two builders
 * must stay in line with the numbers in writeTileset.
 */
#pragma once
// Generated 3D Tiles content for the streaming-view benchmarks: textured b3dm grids and
// coloured pnts clouds placed at an offset of their own, and a tileset naming them.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cstdint>

namespace tileset_generator {

constexpr int kGrid = 33;      // b3dm: 33 x 33 vertices spanning 32 units
constexpr int kPoints = 4096;  // pnts: 64 x 64 points spanning 32 units

// Appends exactly sizeof(T) bytes, so the argument's type sets the layout: a double passed by
// mistake would take 8 bytes where the readers expect a 4-byte float.
template <typename T>
void put(QByteArray& out, T v)
{
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

inline void padTo4(QByteArray& b, char fill)
{
    while (b.size() % 4)
        b.append(fill);
}

inline QByteArray gridB3dm(int seed, float ox, float oy, int textureSize)
{
    QByteArray pos, uv, idx, png;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            // Heights run from 0 to 6, inside the -1 to 7 that the tile's box covers. The offset
            // is baked into each vertex here, while cloudPnts keeps it apart in RTC_CENTER.
            put(pos, ox + float(x)), put(pos, oy + float(y)), put(pos, float((x * y + seed) % 7));
            put(uv, x / float(kGrid - 1)), put(uv, y / float(kGrid - 1));
        }
    for (int y = 0; y + 1 < kGrid; ++y)
        for (int x = 0; x + 1 < kGrid; ++x) {
            // `a` is the quad's corner with the lowest x and y. For a = 0 the two triangles are 0,
            // 1, 34 and 0, 34, 33, wound the same way. The 32 x 32 quads give 6,144 indices.
            const std::uint32_t a = y * kGrid + x;
            for (std::uint32_t i : {a, a + 1, a + kGrid + 1, a, a + kGrid + 1, a + kGrid})
                put(idx, i);
        }
    QImage image(textureSize, textureSize, QImage::Format_RGB32);
    // % binds before +, so red and green both stay within 249: seed 10 gives 60 + 370 % 190 = 240
    // and 80 + 110 % 170 = 190. A single colour keeps the PNG small, yet it decodes to the full
    // texture size.
    image.fill(qRgb(60 + seed * 37 % 190, 80 + seed * 11 % 170, 120));
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    QByteArray bin;
    QJsonArray views;
    // This order fixes the view numbers 0 to 3 that the accessors and the image refer to below.
    // Each offset is taken after the padding and each length leaves it out: the views start at 0,
    // 13068, 21780 and 46356.
    for (const QByteArray* part : {&pos, &uv, &idx, &png}) {
        padTo4(bin, '\0');
        views.append(QJsonObject{{"buffer", 0}, {"byteOffset", int(bin.size())}, {"byteLength", int(part->size())}});
        bin += *part;
    }
    padTo4(bin, '\0');
    const int vertices = kGrid * kGrid;
    QJsonObject doc;
    doc["asset"] = QJsonObject{{"version", "2.0"}};
    doc["meshes"] = QJsonArray{QJsonObject{{"primitives", QJsonArray{QJsonObject{
                                   {"attributes", QJsonObject{{"POSITION", 0}, {"TEXCOORD_0", 1}}},
                                   {"indices", 2},
                                   {"material", 0}}}}}};
    doc["materials"] = QJsonArray{
        QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", 0}}}}}}};
    doc["textures"] = QJsonArray{QJsonObject{{"source", 0}}};
    doc["images"] = QJsonArray{QJsonObject{{"bufferView", 3}}};
    doc["accessors"] = QJsonArray{
        QJsonObject{{"bufferView", 0}, {"componentType", 5126}, {"count", vertices}},
        QJsonObject{{"bufferView", 1}, {"componentType", 5126}, {"count", vertices}},
        QJsonObject{{"bufferView", 2}, {"componentType", 5125}, {"count", int(idx.size() / 4)}}};
    doc["bufferViews"] = views;
    QByteArray json = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    // JSON is padded with spaces because zero bytes would not parse. The chunk lengths written
    // below include the padding.
    padTo4(json, ' ');
    QByteArray glb("glTF");
    put<std::uint32_t>(glb, 2);
    put<std::uint32_t>(glb, std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put<std::uint32_t>(glb, std::uint32_t(json.size()));
    glb += "JSON" + json;
    put<std::uint32_t>(glb, std::uint32_t(bin.size()));
    // The explicit length 4 keeps the trailing zero byte, at which a plain C string would end.
    glb += QByteArray("BIN\0", 4) + bin;

    QByteArray out("b3dm");
    put<std::uint32_t>(out, 1);
    put<std::uint32_t>(out, std::uint32_t(28 + glb.size()));
    // The four table lengths are zero, so the glb starts right after the 28-byte header.
    for (int i = 0; i < 4; ++i)
        put<std::uint32_t>(out, 0);
    return out + glb;
}

inline QByteArray cloudPnts(int seed, float ox, float oy)
{
    QByteArray json = QJsonDocument(QJsonObject{{"POINTS_LENGTH", kPoints},
                                                {"RTC_CENTER", QJsonArray{ox, oy, 0}},
                                                {"POSITION", QJsonObject{{"byteOffset", 0}}},
                                                {"RGB", QJsonObject{{"byteOffset", 12 * kPoints}}}})
                         .toJson(QJsonDocument::Compact);
    while (json.size() % 8)
        json.append(' ');
    QByteArray body;
    // Points are half a unit apart and relative to RTC_CENTER: i = 200 is column 8, row 3, so
    // (4.0, 1.5). They take 12 bytes each, which is why the colours start at 12 * kPoints.
    for (int i = 0; i < kPoints; ++i)
        put(body, float(i % 64) / 2), put(body, float(i / 64) / 2), put(body, float(seed % 5));
    for (int i = 0; i < kPoints; ++i)
        body.append(char(i)), body.append(char(seed)), body.append(char(i / 16));
    QByteArray out("pnts");
    for (std::uint32_t v : {1u, std::uint32_t(28 + json.size() + body.size()), std::uint32_t(json.size()),
                            std::uint32_t(body.size()), 0u, 0u})
        put(out, v);
    return out + json + body;
}

// `count` leaf tiles on a grid of `columns` columns, 40 units apart, under a root without
// content that refines by replacement. Every other tile is a point cloud when `mixed`. With
// `rootBox` false the root has no box, so a view frames its first tile instead of the whole.
inline QStringList writeTileset(const QString& folder, int count, int columns, bool mixed, int textureSize,
                                bool rootBox)
{
    QDir(folder).mkpath("tiles");
    QJsonArray children;
    QStringList paths;
    // Rounds up so that a part-filled last row counts: 1,000 tiles in 40 columns make 25 rows,
    // 1,001 make 26.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
        const float ox = float(i % columns) * 40, oy = float(i / columns) * 40;
        const bool mesh = !mixed || i % 2 == 0;
        const QString name = QStringLiteral("tiles/%1.%2").arg(i).arg(mesh ? "b3dm" : "pnts");
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(mesh ? gridB3dm(i, ox, oy, textureSize) : cloudPnts(i, ox, oy));
        paths.append(QDir(folder).filePath(name));
        // A box is a centre followed by three half-axes: 16 around ox + 16 covers the tile's 32
        // units, and 4 around 3 covers its heights.
        children.append(QJsonObject{
            {"boundingVolume", QJsonObject{{"box", QJsonArray{ox + 16, oy + 16, 3, 16, 0, 0, 0, 16, 0, 0, 0, 4}}}},
            {"geometricError", 0},
            {"content", QJsonObject{{"uri", name}}}});
    }
    QJsonObject root{{"geometricError", 1e6}, {"refine", "REPLACE"}, {"children", children}};
    if (rootBox) {
        // Half of 40 units per column and row, used as both centre and half-size, so the box
        // starts at 0. For 40 columns it reaches 1600, past the last tile's edge at 1592.
        const double hx = columns * 20.0, hy = rows * 20.0;
        root["boundingVolume"] = QJsonObject{{"box", QJsonArray{hx, hy, 3, hx, 0, 0, 0, hy, 0, 0, 0, 4}}};
    }
    QFile t(QDir(folder).filePath("tileset.json"));
    if (t.open(QIODevice::WriteOnly))
        t.write(QJsonDocument(QJsonObject{{"asset", QJsonObject{{"version", "1.0"}}}, {"root", root}}).toJson());
    return paths;
}

} // namespace tileset_generator
