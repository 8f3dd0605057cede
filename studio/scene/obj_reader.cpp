#include "scene/obj_reader.h"

#include "scene/data_origin.h"
#include "scene/file_bytes.h"
#include "scene/float_buffer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace scene {

namespace {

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

    float* reserveTriangle()
    {
        if (used + 24 > vertices.size()) {
            QList<float> grown = uninitializedFloatList(std::max<qsizetype>(vertices.size() * 2, 24 * 1024));
            std::copy(vertices.constData(), vertices.constData() + used, grown.data());
            vertices = std::move(grown);
        }
        float* p = vertices.data() + used;
        used += 24;
        return p;
    }
};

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
    void moveInto(MeshData& mesh)
    {
        for (auto& p : parts_) {
            if (p->used == 0)
                continue;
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

ObjFaceCorner parseObjFaceVertex(const std::vector<Vec3f>& positions, const std::vector<ObjTexCoord>& texCoords,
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
    if (const Vec3f* pos = lookup(positions, p))
        c.position = *pos;
    if (t != 0) {
        if (const ObjTexCoord* tc = lookup(texCoords, t)) {
            c.u = tc->u;
            c.v = tc->v;
        }
    }
    if (nIdx != 0) {
        c.hasNormal = true;
        if (const Vec3f* nn = lookup(normals, nIdx))
            c.normal = *nn;
    }
    return c;
}

void appendObjTriangle(FloatBox& box, const ObjFaceCorner& a, const ObjFaceCorner& b, const ObjFaceCorner& c,
                       float* out)
{
    Vec3f faceNormal{0.f, 0.f, 0.f};
    if (!a.hasNormal || !b.hasNormal || !c.hasNormal) {
        const Vec3f e1{b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
        const Vec3f e2{c.position[0] - a.position[0], c.position[1] - a.position[1], c.position[2] - a.position[2]};
        faceNormal = normalizeVec3({e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]});
    }
    for (const ObjFaceCorner* corner : {&a, &b, &c}) {
        const Vec3f& n = corner->hasNormal ? corner->normal : faceNormal;
        out[0] = corner->position[0];
        out[1] = corner->position[1];
        out[2] = corner->position[2];
        out[3] = n[0];
        out[4] = n[1];
        out[5] = n[2];
        out[6] = static_cast<float>(corner->u);
        out[7] = static_cast<float>(1.0 - corner->v);
        out += 8;
        box.add(corner->position.data());
    }
}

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
        return {};
    return readObjMeshFromBytes(file.bytes(), QFileInfo(path).absoluteDir());
}

MeshData readObjMeshFromBytes(QByteArrayView bytes, const QDir& folder)
{
    MeshData mesh;
    const std::string_view text(bytes.data() ? bytes.data() : "", static_cast<std::size_t>(bytes.size()));

    // The positions' box decides the origin before any of them is stored.
    DoubleBox positionBox;
    std::string joinedLine;
    std::string_view logicalLine;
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
    PartBuilder* current = nullptr;
    QString currentTexture;
    FloatBox box;
    std::vector<std::string_view> corners;

    const char* p = text.data();
    const char* const end = p + text.size();
    std::string joined;
    std::string_view line;
    while (nextLine(p, end, line, joined)) {
        if (line.empty() || line.front() == '#')
            continue;

        std::string_view rest;
        if (line[0] == 'v') {
            if (line.size() > 1 && isBlank(line[1])) {
                rest = line.substr(2);
                Vec3f v;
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
            for (std::string_view f = nextField(rest); !f.empty(); f = nextField(rest))
                corners.push_back(f);
            if (corners.size() < 3)
                continue;
            if (!current)
                current = parts.part(currentTexture);
            const ObjFaceCorner first = parseObjFaceVertex(positions, texCoords, normals, corners[0]);
            ObjFaceCorner prev = parseObjFaceVertex(positions, texCoords, normals, corners[1]);
            for (std::size_t i = 2; i < corners.size(); ++i) {
                const ObjFaceCorner next = parseObjFaceVertex(positions, texCoords, normals, corners[i]);
                appendObjTriangle(box, first, prev, next, current->reserveTriangle());
                prev = next;
            }
        } else if (takeKeyword(line, "mtllib", rest)) {
            parseMtlFile(folder, materials, utf8(rest));
        } else if (takeKeyword(line, "usemtl", rest)) {
            currentTexture = materials.value(utf8(rest));
            current = nullptr;
        }
    }
    parts.moveInto(mesh);
    if (mesh.parts.isEmpty())
        return MeshData();
    box.copyTo(mesh.bboxMin, mesh.bboxMax);
    return mesh;
}

} // namespace scene
