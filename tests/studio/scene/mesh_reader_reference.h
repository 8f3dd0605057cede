/*
 * Turns OBJ text or little-endian binary PLY bytes into mesh parts, each a flat list of eight
 * floats per corner (position, normal, u, v) and three corners per triangle. Both readers first
 * run over the vertices to build a box in double precision, let it choose an origin, and only then
 * store positions as floats relative to that origin. The OBJ side resolves each face at once
 * against the lists read so far and groups triangles by texture. The PLY side gathers indices and
 * per-vertex normal sums, then expands them at the end, on several threads when the mesh is large.
 */
#pragma once
// The OBJ and PLY readers as they were before their pieces were read in parallel: one pass,
// one thread (with the stand-in for normals that cannot be lit, as the readers have it now). The
// identity test holds the fast readers to these, byte for byte.
#include "scene/mesh_data.h"

#include "scene/byte_order.h"
#include "scene/data_origin.h"
#include "scene/float_buffer.h"
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>





namespace reference_obj {
using namespace scene;
// A face corner with its indices already resolved. It holds copies, so it stays valid while the
// source lists grow.
struct ObjFaceCorner {
    Vec3f position{0.f, 0.f, 0.f};
    Vec3f normal{0.f, 0.f, 0.f};
    double u = 0.0;
    double v = 0.0;
    // Means that the corner named a normal index, even one that was not found.
    bool hasNormal = false;
};

struct ObjTexCoord {
    double u = 0.0;
    double v = 0.0;
};



namespace {

// A newline is left out because lines are split on it first. The carriage return counts as blank,
// so files with CRLF line ends parse the same.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The next field separated by runs of blanks; empty at the end.
std::string_view nextField(std::string_view& rest)
{
    std::size_t i = 0;
    while (i < rest.size() && isBlank(rest[i]))
        ++i;
    std::size_t j = i;
    while (j < rest.size() && !isBlank(rest[j]))
        ++j;
    const std::string_view field = rest.substr(i, j - i);
    // Blanks before the next field stay in place: "1 2 3" yields "1" and leaves " 2 3".
    rest.remove_prefix(j);
    return field;
}

// All or nothing: the whole field must be a number, so "1.5x", an empty field and a value out of
// range all give zero. std::from_chars ignores the locale but does not accept a leading plus, so
// that is removed first.
template <typename T>
T parseNumber(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    T value{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return T{};
    return value;
}

// A coordinate in double precision whose rounding to float is the float the field reads as
// directly: data near zero keeps exactly the floats it always read as. Only a value lying on a
// midpoint between two floats (where rounding twice could go the other way) is moved by one
// double step towards the float; values a float cannot hold read as the float reading gives.
double parseCoordinate(std::string_view s)
{
    double d = parseNumber<double>(s);
    // Covers unreadable fields too, and returning the value itself keeps the sign of a negative
    // zero.
    if (d == 0.0)
        return d;
    const double m = std::fabs(d);
    // Written as a negation so that NaN also takes this branch. Inside the range the float is a
    // normal one, which the bit test below relies on.
    if (!(m >= 1e-36 && m <= 1e38))
        return static_cast<double>(parseNumber<float>(s));
    // A double has 52 fraction bits and a float 23, so narrowing drops the low 29. A midpoint
    // between two floats has the highest of these set and the other 28 clear, as in 1 + 2^-24.
    constexpr std::uint64_t kBelowFloat = (std::uint64_t(1) << 29) - 1;
    if ((std::bit_cast<std::uint64_t>(d) & kBelowFloat) == (std::uint64_t(1) << 28)) {
        const float f = parseNumber<float>(s);
        // Text slightly above 1 + 2^-24 can read as exactly that double, which then rounds to 1
        // although the direct float is 1 + 2^-23. One double step upwards makes the later
        // narrowing agree.
        if (static_cast<float>(d) != f)
            d = std::nextafter(d, static_cast<double>(f));
    }
    return d;
}

// The keyword followed by a blank: the rest of the line after it.
bool takeKeyword(std::string_view line, std::string_view keyword, std::string_view& rest)
{
    // The line must be longer than the keyword before the character after it is looked at. A bare
    // "usemtl" or a longer word such as "usemtlx" does not match, and `rest` is then left
    // unchanged.
    if (line.size() <= keyword.size() || line.compare(0, keyword.size(), keyword) != 0
        || !isBlank(line[keyword.size()]))
        return false;
    rest = line.substr(keyword.size() + 1);
    return true;
}

// The next line of [p, end), trimmed of blanks at both ends. A line ending in a backslash goes
// on with the next one (the backslash and the line break read as one blank); such a joined line
// lives in `joined` until the next call.
bool nextLine(const char*& p, const char* end, std::string_view& line, std::string& joined)
{
    // False means the end of the text only; a blank line returns true with an empty view, which
    // callers must check before they index it.
    if (p >= end)
        return false;
    // Cuts off one line and moves p past its newline. The last line may lack one.
    auto physical = [&]() {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        std::string_view raw(p, static_cast<std::size_t>(lineEnd - p));
        p = nl ? nl + 1 : end;
        // Trailing blanks go first so that a backslash followed by a carriage return still counts
        // as the last character.
        while (!raw.empty() && isBlank(raw.back()))
            raw.remove_suffix(1);
        return raw;
    };
    std::string_view raw = physical();
    // The common case returns a view straight into the source bytes and copies nothing.
    if (raw.empty() || raw.back() != '\\') {
        while (!raw.empty() && isBlank(raw.front()))
            raw.remove_prefix(1);
        line = raw;
        return true;
    }
    joined.assign(raw.data(), raw.size() - 1);
    joined += ' ';
    // A backslash on the last line of the text has nothing to join, so the loop does not run and
    // the line ends there.
    while (p < end) {
        raw = physical();
        const bool goesOn = !raw.empty() && raw.back() == '\\';
        joined.append(raw.data(), goesOn ? raw.size() - 1 : raw.size());
        if (!goesOn)
            break;
        joined += ' ';
    }
    line = trim(joined);
    return true;
}

// takeKeyword removes a single blank, so names and paths may still have blanks in front; they are
// trimmed here, while blanks inside a name are kept.
QString utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed();
}

// Indices count from 1, and negative ones count back from the end of what has been read so far.
// With ten entries 1 gives slot 0 and -1 gives slot 9, while 0 lands on slot 10 and gives null.
// The pointer is good only until the list grows.
template <typename T>
const T* lookup(const std::vector<T>& list, long long index)
{
    const long long k = static_cast<long long>(list.size());
    const long long at = index > 0 ? index - 1 : k + index;
    if (at < 0 || at >= k)
        return nullptr;
    return &list[static_cast<std::size_t>(at)];
}

long long parseIndex(std::string_view s)
{
    return parseNumber<long long>(s);
}

// A growing triangle list of one part, written through a pointer; trimmed when done.
struct PartBuilder {
    QString texturePath;
    QList<float> vertices;
    qsizetype used = 0;

    // Hands out room for 24 floats, three corners of eight. The room is uninitialised, so the
    // caller must write all of it, and the pointer is void after the next call because growing
    // replaces the list.
    float* reserveTriangle()
    {
        if (used + 24 > vertices.size()) {
            // Starts at 24,576 floats, which is 1,024 triangles, and then doubles. The size stays
            // a multiple of 24, so one growth is always enough.
            QList<float> grown = uninitializedFloatList(std::max<qsizetype>(vertices.size() * 2, 24 * 1024));
            std::copy(vertices.constData(), vertices.constData() + used, grown.data());
            vertices = std::move(grown);
        }
        float* p = vertices.data() + used;
        used += 24;
        return p;
    }
};

// Keeps parts in the order in which their textures are first used by a face. Each builder sits
// behind its own pointer, so one handed out by part() stays valid while the table grows.
class PartTable {
public:
    PartBuilder* part(const QString& texture)
    {
        const auto it = index_.constFind(texture);
        if (it != index_.constEnd())
            return parts_[static_cast<std::size_t>(*it)].get();
        index_.insert(texture, static_cast<int>(parts_.size()));
        parts_.push_back(std::make_unique<PartBuilder>());
        parts_.back()->texturePath = texture;
        return parts_.back().get();
    }
    // Empties the builders into the mesh, so it is to be called once, after the last triangle.
    void moveInto(MeshData& mesh)
    {
        for (auto& p : parts_) {
            if (p->used == 0)
                continue;
            // Shrinking leaves the capacity as it was, which is why the tail is measured next.
            // With 100 floats used, a capacity of 130 is squeezed and one of 120 is kept.
            p->vertices.resize(p->used);
            // Give back a large unused tail; a small one is not worth copying the part for.
            if (p->vertices.capacity() - p->used > p->used / 4)
                p->vertices.squeeze();
            mesh.parts.append(MeshPart{std::move(p->vertices), p->texturePath});
        }
    }

private:
    QHash<QString, int> index_;
    std::vector<std::unique_ptr<PartBuilder>> parts_;
};

} // namespace

// Splits a token such as "7//3" into position, texture and normal fields. An empty field parses as
// 0, which means that it was not given; anything after a third slash is ignored.
ObjFaceCorner refParseObjFaceVertex(const std::vector<Vec3f>& positions, const std::vector<ObjTexCoord>& texCoords,
                                 const std::vector<Vec3f>& normals, std::string_view token)
{
    ObjFaceCorner c;
    std::string_view fields[3];
    int n = 0;
    std::size_t start = 0;
    while (n < 3) {
        const std::size_t slash = token.find('/', start);
        fields[n++] = token.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    const long long p = parseIndex(fields[0]);
    const long long t = parseIndex(fields[1]);
    const long long nIdx = parseIndex(fields[2]);
    // A position that is not found leaves the corner at zero and the face in place, so the
    // triangle count depends on the corners listed and not on their indices.
    if (const Vec3f* pos = lookup(positions, p))
        c.position = *pos;
    if (t != 0) {
        if (const ObjTexCoord* tc = lookup(texCoords, t)) {
            c.u = tc->u;
            c.v = tc->v;
        }
    }
    if (nIdx != 0) {
        // Set before the lookup: an index that finds nothing leaves a zero normal, which
        // refAppendObjTriangle then tests like any other.
        c.hasNormal = true;
        if (const Vec3f* nn = lookup(normals, nIdx))
            c.normal = *nn;
    }
    return c;
}

// Writes exactly the 24 floats given out by reserveTriangle and widens the box by the three
// positions.
void refAppendObjTriangle(FloatBox& box, const ObjFaceCorner& a, const ObjFaceCorner& b, const ObjFaceCorner& c,
                       float* out)
{
    Vec3f faceNormal{0.f, 0.f, 0.f};
    // The face normal is worked out only when a corner lacks its own. It is the cross product of
    // the edges from a, so corner order sets its direction: (0,0,0), (1,0,0), (0,1,0) gives
    // (0,0,1).
    if (!a.hasNormal || !b.hasNormal || !c.hasNormal) {
        const Vec3f e1{b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
        const Vec3f e2{c.position[0] - a.position[0], c.position[1] - a.position[1], c.position[2] - a.position[2]};
        faceNormal = normalizeVec3({e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]});
    }
    for (const ObjFaceCorner* corner : {&a, &b, &c}) {
        Vec3f n = corner->hasNormal ? corner->normal : faceNormal;
        // Tested per corner and for both sources, since a normal from the file and one computed
        // from a flat triangle can each be unusable.
        if (!isUsableNormal(n.data()))
            n = standInNormal(a.position.data(), b.position.data(), c.position.data());
        out[0] = corner->position[0];
        out[1] = corner->position[1];
        out[2] = corner->position[2];
        out[3] = n[0];
        out[4] = n[1];
        out[5] = n[2];
        out[6] = static_cast<float>(corner->u);
        // Flips the texture vertically, so 0.25 becomes 0.75. The subtraction is done in double
        // and rounded once.
        out[7] = static_cast<float>(1.0 - corner->v);
        out += 8;
        box.add(corner->position.data());
    }
}

// Adds the texture path of each material to the map; a repeated name replaces the earlier entry. A
// file that cannot be opened changes nothing, and its materials then resolve to no texture.
void refParseMtlFile(const QDir& objFolder, QHash<QString, QString>& materials, const QString& mtlName)
{
    QFile file(objFolder.filePath(mtlName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QString current;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // Without a newline the search gives npos, and substr then takes all that is left, so a
        // last line without one is still read.
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        std::string_view rest;
        // Texture lines belong to the material named last. Those before the first name are
        // ignored.
        if (takeKeyword(line, "newmtl", rest))
            current = utf8(rest);
        else if (!current.isEmpty() && takeKeyword(line, "map_Kd", rest))
            materials.insert(current, objFolder.filePath(utf8(rest)));
    }
}


MeshData readObjReference(QByteArrayView bytes, const QDir& folder)
{
    MeshData mesh;
    // A null view is replaced by an empty literal so that the pointer arithmetic below starts from
    // a real address.
    const std::string_view text(bytes.data() ? bytes.data() : "", static_cast<std::size_t>(bytes.size()));

    // The positions' box decides the origin before any of them is stored.
    DoubleBox positionBox;
    std::string joinedLine;
    std::string_view logicalLine;
    // Uses the same line splitting and number parsing as the main pass, so the box covers exactly
    // the values stored later, including the zeros that stand for absent or unreadable fields.
    for (const char* p = text.data(), *const end = p + text.size(); nextLine(p, end, logicalLine, joinedLine);) {
        const std::string_view line = logicalLine;
        if (line.size() > 1 && line[0] == 'v' && isBlank(line[1])) {
            std::string_view rest = line.substr(2);
            for (int a = 0; a < 3; ++a)
                positionBox.add(a, parseCoordinate(nextField(rest)));
        }
    }
    chooseOrigin(positionBox, mesh.origin);

    QHash<QString, QString> materials;
    std::vector<Vec3f> positions;
    std::vector<ObjTexCoord> texCoords;
    std::vector<Vec3f> normals;
    PartTable parts;
    // Null until a face needs a part. A material that is selected but never used therefore creates
    // none.
    PartBuilder* current = nullptr;
    QString currentTexture;
    FloatBox box;
    std::vector<std::string_view> corners;

    const char* p = text.data();
    const char* const end = p + text.size();
    std::string joined;
    std::string_view line;
    while (nextLine(p, end, line, joined)) {
        // The empty test must come first, because the branches below read the first character.
        if (line.empty() || line.front() == '#')
            continue;

        std::string_view rest;
        if (line[0] == 'v') {
            if (line.size() > 1 && isBlank(line[1])) {
                rest = line.substr(2);
                Vec3f v;
                // The origin is subtracted in double and the result narrowed afterwards:
                // 2,500,000.03 less 2,500,000 keeps its 0.03, which a float of the full value
                // would lose.
                for (int a = 0; a < 3; ++a)
                    v[a] = static_cast<float>(parseCoordinate(nextField(rest)) - mesh.origin[a]);
                positions.push_back(v);
            } else if (takeKeyword(line, "vt", rest)) {
                ObjTexCoord t;
                t.u = parseNumber<double>(nextField(rest));
                t.v = parseNumber<double>(nextField(rest));
                texCoords.push_back(t);
            } else if (takeKeyword(line, "vn", rest)) {
                Vec3f n;
                n[0] = parseNumber<float>(nextField(rest));
                n[1] = parseNumber<float>(nextField(rest));
                n[2] = parseNumber<float>(nextField(rest));
                normals.push_back(n);
            }
        } else if (line[0] == 'f' && line.size() > 1 && isBlank(line[1])) {
            rest = line.substr(2);
            corners.clear();
            // The fields are views into the current line, so they must be used up before nextLine
            // runs again.
            for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest))
                corners.push_back(f);
            // Fewer than three corners make no triangle, and skipping here keeps such a face from
            // creating a part.
            if (corners.size() < 3)
                continue;
            if (!current)
                current = parts.part(currentTexture);
            const ObjFaceCorner first = refParseObjFaceVertex(positions, texCoords, normals, corners[0]);
            ObjFaceCorner prev = refParseObjFaceVertex(positions, texCoords, normals, corners[1]);
            // Opens a polygon as a fan around its first corner: corners 1 2 3 4 give the triangles
            // 1 2 3 and 1 3 4.
            for (std::size_t i = 2; i < corners.size(); ++i) {
                const ObjFaceCorner next = refParseObjFaceVertex(positions, texCoords, normals, corners[i]);
                refAppendObjTriangle(box, first, prev, next, current->reserveTriangle());
                prev = next;
            }
        } else if (takeKeyword(line, "mtllib", rest)) {
            // The texture is looked up when a material is selected, so a library affects only the
            // selections that follow it.
            refParseMtlFile(folder, materials, utf8(rest));
        } else if (takeKeyword(line, "usemtl", rest)) {
            // An unknown material gives an empty path and shares the untextured part. Materials
            // with the same texture share a part as well, since parts are keyed by path.
            currentTexture = materials.value(utf8(rest));
            current = nullptr;
        }
    }
    parts.moveInto(mesh);
    // Without a triangle the caller gets a default mesh, and the chosen origin is dropped with the
    // rest.
    if (mesh.parts.isEmpty())
        return MeshData();
    box.copyTo(mesh.bboxMin, mesh.bboxMax);
    return mesh;
}

} // namespace reference_obj





namespace reference_ply {
using namespace scene;


namespace {

// Longer faces are cut to their first eight corners, so one face gives at most six triangles and
// the corner arrays can have a fixed size.
constexpr int kMaxFanCorners = 8;

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64, Unknown };

// An unknown type counts as four bytes, matching the four that loadScalar and loadIndex read for
// it. The three must agree or the walk loses its place.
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

// The caller must have checked that scalarSize(s) bytes are there. A double holds every 8, 16 and
// 32-bit integer exactly, so one return type serves counts and coordinates.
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
    // All bits set is above any vertex count, so the range test in addFan rejects it without a
    // separate error path.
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
        // NaN fails the comparison and gives the out-of-range value as well. The upper limit keeps
        // the cast within 32 bits.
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
    // Sums the scalar properties alone, so in an element with lists it is the part of a record
    // that does not vary.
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
        // The newline is part of the length, so the next line starts right after it. A line of
        // 5,000 bytes without a break is handled as pieces of 4,095 and 905.
        const qsizetype length = nl ? static_cast<const char*>(nl) - start + 1 : limit;
        const QByteArray raw(start, length);
        pos += length;
        // simplified() folds runs of blanks and drops the carriage return, so each word compares
        // exactly. A blank line gives one empty word.
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.isEmpty() || words[0].isEmpty())
            continue;
        const QByteArray& key = words[0];
        if (key == "end_header")
            break;
        if (key == "format") {
            // Any other format leaves the flag false, and readPlyReference then returns an empty
            // mesh.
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
    // When "end_header" never comes this is the size of the input, so the body is empty and the
    // file is refused.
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
        // The negated test also catches NaN. Limiting the count to the bytes left happens before
        // the cast, so neither the cast nor the multiplication below can overflow.
        if (!(n >= 0) || n > double(end - p))
            return -1;
        p += cs + static_cast<qint64>(n) * scalarSize(prop.type);
        if (p > end)
            return -1;
    }
    return p - at;
}

} // namespace


// Needs the vertex element ahead of the face element. Impossible sizes give an empty mesh, while a
// face list that breaks off keeps the triangles read up to there.
MeshData readPlyReference(QByteArrayView bytes)
{
    qsizetype bodyStart = 0;
    const Header header = readHeader(bytes, bodyStart);
    if (!header.binaryLittleEndian)
        return {};
    const Element* vertexElement = nullptr;
    const Element* faceElement = nullptr;
    for (const Element& e : header.elements) {
        // The first element of each name wins, and a later one is treated like any other element.
        // The pointers go into the constant header, so they hold for the whole call and the loop
        // below can compare addresses.
        if (e.name == "vertex" && !vertexElement)
            vertexElement = &e;
        else if (e.name == "face" && !faceElement)
            faceElement = &e;
    }
    if (!vertexElement || !faceElement || vertexElement->count <= 0 || faceElement->count <= 0)
        return {};
    // A list would make the record length vary, but the vertices are reached by a fixed stride.
    // Coordinates are the first three properties by place, whatever their names.
    if (vertexElement->hasList || vertexElement->properties.size() < 3)
        return {};

    // The body, walked element by element in header order. Counts the file cannot hold are
    // refused before anything is sized from them.
    if (bytes.size() - bodyStart <= 0)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + bodyStart;
    const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();

    std::vector<Vec3f> positions;
    std::vector<Vec3f> normalSums;
    std::unique_ptr<std::uint32_t[]> indexRoom;
    std::size_t indexCount = 0;
    double origin[3] = {0.0, 0.0, 0.0};

    for (const Element& e : header.elements) {
        if (&e == vertexElement) {
            const qint64 rec = e.fixedSize;
            // Dividing the bytes left avoids the overflow that count * record length could have
            // for a huge count.
            if (rec <= 0 || e.count > (end - p) / rec)
                return {};
            positions.resize(static_cast<std::size_t>(e.count));
            int offsets[3];
            int at = 0;
            for (int i = 0; i < 3; ++i) {
                offsets[i] = at;
                at += scalarSize(e.properties[static_cast<std::size_t>(i)].type);
            }
            const Scalar types[3] = {e.properties[0].type, e.properties[1].type, e.properties[2].type};
            // Three floats in a row sit at offsets 0, 4 and 8, so the type switch can be skipped
            // for each coordinate.
            const bool allFloat = types[0] == Scalar::Float32 && types[1] == Scalar::Float32
                && types[2] == Scalar::Float32;
            auto coordinate = [&](const unsigned char* r, int k) {
                return allFloat ? static_cast<double>(loadLeF32(r + 4 * k)) : loadScalar(r + offsets[k], types[k]);
            };
            // The vertices' box decides the origin before any position is stored.
            DoubleBox box;
            for (qint64 i = 0; i < e.count; ++i)
                for (int k = 0; k < 3; ++k)
                    box.add(k, coordinate(p + i * rec, k));
            // The box loop leaves p alone, so the next loop can go over the same records again and
            // advance past them.
            chooseOrigin(box, origin);
            for (qint64 i = 0; i < e.count; ++i, p += rec) {
                Vec3f& v = positions[static_cast<std::size_t>(i)];
                for (int k = 0; k < 3; ++k)
                    v[k] = toFloatSaturated(coordinate(p, k) - origin[k]);
            }
            // One sum for each vertex, starting from zero, because addFan adds to it.
            normalSums.assign(positions.size(), Vec3f{0.f, 0.f, 0.f});
        } else if (&e == faceElement) {
            if (positions.empty())
                return {}; // faces before their vertices
            // The first list property holds the corners; anything else in a face is skipped.
            int listAt = -1;
            for (std::size_t i = 0; i < e.properties.size() && listAt < 0; ++i)
                if (e.properties[i].isList)
                    listAt = static_cast<int>(i);
            // No list means no triangles: the index count stays zero and the null index buffer is
            // never read.
            if (listAt < 0)
                break;
            const Property& list = e.properties[static_cast<std::size_t>(listAt)];
            const int countSize = scalarSize(list.countType);
            const int itemSize = scalarSize(list.type);
            // Only scalars stand before the first list, so its distance from the start of a record
            // is the same for every face.
            int before = 0;
            for (int i = 0; i < listAt; ++i)
                before += scalarSize(e.properties[static_cast<std::size_t>(i)].type);
            // The least one face can take, with an empty list. Dividing the bytes left by it
            // bounds the count.
            const qint64 minRecord = e.fixedSize + countSize;
            if (e.count > (end - p) / std::max<qint64>(1, minRecord))
                return {};
            // Room for every triangle the bytes left can hold (a face of eight corners gives the
            // most triangles per byte), never more than the header's count allows. The room is
            // left untouched, so only what is written costs memory.
            const qint64 triangleBound = std::min<qint64>(
                e.count * (kMaxFanCorners - 2),
                (end - p) / (minRecord + kMaxFanCorners * itemSize) * (kMaxFanCorners - 2) + (kMaxFanCorners - 2));
            // With a byte count and 32-bit indices an eight-cornered face takes 33 bytes, so 3,300
            // bytes left allow 100 * 6 + 6 = 606 triangles; a header count of 50 lowers that to
            // 300. addFan writes without a check and depends on this bound.
            indexRoom.reset(new std::uint32_t[static_cast<std::size_t>(triangleBound) * 3]);
            std::uint32_t* outIndex = indexRoom.get();
            const std::uint64_t vertexCount = positions.size();
            // Writes the fan around corner 0 and adds each triangle's normal to its three
            // vertices. Fewer than three corners add nothing.
            auto addFan = [&](const std::uint64_t* corner, int used) {
                for (int j = 2; j < used; ++j) {
                    const std::uint64_t i0 = corner[0], i1 = corner[j - 1], i2 = corner[j];
                    // Drops only the triangles that use a bad index. The test must come before the
                    // index is narrowed to 32 bits and used to address positions.
                    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
                        continue;
                    outIndex[0] = static_cast<std::uint32_t>(i0);
                    outIndex[1] = static_cast<std::uint32_t>(i1);
                    outIndex[2] = static_cast<std::uint32_t>(i2);
                    outIndex += 3;
                    const Vec3f& a = positions[i0];
                    const Vec3f& b = positions[i1];
                    const Vec3f& c = positions[i2];
                    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                    // Left at full length on purpose of weighting: the cross product is twice the
                    // triangle's area, so larger faces pull a shared vertex normal harder.
                    const float nx = e1[1] * e2[2] - e1[2] * e2[1];
                    const float ny = e1[2] * e2[0] - e1[0] * e2[2];
                    const float nz = e1[0] * e2[1] - e1[1] * e2[0];
                    for (std::uint64_t v : {i0, i1, i2}) {
                        normalSums[v][0] += nx;
                        normalSums[v][1] += ny;
                        normalSums[v][2] += nz;
                    }
                }
            };
            // A face with the list as its only property needs no walk over its properties, and
            // `before` is then zero.
            const bool fastPath = e.properties.size() == 1;
            // The usual layout, a byte count and 32-bit indices, read without conversions.
            const bool byteCountInt32 = fastPath && list.countType == Scalar::UInt8
                && (list.type == Scalar::Int32 || list.type == Scalar::UInt32);
            const bool signedIndices = list.type == Scalar::Int32;
            for (qint64 f = 0; f < e.count && p < end; ++f) {
                qint64 rec;
                if (byteCountInt32) {
                    const int n = p[0];
                    rec = 1 + 4 * static_cast<qint64>(n);
                    // A face that runs past the end stops the loop, and the triangles gathered so
                    // far are kept.
                    if (rec > end - p)
                        break;
                    const int used = std::min(n, kMaxFanCorners);
                    std::uint64_t corner[kMaxFanCorners];
                    for (int k = 0; k < used; ++k) {
                        const std::uint32_t v = loadLe32(p + 1 + 4 * k);
                        // A set top bit means a negative number in a signed list. In an unsigned
                        // list it is a large index, left to the range test.
                        corner[k] = signedIndices && (v & 0x80000000u) ? ~0ull : v;
                    }
                    addFan(corner, used);
                    // Advances by the whole record, not by the corners used: a face of ten corners
                    // loses two, but the next face is still read from its proper start.
                    p += rec;
                    continue;
                }
                if (fastPath) {
                    if (end - p < countSize)
                        break;
                    const double nd = loadScalar(p, list.countType);
                    // The product is formed in double, so a huge count cannot wrap round before it
                    // is compared with the bytes left.
                    if (!(nd >= 0) || nd * itemSize > double(end - p - countSize))
                        break;
                    rec = countSize + static_cast<qint64>(nd) * itemSize;
                } else {
                    rec = recordSize(e, p, end);
                    if (rec < 0)
                        break;
                }
                const unsigned char* listStart = p + before;
                const int n = static_cast<int>(loadScalar(listStart, list.countType));
                const unsigned char* items = listStart + countSize;
                const int used = std::min(n, kMaxFanCorners);
                std::uint64_t corner[kMaxFanCorners];
                for (int k = 0; k < used; ++k)
                    corner[k] = loadIndex(items + k * itemSize, list.type);
                addFan(corner, used);
                p += rec;
            }
            // Always a multiple of three, because addFan writes whole triangles. The fill below
            // depends on that when it looks up a triangle.
            indexCount = static_cast<std::size_t>(outIndex - indexRoom.get());
            break; // what follows the faces is not needed
        } else {
            // Another element before the ones we need: skip its records.
            for (qint64 i = 0; i < e.count; ++i) {
                // Records with lists must be measured one by one, since each may have its own
                // length. The order of elements in the header is the order of their data, so none
                // can be passed over without moving p.
                const qint64 rec = e.hasList ? recordSize(e, p, end) : e.fixedSize;
                if (rec < 0 || rec > end - p)
                    return {};
                p += rec;
            }
        }
    }

    // Done after the last face, as a vertex's direction depends on every triangle that uses it.
    for (Vec3f& n : normalSums)
        n = normalizeVec3(n);

    MeshData mesh;
    std::copy(origin, origin + 3, mesh.origin);
    MeshPart part;
    // Eight floats for each index, uninitialised; the fill must write every one.
    part.vertices = uninitializedFloatList(static_cast<qsizetype>(indexCount * 8));

    // The triangle soup is several times the file's size: fill it on a few threads, each with
    // its own piece of the output and of the bounding box.
    const std::size_t workers = indexCount < (1u << 20)
        ? 1
        : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Each worker has a box of its own, so no lock is needed. The clamp above also turns a
    // hardware_concurrency of 0, which means unknown, into one worker.
    std::vector<FloatBox> boxes(workers);
    auto fill = [&](std::size_t w) {
        // A piece ends where the next one begins, without gap or overlap: 10 indices over 3
        // workers split into 0 to 3, 3 to 6 and 6 to 10, upper ends excluded.
        const std::size_t from = indexCount * w / workers;
        const std::size_t to = indexCount * (w + 1) / workers;
        // The list must not be shared while the workers run, because data() on a shared list makes
        // a copy first.
        float* out = part.vertices.data() + from * 8;
        FloatBox& box = boxes[w];
        for (std::size_t k = from; k < to; ++k) {
            const std::uint32_t i = indexRoom[k];
            const Vec3f& v = positions[i];
            Vec3f n = normalSums[i];
            if (!isUsableNormal(n.data())) {
                // A piece may start in the middle of a triangle, so its first corner is found from
                // k itself: index 7 belongs to 6, 7 and 8. Reading across a piece's edge is fine,
                // as no worker changes the indices.
                const std::size_t t = k - k % 3;
                n = standInNormal(positions[indexRoom[t]].data(), positions[indexRoom[t + 1]].data(),
                                  positions[indexRoom[t + 2]].data());
            }
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
            out[3] = n[0];
            out[4] = n[1];
            out[5] = n[2];
            // No texture coordinates are read from the file, but the layout of eight floats is
            // kept.
            out[6] = 0.f;
            out[7] = 0.f;
            out += 8;
            box.add(v.data());
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(fill, w);
    // The calling thread takes the first piece, so a small mesh starts no thread at all.
    fill(0);
    // Must finish before the boxes are merged and the vertices moved, since the workers use both
    // by reference.
    for (std::thread& t : threads)
        t.join();
    FloatBox box;
    for (const FloatBox& b : boxes)
        box.add(b);
    box.copyTo(mesh.bboxMin, mesh.bboxMax);
    mesh.parts.append(std::move(part));
    return mesh;
}

} // namespace reference_ply
