// The OBJ and PLY readers split their work into pieces on the thread pool; whatever the split,
// what they give must be byte for byte what the one-pass readers gave. Checked on the mesh
// fixtures, on the inputs the fuzz targets kept, and on many damaged variants of a few rich
// files.
#include "support/test_paths.h"

#include "mesh_reader_reference.h"
#include "scene/obj_reader.h"
#include "scene/ply_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

namespace {

// Bit for bit, except that every NaN equals every NaN: which NaN an operation gives (its sign
// bit) depends on how the compiler ordered the arithmetic, so it differs between build types.
template <typename T>
bool sameValues(const T* a, const T* b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i]))
            continue;
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
            return false;
    }
    return true;
}

// Empty when equal, else what differs first.
std::string difference(const scene::MeshData& a, const scene::MeshData& b)
{
    if (a.parts.size() != b.parts.size())
        return "part count " + std::to_string(a.parts.size()) + " / " + std::to_string(b.parts.size());
    for (qsizetype i = 0; i < a.parts.size(); ++i) {
        const scene::MeshPart& x = a.parts[i];
        const scene::MeshPart& y = b.parts[i];
        if (x.texturePath != y.texturePath)
            return "texture of part " + std::to_string(i);
        if (x.vertices.size() != y.vertices.size())
            return "size of part " + std::to_string(i) + ": " + std::to_string(x.vertices.size()) + " / "
                + std::to_string(y.vertices.size());
        if (!sameValues(x.vertices.constData(), y.vertices.constData(), x.vertices.size()))
            return "vertices of part " + std::to_string(i);
    }
    if (!sameValues(a.bboxMin, b.bboxMin, std::size(a.bboxMin)) || !sameValues(a.bboxMax, b.bboxMax, std::size(a.bboxMax)))
        return "box";
    if (!sameValues(a.origin, b.origin, std::size(a.origin)))
        return "origin";
    return {};
}

// Damaged copies of a file: bytes flipped, removed or put in, a piece doubled, the end cut off.
std::vector<QByteArray> variants(const QByteArray& seed, const QByteArray& alphabet, int count, unsigned salt)
{
    std::mt19937 rng(20261226u + salt);
    std::vector<QByteArray> out{seed};
    for (int i = 0; i < count; ++i) {
        QByteArray v = seed;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits && !v.isEmpty(); ++e) {
            const qsizetype at = qsizetype(rng() % std::uint32_t(v.size()));
            switch (rng() % 5) {
            case 0: v[at] = alphabet[qsizetype(rng() % std::uint32_t(alphabet.size()))]; break;
            case 1: v.remove(at, 1 + qsizetype(rng() % 8)); break;
            case 2: v.insert(at, alphabet[qsizetype(rng() % std::uint32_t(alphabet.size()))]); break;
            case 3: v.insert(at, v.mid(at, 1 + qsizetype(rng() % 40))); break;
            default: v[at] = char(rng()); break;
            }
        }
        if (rng() % 4 == 0)
            v.truncate(qsizetype(rng() % std::uint32_t(v.size() + 1)));
        out.push_back(v);
    }
    return out;
}

QByteArray richObj()
{
    QByteArray t = "# a mesh with everything the reader knows\r\nmtllib a.mtl\nmtllib missing.mtl\n";
    for (int i = 0; i < 40; ++i)
        t += "v " + QByteArray::number(i * 0.37, 'g', 9) + " " + QByteArray::number(i % 7 - 3.5) + "\t" + QByteArray::number(i * i * 0.01)
            + (i % 9 == 0 ? "\r\n" : "\n");
    t += "v 1e39 -0 nan\nv 0.1 inf 16777217\nv +2.5 1e-50 -1e-40\n";
    for (int i = 0; i < 20; ++i)
        t += "vt " + QByteArray::number(i * 0.05) + " " + QByteArray::number(1 - i * 0.05) + "\n";
    t += "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";
    t += "usemtl stone\nf 1 2 3\nf 1/1 2/2 3/3 4/4 5/5\nf 6//1 7//2 8//3\nf 9/1/1 10/2/2 11/3/3\n";
    t += "f -1 -2 -3\nf -3/-1/-1 -2/-2/-2 -1/-3/-3\nf 0 1 2\nf 99 1 2\nf 1/999/999 2 3\n";
    t += "usemtl grass\nf 12 13 \\\n 14 15\nf 16 17\nf 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34\n";
    t += "usemtl stone\nf 20/4/1 21/5/2 22/6/3\n  f\t23 24 25\ng group\no object\ns 1\n";
    t += "usemtl unknown\nf 41 42 43\nf 1/+2 +2/3 3/-1\nf 1/x/1 2//y 3/1/1/1\nv 5 5 5\nf -1 -4 -9\n";
    return t;
}

// The inputs the fuzz target kept (tests/data/mesh/fuzz_corpus/<kind>).
QStringList corpusFiles(const char* kind)
{
    const QDir dir(testing_support::testDataPath(QStringLiteral("mesh/fuzz_corpus/") + QLatin1String(kind)));
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

class MeshIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testing_support::writeFile(dir.filePath("a.mtl"),
                                               "newmtl stone\nmap_Kd stone.png\nnewmtl grass\nmap_Kd  grass.jpg \n"));
    }
    void expectObjLikeTheReference(const QByteArray& text, const std::string& what)
    {
        const QDir folder(dir.path());
        const scene::MeshData expected = reference_obj::readObjReference(text, folder);
        struct Split {
            int threads;
            qsizetype minPiece;
        } splits[] = {{1, scene::kObjMinPieceBytes}, {4, 1}, {3, 17}, {8, 64}};
        for (const Split& s : splits) {
            const std::string diff = difference(scene::readObjMeshFromBytes(text, folder, s.threads, s.minPiece), expected);
            EXPECT_EQ(diff, "") << what << " on " << s.threads << " threads, pieces of " << s.minPiece;
        }
    }
    QTemporaryDir dir;
};

TEST_F(MeshIdentity, ObjFixturesAndDamagedFilesReadAsTheOnePassReader)
{
    for (const char* name : {"mesh/continued_lines.obj", "mesh/non_finite.obj"})
        expectObjLikeTheReference(testing_support::readFile(testing_support::testDataPath(name)), name);
    const QStringList corpus = corpusFiles("obj");
    ASSERT_GT(corpus.size(), 100);
    for (const QString& path : corpus)
        expectObjLikeTheReference(testing_support::readFile(path), path.toStdString());
    const std::vector<QByteArray> all = variants(richObj(), "0123456789 \t\r\n/\\-+.evfnt#ae", 400, 1);
    for (std::size_t i = 0; i < all.size(); ++i)
        expectObjLikeTheReference(all[i], "variant " + std::to_string(i));
    // Far from zero: the origin and the offsets agree too.
    expectObjLikeTheReference("v 500000.125 2500000.03 10\nv 500000.03 2500000.5 10\nv 500000 2500000.06 12.25\nf 1 2 3\n",
                              "projected");
}

template <typename T>
void put(QByteArray& b, T v)
{
    char raw[sizeof(T)];
    qToLittleEndian(v, raw);
    b.append(raw, sizeof(T));
}

// A binary PLY with the usual face layout, or with a second face property and 16-bit counts;
// a grid of triangles only, or with a long polygon and faces of bad indices after it.
QByteArray richPly(bool plainFaces, int grid, bool oddFaces = true)
{
    QByteArray h = "ply\nformat binary_little_endian 1.0\ncomment identity\nelement vertex "
        + QByteArray::number(grid * grid) + "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n";
    h += "element face " + QByteArray::number(2 * (grid - 1) * (grid - 1) + (oddFaces ? 3 : 0)) + "\n";
    h += plainFaces ? "property list uchar int vertex_indices\n" : "property uchar flags\nproperty list ushort uint vertex_indices\n";
    h += "end_header\n";
    QByteArray b;
    for (int y = 0; y < grid; ++y)
        for (int x = 0; x < grid; ++x) {
            put<float>(b, x * 0.5f);
            put<float>(b, y * 0.25f);
            put<float>(b, float((x * 7 + y * 3) % 5) * 0.3f);
            b.append(char(x));
        }
    auto face = [&](std::initializer_list<std::int32_t> idx) {
        if (!plainFaces) {
            b.append(char(1));
            put<std::uint16_t>(b, std::uint16_t(idx.size()));
        } else {
            b.append(char(idx.size()));
        }
        for (std::int32_t i : idx)
            put<std::int32_t>(b, i);
    };
    for (int y = 0; y + 1 < grid; ++y)
        for (int x = 0; x + 1 < grid; ++x) {
            const int a = y * grid + x, c = a + grid;
            face({a, a + 1, c + 1});
            face({a, c + 1, c});
        }
    if (oddFaces) {
        face({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        face({0, -1, 2});
        face({0, grid * grid, 1});
    }
    return h + b;
}

TEST_F(MeshIdentity, PlyFilesAndDamagedFilesReadAsTheOnePassReader)
{
    std::vector<QByteArray> all;
    for (bool plain : {true, false}) {
        const std::vector<QByteArray> v = variants(richPly(plain, 9), QByteArray("\x00\x01\x03\x08\xff\x7f\x80", 7), 150,
                                                   plain ? 2 : 3);
        all.insert(all.end(), v.begin(), v.end());
        all.push_back(richPly(plain, 120)); // enough faces for many pieces
    }
    // Triangles only: the pieces are found without walking the records one by one.
    const std::vector<QByteArray> triangles = variants(richPly(true, 9, false), QByteArray("\x00\x03\x04\xff", 4), 100, 4);
    all.insert(all.end(), triangles.begin(), triangles.end());
    all.push_back(richPly(true, 120, false));
    const QStringList corpus = corpusFiles("ply");
    EXPECT_GT(corpus.size(), 50);
    for (const QString& path : corpus)
        all.push_back(testing_support::readFile(path));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const scene::MeshData expected = reference_ply::readPlyReference(all[i]);
        for (int threads : {1, 3, 8}) {
            const std::string diff = difference(scene::readPlyMeshFromBytes(all[i], threads, 64), expected);
            EXPECT_EQ(diff, "") << "file " << i << " on " << threads << " threads";
        }
    }
}

} // namespace
