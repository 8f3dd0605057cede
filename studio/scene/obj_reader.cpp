#include "scene/obj_reader.h"

#include "scene/data_origin.h"
#include "scene/file_bytes.h"
#include "scene/float_buffer.h"
#include "scene/pool_pieces.h"
#include "scene/reader_errors.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace scene {

namespace {

// Blank, tab, carriage return, vertical tab, form feed: looked up, as every byte is tested.
constexpr std::array<bool, 256> kBlanks = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\r', '\v', '\f'})
        t[c] = true;
    return t;
}();

inline bool isBlank(char c)
{
    return kBlanks[static_cast<unsigned char>(c)];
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
    rest.remove_prefix(j);
    return field;
}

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
    if (d == 0.0)
        return d;
    const double m = std::fabs(d);
    if (!(m >= 1e-36 && m <= 1e38))
        return static_cast<double>(parseNumber<float>(s));
    constexpr std::uint64_t kBelowFloat = (std::uint64_t(1) << 29) - 1;
    if ((std::bit_cast<std::uint64_t>(d) & kBelowFloat) == (std::uint64_t(1) << 28)) {
        const float f = parseNumber<float>(s);
        if (static_cast<float>(d) != f)
            d = std::nextafter(d, static_cast<double>(f));
    }
    return d;
}

// The keyword followed by a blank: the rest of the line after it.
bool takeKeyword(std::string_view line, std::string_view keyword, std::string_view& rest)
{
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
    if (p >= end)
        return false;
    auto physical = [&]() {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        std::string_view raw(p, static_cast<std::size_t>(lineEnd - p));
        p = nl ? nl + 1 : end;
        while (!raw.empty() && isBlank(raw.back()))
            raw.remove_suffix(1);
        return raw;
    };
    std::string_view raw = physical();
    if (raw.empty() || raw.back() != '\\') {
        while (!raw.empty() && isBlank(raw.front()))
            raw.remove_prefix(1);
        line = raw;
        return true;
    }
    joined.assign(raw.data(), raw.size() - 1);
    joined += ' ';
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

QString utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed();
}

long long parseIndex(std::string_view s)
{
    return parseNumber<long long>(s);
}


// Corners of a face kept on the stack; longer polygons go to the heap.
constexpr int kMaxCornersOnStack = 16;

enum class LineKind { Other, Position, TexCoord, Normal, Face, MtlLib, UseMtl };

inline LineKind classify(std::string_view line, std::string_view& rest)
{
    if (line.empty() || line.front() == '#')
        return LineKind::Other;
    if (line[0] == 'v') {
        if (line.size() > 1 && isBlank(line[1])) {
            rest = line.substr(2);
            return LineKind::Position;
        }
        if (takeKeyword(line, "vt", rest))
            return LineKind::TexCoord;
        if (takeKeyword(line, "vn", rest))
            return LineKind::Normal;
        return LineKind::Other;
    }
    if (line[0] == 'f' && line.size() > 1 && isBlank(line[1])) {
        rest = line.substr(2);
        return LineKind::Face;
    }
    if (takeKeyword(line, "mtllib", rest))
        return LineKind::MtlLib;
    if (takeKeyword(line, "usemtl", rest))
        return LineKind::UseMtl;
    return LineKind::Other;
}

// Blank-separated fields of a face line.
inline int countFields(std::string_view rest)
{
    int n = 0;
    bool inField = false;
    for (const char c : rest) {
        const bool blank = isBlank(c);
        n += !blank && !inField;
        inField = !blank;
    }
    return n;
}

// What the first pass over one piece of the text found.
struct PieceScan {
    std::vector<double> positions;  // x, y, z
    std::vector<float> texCoords;   // u, 1 - v as drawn
    std::vector<float> normals;     // x, y, z
    DoubleBox box;
    struct Event {
        bool useMtl = false;        // else mtllib
        std::string name;
    };
    std::vector<Event> events;
    std::vector<qint64> runTriangles{0}; // a new run starts at every usemtl
};

void scanPiece(const char* p, const char* end, PieceScan& scan)
{
    std::string joined;
    std::string_view line;
    std::string_view rest;
    while (nextLine(p, end, line, joined)) {
        switch (classify(line, rest)) {
        case LineKind::Position:
            for (int a = 0; a < 3; ++a) {
                const double v = parseCoordinate(nextField(rest));
                scan.positions.push_back(v);
                scan.box.add(a, v);
            }
            break;
        case LineKind::TexCoord: {
            const double u = parseNumber<double>(nextField(rest));
            const double v = parseNumber<double>(nextField(rest));
            scan.texCoords.push_back(static_cast<float>(u));
            scan.texCoords.push_back(static_cast<float>(1.0 - v));
            break;
        }
        case LineKind::Normal:
            for (int a = 0; a < 3; ++a)
                scan.normals.push_back(parseNumber<float>(nextField(rest)));
            break;
        case LineKind::Face: {
            const int n = countFields(rest);
            if (n >= 3)
                scan.runTriangles.back() += n - 2;
            break;
        }
        case LineKind::MtlLib:
            scan.events.push_back({false, std::string(rest)});
            break;
        case LineKind::UseMtl:
            scan.events.push_back({true, std::string(rest)});
            scan.runTriangles.push_back(0);
            break;
        case LineKind::Other:
            break;
        }
    }
}

// Floats written whole right after they are sized: left unset until then, so that laying the
// pieces' tables end to end is one pass over memory, not two.
struct FloatTable {
    std::unique_ptr<float[]> values;

    void resize(std::size_t n) { values.reset(new float[n]); }
    float* data() { return values.get(); }
    const float* data() const { return values.get(); }
};

// The whole file's vertex data, as the faces read it.
struct VertexTables {
    FloatTable positions; // offsets from the origin
    FloatTable texCoords;
    FloatTable normals;
};

struct Corner {
    const float* position = nullptr; // null: at the origin
    const float* texCoord = nullptr; // null: u 0, v 1
    const float* normal = nullptr;   // null with hasNormal: a zero normal
    bool hasNormal = false;
};

constexpr float kZero3[3] = {0.f, 0.f, 0.f};

// An index counts from 1, zero and negative ones back from `known`, the items read so far.
inline const float* item(const FloatTable& table, int width, long long index, long long known)
{
    const long long at = index > 0 ? index - 1 : known + index;
    if (at < 0 || at >= known)
        return nullptr;
    return table.data() + at * width;
}

struct Known {
    long long positions = 0;
    long long texCoords = 0;
    long long normals = 0;
};

// [s, e) as parseIndex reads it; plain digits with an optional minus are read here directly.
inline long long indexField(const char* s, const char* e)
{
    const char* p = s;
    const bool negative = p < e && *p == '-';
    p += negative;
    const char* const digits = p;
    unsigned long long v = 0;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u && p - digits < 18) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (p == e && p != digits)
        return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return parseIndex(std::string_view(s, static_cast<std::size_t>(e - s))); // '+', long or broken
}

inline Corner readCorner(const VertexTables& t, const Known& k, std::string_view token)
{
    // Up to three fields split at '/': "p", "p/t", "p//n", "p/t/n"; anything after a third
    // slash is not read.
    const char* p = token.data();
    const char* const end = p + token.size();
    const char* start[3] = {p, end, end};
    const char* stop[3] = {end, end, end};
    int fields = 1;
    for (const char* q = p; q < end; ++q) {
        if (*q != '/')
            continue;
        stop[fields - 1] = q;
        if (fields == 3)
            break;
        start[fields] = q + 1;
        ++fields;
    }
    Corner c;
    c.position = item(t.positions, 3, indexField(start[0], stop[0]), k.positions);
    if (fields > 1)
        if (const long long ti = indexField(start[1], stop[1]); ti != 0)
            c.texCoord = item(t.texCoords, 2, ti, k.texCoords);
    if (fields > 2)
        if (const long long ni = indexField(start[2], stop[2]); ni != 0) {
            c.hasNormal = true;
            c.normal = item(t.normals, 3, ni, k.normals);
        }
    return c;
}

inline void writeTriangle(const Corner& a, const Corner& b, const Corner& c, float* out, FloatBox& box)
{
    const float* pa = a.position ? a.position : kZero3;
    const float* pb = b.position ? b.position : kZero3;
    const float* pc = c.position ? c.position : kZero3;
    Vec3f faceNormal{0.f, 0.f, 0.f};
    if (!a.hasNormal || !b.hasNormal || !c.hasNormal) {
        const Vec3f e1{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const Vec3f e2{pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        faceNormal = normalizeVec3({e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]});
    }
    const Corner* corners[3] = {&a, &b, &c};
    const float* positions[3] = {pa, pb, pc};
    for (int k = 0; k < 3; ++k) {
        const Corner& corner = *corners[k];
        const float* pos = positions[k];
        const float* n = corner.hasNormal ? (corner.normal ? corner.normal : kZero3) : faceNormal.data();
        out[0] = pos[0];
        out[1] = pos[1];
        out[2] = pos[2];
        out[3] = n[0];
        out[4] = n[1];
        out[5] = n[2];
        if (corner.texCoord) {
            out[6] = corner.texCoord[0];
            out[7] = corner.texCoord[1];
        } else {
            out[6] = 0.f;
            out[7] = 1.f;
        }
        out += 8;
        box.add(pos);
    }
}

// Where each run of faces of one piece goes: its part and the first float it writes.
struct RunPlace {
    int part = -1;
    float* out = nullptr;
};

void writePiece(const char* p, const char* end, const VertexTables& tables, Known known,
                const std::vector<RunPlace>& runs, FloatBox& box)
{
    std::string joined;
    std::string_view line;
    std::string_view rest;
    std::size_t run = 0;
    float* out = runs[0].out;
    std::string_view tokens[kMaxCornersOnStack];
    std::vector<std::string_view> manyTokens;
    while (nextLine(p, end, line, joined)) {
        switch (classify(line, rest)) {
        case LineKind::Position:
            ++known.positions;
            break;
        case LineKind::TexCoord:
            ++known.texCoords;
            break;
        case LineKind::Normal:
            ++known.normals;
            break;
        case LineKind::UseMtl:
            ++run;
            out = runs[run].out;
            break;
        case LineKind::Face: {
            int n = 0;
            manyTokens.clear();
            for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest)) {
                if (n < kMaxCornersOnStack)
                    tokens[n] = f;
                else {
                    if (n == kMaxCornersOnStack)
                        manyTokens.assign(tokens, tokens + n);
                    manyTokens.push_back(f);
                }
                ++n;
            }
            if (n < 3)
                break;
            const std::string_view* list = n <= kMaxCornersOnStack ? tokens : manyTokens.data();
            const Corner first = readCorner(tables, known, list[0]);
            Corner prev = readCorner(tables, known, list[1]);
            for (int i = 2; i < n; ++i) {
                const Corner next = readCorner(tables, known, list[i]);
                writeTriangle(first, prev, next, out, box);
                out += 24;
                prev = next;
            }
            break;
        }
        case LineKind::MtlLib:
        case LineKind::Other:
            break;
        }
    }
}

// Piece boundaries: about `pieces` equal spans, each ending after a line that does not go on.
std::vector<const char*> splitAtLines(const char* begin, const char* end, int pieces)
{
    std::vector<const char*> cuts{begin};
    const std::size_t size = static_cast<std::size_t>(end - begin);
    for (int i = 1; i < pieces; ++i) {
        const char* at = begin + size * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces);
        if (at <= cuts.back())
            continue;
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!nl) {
                at = end;
                break;
            }
            const char* q = nl;
            while (q > begin && isBlank(q[-1]))
                --q;
            at = nl + 1;
            if (q == begin || q[-1] != '\\')
                break;
        }
        if (at >= end)
            break;
        if (at > cuts.back())
            cuts.push_back(at);
    }
    cuts.push_back(end);
    return cuts;
}

} // namespace

void parseMtlFile(const QDir& objFolder, QHash<QString, QString>& materials, const QString& mtlName)
{
    QFile file(objFolder.filePath(mtlName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QString current;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        std::string_view rest;
        if (takeKeyword(line, "newmtl", rest))
            current = utf8(rest);
        else if (!current.isEmpty() && takeKeyword(line, "map_Kd", rest))
            materials.insert(current, objFolder.filePath(utf8(rest)));
    }
}

MeshData readObjMesh(const QString& path)
{
    const FileBytes file(path);
    if (!file.ok())
        return failedMesh(cannotOpenFileText());
    return readObjMeshFromBytes(file.bytes(), QFileInfo(path).absoluteDir());
}

MeshData readObjMeshFromBytes(QByteArrayView bytes, const QDir& folder, int threads, qsizetype minPieceBytes)
{
    const char* const begin = bytes.data() ? bytes.data() : "";
    const char* const end = begin + bytes.size();
    const int useThreads = poolThreads(threads);
    // A few pieces per thread so that uneven ones even out, none of them short.
    const qsizetype minPiece = std::max<qsizetype>(1, minPieceBytes);
    const int wanted = useThreads <= 1
        ? 1
        : static_cast<int>(std::min<qsizetype>(4 * useThreads, bytes.size() / minPiece + 1));
    const std::vector<const char*> cuts = splitAtLines(begin, end, wanted);
    const int pieces = static_cast<int>(cuts.size()) - 1;

    std::vector<PieceScan> scans(static_cast<std::size_t>(std::max(pieces, 0)));
    runPieces(pieces, useThreads, [&](int i) { scanPiece(cuts[i], cuts[i + 1], scans[static_cast<std::size_t>(i)]); });

    // The positions' box decides the origin; every table is then laid end to end.
    MeshData mesh;
    DoubleBox positionBox;
    std::vector<Known> bases(scans.size() + 1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        positionBox.add(scans[i].box);
        bases[i + 1].positions = bases[i].positions + static_cast<long long>(scans[i].positions.size() / 3);
        bases[i + 1].texCoords = bases[i].texCoords + static_cast<long long>(scans[i].texCoords.size() / 2);
        bases[i + 1].normals = bases[i].normals + static_cast<long long>(scans[i].normals.size() / 3);
    }
    chooseOrigin(positionBox, mesh.origin);
    VertexTables tables;
    tables.positions.resize(static_cast<std::size_t>(bases.back().positions * 3));
    tables.texCoords.resize(static_cast<std::size_t>(bases.back().texCoords * 2));
    tables.normals.resize(static_cast<std::size_t>(bases.back().normals * 3));
    const double origin[3] = {mesh.origin[0], mesh.origin[1], mesh.origin[2]};
    runPieces(pieces, useThreads, [&](int i) {
        PieceScan& s = scans[static_cast<std::size_t>(i)];
        const Known& b = bases[static_cast<std::size_t>(i)];
        float* pos = tables.positions.data() + b.positions * 3;
        for (std::size_t k = 0; k < s.positions.size(); k += 3) {
            pos[k] = static_cast<float>(s.positions[k] - origin[0]);
            pos[k + 1] = static_cast<float>(s.positions[k + 1] - origin[1]);
            pos[k + 2] = static_cast<float>(s.positions[k + 2] - origin[2]);
        }
        std::copy(s.texCoords.begin(), s.texCoords.end(), tables.texCoords.data() + b.texCoords * 2);
        std::copy(s.normals.begin(), s.normals.end(), tables.normals.data() + b.normals * 3);
        std::vector<double>().swap(s.positions);
        std::vector<float>().swap(s.texCoords);
        std::vector<float>().swap(s.normals);
    });

    // Materials in file order: every run of faces gets its part (one per texture, in the order
    // the textures are first drawn) and its place in that part.
    QHash<QString, QString> materials;
    QHash<QString, int> partOfTexture;
    std::vector<QString> partTextures;
    std::vector<qint64> partTriangles;
    std::vector<std::vector<std::pair<int, qint64>>> runSlots(scans.size()); // part, first triangle
    QString currentTexture;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const PieceScan& s = scans[i];
        std::size_t run = 0;
        auto place = [&]() {
            const qint64 triangles = s.runTriangles[run];
            if (triangles == 0) {
                runSlots[i].push_back({-1, 0});
                return;
            }
            auto it = partOfTexture.constFind(currentTexture);
            if (it == partOfTexture.constEnd()) {
                it = partOfTexture.insert(currentTexture, static_cast<int>(partTextures.size()));
                partTextures.push_back(currentTexture);
                partTriangles.push_back(0);
            }
            runSlots[i].push_back({*it, partTriangles[static_cast<std::size_t>(*it)]});
            partTriangles[static_cast<std::size_t>(*it)] += triangles;
        };
        for (const PieceScan::Event& e : s.events) {
            const QString name = utf8(e.name);
            if (!e.useMtl) {
                parseMtlFile(folder, materials, name);
                continue;
            }
            place();
            ++run;
            currentTexture = materials.value(name);
        }
        place();
    }
    if (partTextures.empty())
        return failedMesh(QStringLiteral("不是有效的 OBJ 文件（没有三角面）"));

    std::vector<QList<float>> partVertices(partTextures.size());
    for (std::size_t k = 0; k < partTextures.size(); ++k) {
        partVertices[k] = uninitializedFloatList(static_cast<qsizetype>(partTriangles[k] * 24));
        if (partVertices[k].isEmpty())
            return failedMesh(outOfMemoryText());
    }
    std::vector<FloatBox> boxes(scans.size());
    runPieces(pieces, useThreads, [&](int i) {
        std::vector<RunPlace> runs;
        for (const auto& [part, first] : runSlots[static_cast<std::size_t>(i)])
            runs.push_back({part, part < 0 ? nullptr : partVertices[static_cast<std::size_t>(part)].data() + first * 24});
        writePiece(cuts[i], cuts[i + 1], tables, bases[static_cast<std::size_t>(i)], runs,
                   boxes[static_cast<std::size_t>(i)]);
    });

    FloatBox box;
    for (const FloatBox& b : boxes)
        for (int a = 0; a < 3; ++a)
            if (b.any[a]) {
                box.add(a, b.lo[a]);
                box.add(a, b.hi[a]);
            }
    for (int a = 0; a < 3; ++a) {
        mesh.bboxMin[a] = box.lo[a];
        mesh.bboxMax[a] = box.hi[a];
    }
    for (std::size_t k = 0; k < partTextures.size(); ++k)
        mesh.parts.append(MeshPart{std::move(partVertices[k]), partTextures[k]});
    return mesh;
}

} // namespace scene
