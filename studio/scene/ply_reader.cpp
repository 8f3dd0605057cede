#include "scene/ply_reader.h"

#include "scene/byte_order.h"
#include "scene/data_origin.h"
#include "scene/file_bytes.h"
#include "scene/float_buffer.h"
#include "scene/pool_pieces.h"
#include "scene/reader_errors.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace scene {

namespace {

constexpr int kMaxFanCorners = 8;

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64, Unknown };

int scalarSize(Scalar s)
{
    switch (s) {
    case Scalar::Int8:
    case Scalar::UInt8:
        return 1;
    case Scalar::Int16:
    case Scalar::UInt16:
        return 2;
    case Scalar::Float64:
        return 8;
    default:
        return 4;
    }
}

Scalar scalarFromWord(const QByteArray& w)
{
    if (w == "char" || w == "int8")
        return Scalar::Int8;
    if (w == "uchar" || w == "uint8")
        return Scalar::UInt8;
    if (w == "short" || w == "int16")
        return Scalar::Int16;
    if (w == "ushort" || w == "uint16")
        return Scalar::UInt16;
    if (w == "int" || w == "int32")
        return Scalar::Int32;
    if (w == "uint" || w == "uint32")
        return Scalar::UInt32;
    if (w == "float" || w == "float32")
        return Scalar::Float32;
    if (w == "double" || w == "float64")
        return Scalar::Float64;
    return Scalar::Unknown;
}

double loadScalar(const unsigned char* p, Scalar s)
{
    switch (s) {
    case Scalar::Int8: return static_cast<std::int8_t>(p[0]);
    case Scalar::UInt8: return p[0];
    case Scalar::Int16: return static_cast<std::int16_t>(loadLe16(p));
    case Scalar::UInt16: return loadLe16(p);
    case Scalar::Int32: return loadLeI32(p);
    case Scalar::UInt32: return loadLe32(p);
    case Scalar::Float32: return loadLeF32(p);
    case Scalar::Float64: return loadLeF64(p);
    default: return loadLe32(p);
    }
}

// An index as an unsigned 32-bit value; negative or fractional ones become out of range.
std::uint64_t loadIndex(const unsigned char* p, Scalar s)
{
    switch (s) {
    case Scalar::UInt8: return p[0];
    case Scalar::UInt16: return loadLe16(p);
    case Scalar::UInt32:
    case Scalar::Unknown: return loadLe32(p);
    case Scalar::Int8: { const auto v = static_cast<std::int8_t>(p[0]); return v < 0 ? ~0ull : std::uint64_t(v); }
    case Scalar::Int16: { const auto v = static_cast<std::int16_t>(loadLe16(p)); return v < 0 ? ~0ull : std::uint64_t(v); }
    case Scalar::Int32: { const auto v = loadLeI32(p); return v < 0 ? ~0ull : std::uint64_t(v); }
    default: {
        const double d = loadScalar(p, s);
        return d >= 0 && d < 4294967296.0 ? static_cast<std::uint64_t>(d) : ~0ull;
    }
    }
}

struct Property {
    bool isList = false;
    Scalar type = Scalar::Float32;      // of a scalar, or of a list's items
    Scalar countType = Scalar::UInt8;   // of a list's length
};

struct Element {
    QByteArray name;
    qint64 count = 0;
    std::vector<Property> properties;
    int fixedSize = 0;      // bytes of a record without lists
    bool hasList = false;
};

struct Header {
    bool binaryLittleEndian = false;
    std::vector<Element> elements;
};

// Reads header lines up to "end_header" from the start of the bytes; `bodyAt` is set to the
// first byte after them. A line ends after its newline or after 4095 bytes of a longer one.
Header readHeader(QByteArrayView bytes, qsizetype& bodyAt)
{
    constexpr qsizetype kMaxLine = 4095;
    Header h;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const char* start = bytes.data() + pos;
        const qsizetype limit = std::min(bytes.size() - pos, kMaxLine);
        const void* nl = std::memchr(start, '\n', static_cast<std::size_t>(limit));
        const qsizetype length = nl ? static_cast<const char*>(nl) - start + 1 : limit;
        const QByteArray raw(start, length);
        pos += length;
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.isEmpty() || words[0].isEmpty())
            continue;
        const QByteArray& key = words[0];
        if (key == "end_header")
            break;
        if (key == "format") {
            h.binaryLittleEndian = words.size() > 1 && words[1] == "binary_little_endian";
        } else if (key == "element") {
            Element e;
            e.name = words.value(1);
            bool ok = false;
            e.count = words.value(2).toLongLong(&ok);
            if (!ok)
                e.count = 0;
            h.elements.push_back(e);
        } else if (key == "property" && !h.elements.empty()) {
            Element& e = h.elements.back();
            Property p;
            if (words.value(1) == "list") {
                p.isList = true;
                p.countType = scalarFromWord(words.value(2));
                p.type = scalarFromWord(words.value(3));
                e.hasList = true;
            } else {
                p.type = scalarFromWord(words.value(1));
                e.fixedSize += scalarSize(p.type);
            }
            e.properties.push_back(p);
        }
    }
    bodyAt = pos;
    return h;
}

// Bytes of one record of an element with lists, or -1 when it runs past `end`.
qint64 recordSize(const Element& e, const unsigned char* at, const unsigned char* end)
{
    const unsigned char* p = at;
    for (const Property& prop : e.properties) {
        if (!prop.isList) {
            p += scalarSize(prop.type);
            continue;
        }
        const int cs = scalarSize(prop.countType);
        if (end - p < cs)
            return -1;
        const double n = loadScalar(p, prop.countType);
        if (!(n >= 0) || n > double(end - p))
            return -1;
        p += cs + static_cast<qint64>(n) * scalarSize(prop.type);
        if (p > end)
            return -1;
    }
    return p - at;
}

// Vertex data written whole right after it is sized: left uninitialised, so that no thread
// spends a pass clearing it first.
class Vec3Table {
public:
    void resize(std::size_t n)
    {
        data_.reset(new Vec3f[n]);
        size_ = n;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Vec3f& operator[](std::size_t i) { return data_[i]; }
    const Vec3f& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<Vec3f[]> data_;
    std::size_t size_ = 0;
};

// How the corners of a face record are found.
struct FaceLayout {
    const Element* element = nullptr;
    Property list;
    int countSize = 1;
    int itemSize = 4;
    int before = 0;           // bytes of the scalar properties ahead of the list
    bool fastPath = false;    // the list is the only property
    bool byteCountInt32 = false;
    bool signedIndices = false;
};

// Bytes of the face record at `p`, or -1 when it is torn or runs past `end` (the walk stops there).
inline qint64 faceRecordSize(const FaceLayout& l, const unsigned char* p, const unsigned char* end)
{
    if (l.byteCountInt32) {
        const qint64 rec = 1 + 4 * static_cast<qint64>(p[0]);
        return rec > end - p ? -1 : rec;
    }
    if (l.fastPath) {
        if (end - p < l.countSize)
            return -1;
        const double nd = loadScalar(p, l.list.countType);
        if (!(nd >= 0) || nd * l.itemSize > double(end - p - l.countSize))
            return -1;
        return l.countSize + static_cast<qint64>(nd) * l.itemSize;
    }
    return recordSize(*l.element, p, end);
}

// A run of consecutive face records and the triangles they give.
struct FacePiece {
    const unsigned char* begin = nullptr;
    qint64 faces = 0;
    std::vector<std::uint32_t> indices; // three a triangle, every one a valid vertex
    std::uint32_t minIndex = UINT32_MAX;
    std::uint32_t maxIndex = 0;
};

// Walks the record sizes once (the records have no fixed length) and cuts the faces into
// about `wanted` pieces; the walk ends where the count or a torn record ends it.
std::vector<FacePiece> splitFaces(const FaceLayout& l, const unsigned char* p, const unsigned char* end, qint64 count,
                                  int wanted, qint64 minFaces, int threads)
{
    const qint64 perPiece = std::max<qint64>(std::max<qint64>(1, minFaces), count / std::max(1, wanted) + 1);
    std::vector<FacePiece> pieces;
    if (l.byteCountInt32 && count > 0 && (end - p) / 13 >= count) {
        // Triangles only, the usual file: every record is 13 bytes, which a look at the count
        // bytes on all threads confirms; otherwise the walk below finds the records one by one.
        const qint64 n = (count + perPiece - 1) / perPiece;
        std::atomic<bool> allTriangles{true};
        runPieces(static_cast<int>(n), threads, [&](int i) {
            const qint64 to = std::min(count, (i + 1) * perPiece);
            for (qint64 f = i * perPiece; f < to && allTriangles.load(std::memory_order_relaxed); ++f)
                if (p[f * 13] != 3)
                    allTriangles = false;
        });
        if (allTriangles) {
            for (qint64 i = 0; i < n; ++i) {
                FacePiece piece;
                piece.begin = p + i * perPiece * 13;
                piece.faces = std::min(count, (i + 1) * perPiece) - i * perPiece;
                pieces.push_back(std::move(piece));
            }
            return pieces;
        }
    }
    qint64 f = 0;
    while (f < count && p < end) {
        FacePiece piece;
        piece.begin = p;
        const qint64 stop = std::min(count, f + perPiece);
        if (l.byteCountInt32) {
            for (; f < stop && p < end; ++f, ++piece.faces) {
                const qint64 rec = 1 + 4 * static_cast<qint64>(p[0]);
                if (rec > end - p)
                    break;
                p += rec;
            }
        } else {
            for (; f < stop && p < end; ++f, ++piece.faces) {
                const qint64 rec = faceRecordSize(l, p, end);
                if (rec < 0)
                    break;
                p += rec;
            }
        }
        const bool torn = f < stop && p < end;
        if (piece.faces > 0)
            pieces.push_back(std::move(piece));
        if (torn)
            break;
    }
    return pieces;
}

void readFacePiece(const FaceLayout& l, const unsigned char* end, std::uint64_t vertexCount, FacePiece& piece)
{
    const unsigned char* p = piece.begin;
    // Most faces are triangles; a longer fan grows the list.
    piece.indices.reserve(static_cast<std::size_t>(piece.faces) * 3);
    auto addFan = [&](const std::uint64_t* corner, int used) {
        for (int j = 2; j < used; ++j) {
            const std::uint64_t i0 = corner[0], i1 = corner[j - 1], i2 = corner[j];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
                continue;
            for (const std::uint64_t v : {i0, i1, i2}) {
                const auto i = static_cast<std::uint32_t>(v);
                piece.indices.push_back(i);
                piece.minIndex = std::min(piece.minIndex, i);
                piece.maxIndex = std::max(piece.maxIndex, i);
            }
        }
    };
    for (qint64 f = 0; f < piece.faces; ++f) {
        std::uint64_t corner[kMaxFanCorners];
        if (l.byteCountInt32) {
            const int n = p[0];
            const int used = std::min(n, kMaxFanCorners);
            for (int k = 0; k < used; ++k) {
                const std::uint32_t v = loadLe32(p + 1 + 4 * k);
                corner[k] = l.signedIndices && (v & 0x80000000u) ? ~0ull : v;
            }
            addFan(corner, used);
            p += 1 + 4 * static_cast<qint64>(n);
            continue;
        }
        const qint64 rec = faceRecordSize(l, p, end); // the walk found it whole
        const unsigned char* listStart = p + l.before;
        const int n = static_cast<int>(loadScalar(listStart, l.list.countType));
        const unsigned char* items = listStart + l.countSize;
        const int used = std::min(n, kMaxFanCorners);
        for (int k = 0; k < used; ++k)
            corner[k] = loadIndex(items + k * l.itemSize, l.list.type);
        addFan(corner, used);
        p += rec;
    }
}

// The first three properties of every vertex record as float offsets from the origin the
// vertices' box decides; shared out over the pool in stretches of records.
void readPositions(const Element& e, const unsigned char* p, qint64 rec, int threads, Vec3Table& positions,
                   double origin[3])
{
    int offsets[3];
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        offsets[i] = at;
        at += scalarSize(e.properties[static_cast<std::size_t>(i)].type);
    }
    const Scalar types[3] = {e.properties[0].type, e.properties[1].type, e.properties[2].type};
    const bool allFloat = types[0] == Scalar::Float32 && types[1] == Scalar::Float32 && types[2] == Scalar::Float32;
    auto coordinate = [&](const unsigned char* r, int k) {
        return allFloat ? static_cast<double>(loadLeF32(r + 4 * k)) : loadScalar(r + offsets[k], types[k]);
    };
    const qint64 count = e.count;
    const int shares = static_cast<int>(std::min<qint64>(count / 65536 + 1, 4 * threads));
    std::vector<DoubleBox> boxes(static_cast<std::size_t>(shares));
    auto from = [&](int s) { return count * s / shares; };
    runPieces(shares, threads, [&](int s) {
        DoubleBox& box = boxes[static_cast<std::size_t>(s)];
        for (qint64 i = from(s); i < from(s + 1); ++i)
            for (int k = 0; k < 3; ++k)
                box.add(k, coordinate(p + i * rec, k));
    });
    DoubleBox box;
    for (const DoubleBox& b : boxes)
        box.add(b);
    chooseOrigin(box, origin);
    runPieces(shares, threads, [&](int s) {
        for (qint64 i = from(s); i < from(s + 1); ++i) {
            Vec3f& v = positions[static_cast<std::size_t>(i)];
            for (int k = 0; k < 3; ++k)
                v[k] = toFloatSaturated(coordinate(p + i * rec, k) - origin[k]);
        }
    });
}

// The cross product of a triangle's two edges from its first corner: its normal times twice its area.
inline Vec3f faceNormalSum(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
}

} // namespace

MeshData readPlyMesh(const QString& path)
{
    const FileBytes file(path);
    if (!file.ok())
        return failedMesh(cannotOpenFileText());
    return readPlyMeshFromBytes(file.bytes());
}

MeshData readPlyMeshFromBytes(QByteArrayView bytes, int threads, qint64 minPieceFaces)
{
    qsizetype bodyStart = 0;
    const Header header = readHeader(bytes, bodyStart);
    if (!header.binaryLittleEndian)
        return failedMesh(QStringLiteral("不是二进制小端 PLY 文件"));
    const Element* vertexElement = nullptr;
    const Element* faceElement = nullptr;
    for (const Element& e : header.elements) {
        if (e.name == "vertex" && !vertexElement)
            vertexElement = &e;
        else if (e.name == "face" && !faceElement)
            faceElement = &e;
    }
    if (!vertexElement || !faceElement || vertexElement->count <= 0 || faceElement->count <= 0)
        return failedMesh(QStringLiteral("PLY 文件没有顶点或面"));
    if (vertexElement->hasList || vertexElement->properties.size() < 3)
        return failedMesh(QStringLiteral("PLY 顶点缺少坐标"));
    if (bytes.size() - bodyStart <= 0)
        return failedMesh(QStringLiteral("PLY 文件在文件头之后截断"));
    const int useThreads = poolThreads(threads);

    // The body, walked element by element in header order. Counts the file cannot hold are
    // refused before anything is sized from them.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + bodyStart;
    const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();

    Vec3Table positions;
    double origin[3] = {0.0, 0.0, 0.0};
    std::vector<FacePiece> pieces;

    for (const Element& e : header.elements) {
        if (&e == vertexElement) {
            const qint64 rec = e.fixedSize;
            if (rec <= 0 || e.count > (end - p) / rec)
                return failedMesh(QStringLiteral("PLY 顶点数据不完整"));
            positions.resize(static_cast<std::size_t>(e.count));
            readPositions(e, p, rec, useThreads, positions, origin);
            p += e.count * rec;
        } else if (&e == faceElement) {
            if (positions.empty())
                return failedMesh(QStringLiteral("PLY 的面在顶点之前"));
            // The first list property holds the corners; anything else in a face is skipped.
            int listAt = -1;
            for (std::size_t i = 0; i < e.properties.size() && listAt < 0; ++i)
                if (e.properties[i].isList)
                    listAt = static_cast<int>(i);
            if (listAt < 0)
                break;
            FaceLayout layout;
            layout.element = &e;
            layout.list = e.properties[static_cast<std::size_t>(listAt)];
            layout.countSize = scalarSize(layout.list.countType);
            layout.itemSize = scalarSize(layout.list.type);
            for (int i = 0; i < listAt; ++i)
                layout.before += scalarSize(e.properties[static_cast<std::size_t>(i)].type);
            const qint64 minRecord = e.fixedSize + layout.countSize;
            if (e.count > (end - p) / std::max<qint64>(1, minRecord))
                return failedMesh(QStringLiteral("PLY 面数据不完整"));
            layout.fastPath = e.properties.size() == 1;
            layout.byteCountInt32 = layout.fastPath && layout.list.countType == Scalar::UInt8
                && (layout.list.type == Scalar::Int32 || layout.list.type == Scalar::UInt32);
            layout.signedIndices = layout.list.type == Scalar::Int32;
            pieces = splitFaces(layout, p, end, e.count, 16 * useThreads, minPieceFaces, useThreads);
            const std::uint64_t vertexCount = positions.size();
            runPieces(static_cast<int>(pieces.size()), useThreads, [&](int i) {
                readFacePiece(layout, end, vertexCount, pieces[static_cast<std::size_t>(i)]);
            });
            break; // what follows the faces is not needed
        } else {
            // Another element before the ones we need: skip its records.
            for (qint64 i = 0; i < e.count; ++i) {
                const qint64 rec = e.hasList ? recordSize(e, p, end) : e.fixedSize;
                if (rec < 0 || rec > end - p)
                    return failedMesh(QStringLiteral("PLY 文件数据不完整"));
                p += rec;
            }
        }
    }

    // Area-weighted vertex normals, summed face by face in file order for every vertex: each
    // share of the vertices walks only the pieces whose faces reach into it.
    Vec3Table normals;
    normals.resize(positions.size());
    const std::size_t vertexShares = std::min<std::size_t>(positions.size(), static_cast<std::size_t>(4 * useThreads));
    runPieces(static_cast<int>(vertexShares), useThreads, [&](int s) {
        const std::uint32_t lo = static_cast<std::uint32_t>(positions.size() * static_cast<std::size_t>(s) / vertexShares);
        const std::uint32_t hi = static_cast<std::uint32_t>(positions.size() * static_cast<std::size_t>(s + 1) / vertexShares);
        for (std::uint32_t v = lo; v < hi; ++v)
            normals[v] = Vec3f{0.f, 0.f, 0.f};
        for (const FacePiece& piece : pieces) {
            if (piece.indices.empty() || piece.maxIndex < lo || piece.minIndex >= hi)
                continue;
            const std::uint32_t* t = piece.indices.data();
            const std::uint32_t* const tEnd = t + piece.indices.size();
            for (; t != tEnd; t += 3) {
                const bool in0 = t[0] >= lo && t[0] < hi;
                const bool in1 = t[1] >= lo && t[1] < hi;
                const bool in2 = t[2] >= lo && t[2] < hi;
                if (!(in0 || in1 || in2))
                    continue;
                const Vec3f n = faceNormalSum(positions[t[0]], positions[t[1]], positions[t[2]]);
                for (int k = 0; k < 3; ++k) {
                    if (!(k == 0 ? in0 : k == 1 ? in1 : in2))
                        continue;
                    Vec3f& sum = normals[t[k]];
                    sum[0] += n[0];
                    sum[1] += n[1];
                    sum[2] += n[2];
                }
            }
        }
        for (std::uint32_t v = lo; v < hi; ++v)
            normals[v] = normalizeVec3(normals[v]);
    });

    // The triangle soup is several times the file's size: each piece fills its own stretch of
    // it and keeps its own part of the bounding box.
    std::vector<qsizetype> firstVertex(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        firstVertex[i + 1] = firstVertex[i] + static_cast<qsizetype>(pieces[i].indices.size());
    MeshData mesh;
    std::copy(origin, origin + 3, mesh.origin);
    MeshPart part;
    part.vertices = uninitializedFloatList(firstVertex.back() * 8);
    std::vector<FloatBox> boxes(pieces.size());
    runPieces(static_cast<int>(pieces.size()), useThreads, [&](int i) {
        const FacePiece& piece = pieces[static_cast<std::size_t>(i)];
        float* out = part.vertices.data() + firstVertex[static_cast<std::size_t>(i)] * 8;
        FloatBox& box = boxes[static_cast<std::size_t>(i)];
        for (const std::uint32_t k : piece.indices) {
            const Vec3f& v = positions[k];
            const Vec3f& n = normals[k];
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
            out[3] = n[0];
            out[4] = n[1];
            out[5] = n[2];
            out[6] = 0.f;
            out[7] = 0.f;
            out += 8;
            box.add(v.data());
        }
    });
    FloatBox box;
    for (const FloatBox& b : boxes)
        box.add(b);
    box.copyTo(mesh.bboxMin, mesh.bboxMax);
    mesh.parts.append(std::move(part));
    return mesh;
}

} // namespace scene
