// The OBJ mesh: a closed grid of triangles on the ground in the output CRS, with its material
// and a texture whose north is up in OBJ's texture convention.
#include "ground_products_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>

using namespace corva;

namespace {

// Rows are kept in file order. OBJ counts from 1 and the face indices are stored as written, so
// vertex 1 is v[0] and whoever follows a face has to subtract one.
struct ObjContents {
    std::vector<std::array<double, 3>> v;
    std::vector<std::array<double, 2>> vt;
    std::vector<std::array<double, 3>> vn;
    // Corner c starts at 3 * c, which puts the three vertex indices at 0, 3 and 6.
    std::vector<std::array<int, 9>> faces; // v/vt/vn for three corners
    // Both keywords are six letters and a space, so the reader takes the name from character 7 on.
    QStringList mtllib, usemtl;
};

// A file that can't be opened gives empty contents instead of a failure. A line of another kind,
// or with another number of fields, is skipped, so a quad shows up as a missing face and not as a
// misread one.
ObjContents readObj(const QString& path)
{
    ObjContents obj;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return obj;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.isEmpty())
            continue;
        if (f[0] == "v" && f.size() == 4)
            obj.v.push_back({f[1].toDouble(), f[2].toDouble(), f[3].toDouble()});
        else if (f[0] == "vt" && f.size() == 3)
            obj.vt.push_back({f[1].toDouble(), f[2].toDouble()});
        else if (f[0] == "vn" && f.size() == 4)
            obj.vn.push_back({f[1].toDouble(), f[2].toDouble(), f[3].toDouble()});
        else if (f[0] == "f" && f.size() == 4) {
            // Zero-filled, so a corner written as "5" or "5//5" leaves a 0 where a part is absent.
            // OBJ has no index 0, and the mesh test's range check refuses it.
            std::array<int, 9> face{};
            for (int c = 0; c < 3; ++c) {
                const QStringList idx = f[c + 1].split('/');
                for (int k = 0; k < 3 && k < idx.size(); ++k)
                    face[3 * c + k] = idx[k].toInt();
            }
            obj.faces.push_back(face);
        } else if (f[0] == "mtllib")
            obj.mtllib << line.mid(7).trimmed();
        else if (f[0] == "usemtl")
            obj.usemtl << line.mid(7).trimmed();
    }
    return obj;
}

} // namespace

TEST(GroundObjProduct, MeshCoversTheAreaOnTheGround)
{
    QTemporaryDir dir;
    const GroundArea area = ground_test::smallArea();
    std::string error;
    ASSERT_TRUE(writeObjProduct(area, dir.path().toStdString(), {}, &error)) << error;
    const QString folder = dir.path() + "/output/model/obj/";
    const ObjContents obj = readObj(folder + "mesh.obj");

    ASSERT_FALSE(obj.v.empty());
    EXPECT_EQ(obj.vt.size(), obj.v.size());
    EXPECT_EQ(obj.vn.size(), obj.v.size());
    EXPECT_EQ(obj.mtllib, QStringList{"mesh.mtl"});
    EXPECT_EQ(obj.usemtl, QStringList{"ground"});

    double minE = 1e300, maxE = -1e300, minN = 1e300, maxN = -1e300;
    for (const auto& p : obj.v) {
        minE = std::min(minE, p[0]), maxE = std::max(maxE, p[0]);
        minN = std::min(minN, p[1]), maxN = std::max(maxN, p[1]);
        EXPECT_NEAR(p[2], groundHeightAt(area, p[0], p[1]), 2e-3);
    }
    // The grid reaches the extent's edges exactly, in output CRS coordinates.
    EXPECT_NEAR(minE, area.minEast, 1e-3);
    EXPECT_NEAR(maxE, area.maxEast, 1e-3);
    EXPECT_NEAR(minN, area.minNorth, 1e-3);
    EXPECT_NEAR(maxN, area.maxNorth, 1e-3);

    // Two triangles per grid cell, every index in range and facing up.
    const int n = static_cast<int>(obj.v.size());
    ASSERT_FALSE(obj.faces.empty());
    double area2 = 0;
    for (const auto& f : obj.faces) {
        // One limit serves v, vt and vn because their counts were compared above. The assertion
        // also has to come before the lookups below, which would otherwise read outside obj.v.
        for (int k = 0; k < 9; ++k)
            ASSERT_TRUE(f[k] >= 1 && f[k] <= n) << f[k];
        const auto& a = obj.v[f[0] - 1];
        const auto& b = obj.v[f[3] - 1];
        const auto& c = obj.v[f[6] - 1];
        // Twice the triangle's signed area in plan, positive when the corners run
        // counter-clockwise seen from above: (0,0), (1,0), (0,1) gives 1 * 1 - 0 * 0 = 1.
        const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        EXPECT_GT(cross, 0);
        area2 += cross;
    }
    // The sum holds doubled areas, hence the half: 120 m by 90 m must give 10800 square metres. A
    // gap or an overlap of more than one square metre shows here.
    EXPECT_NEAR(area2 / 2, (area.maxEast - area.minEast) * (area.maxNorth - area.minNorth), 1.0);
    for (const auto& nrm : obj.vn) {
        EXPECT_NEAR(std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]), 1.0, 1e-4);
        // An upward part above 0.9 keeps a unit normal within about 26 degrees of vertical.
        EXPECT_GT(nrm[2], 0.9);
    }
}

TEST(GroundObjProduct, TextureMatchesTheGroundUnderEachVertex)
{
    QTemporaryDir dir;
    const GroundArea area = ground_test::smallArea();
    ASSERT_TRUE(writeObjProduct(area, dir.path().toStdString()));
    const QString folder = dir.path() + "/output/model/obj/";

    QFile mtl(folder + "mesh.mtl");
    ASSERT_TRUE(mtl.open(QIODevice::ReadOnly));
    const QString material = QString::fromUtf8(mtl.readAll());
    // The name must be the one usemtl gives in mesh.obj, and the line break rules out a longer
    // name that merely starts with it.
    EXPECT_TRUE(material.contains("newmtl ground\n"));
    EXPECT_TRUE(material.contains("map_Kd mesh_texture.png\n"));

    const QImage texture(folder + "mesh_texture.png");
    ASSERT_FALSE(texture.isNull());
    // The texture keeps the extent's proportions.
    EXPECT_NEAR(double(texture.width()) / texture.height(), 120.0 / 90.0, 0.02);

    // OBJ's v = 0 is the image's bottom row: sampling that way must find the vertex's own
    // ground colour (a texture upside down or mirrored is far off on average).
    const ObjContents obj = readObj(folder + "mesh.obj");
    ASSERT_EQ(obj.vt.size(), obj.v.size());
    double difference = 0;
    for (std::size_t k = 0; k < obj.v.size(); ++k) {
        // At the east edge u = 1 gives x = width, one past the last column, so it is clamped to
        // width - 1. The row below needs the same for v = 0.
        const int x = std::clamp(int(obj.vt[k][0] * texture.width()), 0, texture.width() - 1);
        const int y = std::clamp(int((1.0 - obj.vt[k][1]) * texture.height()), 0, texture.height() - 1);
        const QColor pixel = texture.pixelColor(x, y);
        const GroundColour ground = groundColourAt(area, obj.v[k][0], obj.v[k][1]);
        difference += std::abs(pixel.red() - ground.r) + std::abs(pixel.green() - ground.g)
                      + std::abs(pixel.blue() - ground.b);
    }
    // Averaged over vertices and three channels, so a few vertices beside a colour edge may differ
    // while a shifted or turned image still fails.
    EXPECT_LT(difference / obj.v.size() / 3, 4.0);
}
