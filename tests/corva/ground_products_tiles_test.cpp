// The DOM and DSM tile pyramids: "2d_tile.json" bounds the area on the globe, every level of
// its range is present, each tile's parent exists, and pixels show the ground exactly where
// web-mercator puts it (transparent outside the area).
#include "ground_products_fixture.h"

#include "ground_sampling.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <set>
#include <tuple>

using namespace corva;
using namespace ground_test;
using nlohmann::json;

namespace {

using TileId = std::tuple<int, int, int>;

// Takes a tile's numbers from its path below the folder: "20/5/7.png" becomes {20, 5, 7}, with
// chopped(4) dropping the extension. A PNG at another depth fails the test and is left out of the
// set.
std::set<TileId> listTiles(const QString& folder)
{
    std::set<TileId> tiles;
    QDirIterator it(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QStringList parts = QDir(folder).relativeFilePath(it.next()).split('/');
        EXPECT_EQ(parts.size(), 3);
        if (parts.size() == 3)
            tiles.insert({parts[0].toInt(), parts[1].toInt(), parts[2].chopped(4).toInt()});
    }
    return tiles;
}

// Totals over all tiles of the finest level. They are judged once at the end, so a tile that
// touches the area with only a few pixels needs no limit of its own.
struct PixelCheck {
    int inside = 0, outside = 0, wrongAlpha = 0;
    double colourDifference = 0;
};

// Compares a top-level tile's pixels with the ground under their centres, leaving out a
// pixel's width along the area's outline.
void checkTile(const GroundArea& area, const QImage& tile, int z, int x, int y, bool surfaceModel, PixelCheck* check)
{
    const double n = std::ldexp(1.0, z);
    double low, high;
    // The ramp is stretched over the height range of the whole area, not of one tile, so a height
    // has the same expected colour in every tile.
    groundHeightRange(area, &low, &high);
    // One and a half pixels in metres at 40 degrees north, where a web-mercator pixel shrinks with
    // the cosine of the latitude. At level 20 that is about 1.5 * 0.114 = 0.17 m.
    const double margin = 1.5 * 40075016.0 * std::cos(40.0 * M_PI / 180) / (256 * n);
    // Steps of 7 sample 37 rows and 36 columns, 1332 pixels a tile, instead of all 65536.
    for (int py = 3; py < 256; py += 7) {
        for (int px = 5; px < 256; px += 7) {
            const double lon = (x + (px + 0.5) / 256) / n * 360 - 180;
            // Inverse web-mercator at the pixel's centre. Tile rows count from the north, so a
            // larger y gives a lower latitude.
            const double lat = std::atan(std::sinh(M_PI * (1 - 2 * (y + (py + 0.5) / 256) / n))) * 180 / M_PI;
            double e, nn;
            // The area is a rectangle only in the output CRS, so the inside test is made there and
            // not in degrees.
            latLonToGround(area, lat, lon, &e, &nn);
            const QColor pixel = tile.pixelColor(px, py);
            const bool in = e > area.minEast + margin && e < area.maxEast - margin && nn > area.minNorth + margin
                            && nn < area.maxNorth - margin;
            // Not simply the opposite of "in": pixels in the band along the outline are neither,
            // and go uncounted.
            const bool out = e < area.minEast - margin || e > area.maxEast + margin || nn < area.minNorth - margin
                             || nn > area.maxNorth + margin;
            if (in) {
                ++check->inside;
                check->wrongAlpha += pixel.alpha() != 255;
                const GroundColour c = surfaceModel ? heightRampColour(groundHeightAt(area, e, nn), low, high)
                                                    : groundColourAt(area, e, nn);
                check->colourDifference += std::abs(pixel.red() - c.r) + std::abs(pixel.green() - c.g)
                                           + std::abs(pixel.blue() - c.b);
            } else if (out) {
                ++check->outside;
                check->wrongAlpha += pixel.alpha() != 0;
            }
        }
    }
}

void checkPyramid(const QString& folder, const GroundArea& area, bool surfaceModel)
{
    // With exceptions turned off, malformed text gives a discarded value, which the is_object
    // check below catches.
    const json index = json::parse(testing_support::readFile(folder + "/2d_tile.json").toStdString(), nullptr, false);
    ASSERT_TRUE(index.is_object());
    const auto box = index.at("bounding_box").get<std::vector<double>>();
    const auto levels = index.at("level_range").get<std::vector<int>>();
    ASSERT_EQ(box.size(), 4u);
    ASSERT_EQ(levels.size(), 2u);
    // West, south, east, north: holding every corner of the area, and no more than that.
    const double corners[][2] = {{area.minEast, area.minNorth}, {area.maxEast, area.minNorth},
                                 {area.minEast, area.maxNorth}, {area.maxEast, area.maxNorth}};
    // Each limit starts at the opposite end of its range, so the first corner replaces all four.
    double w = 180, s = 90, e = -180, n = -90;
    for (const auto& c : corners) {
        const LatLon ll = groundToLatLon(area, c[0], c[1]);
        w = std::min(w, ll.lon), e = std::max(e, ll.lon), s = std::min(s, ll.lat), n = std::max(n, ll.lat);
    }
    // A ten-millionth of a degree is about a centimetre on the ground.
    EXPECT_NEAR(box[0], w, 1e-7);
    EXPECT_NEAR(box[1], s, 1e-7);
    EXPECT_NEAR(box[2], e, 1e-7);
    EXPECT_NEAR(box[3], n, 1e-7);
    // 0.1 m pixels at 40° north: level 20 (0.11 m) is the finest not finer than that.
    EXPECT_EQ(levels[1], 20);
    EXPECT_LT(levels[0], levels[1]);

    const std::set<TileId> tiles = listTiles(folder);
    std::set<int> zooms;
    PixelCheck check;
    for (const auto& [z, x, y] : tiles) {
        zooms.insert(z);
        EXPECT_TRUE(z >= levels[0] && z <= levels[1]);
        // The coarsest level has no parent to look for. Elsewhere integer halving gives it: tile
        // 20/5/7 lies in 19/2/3.
        if (z > levels[0]) {
            EXPECT_TRUE(tiles.count({z - 1, x / 2, y / 2})) << "parent of " << z << "/" << x << "/" << y;
        }
        const QImage image(folder + QString("/%1/%2/%3.png").arg(z).arg(x).arg(y));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(256, 256));
        EXPECT_TRUE(image.hasAlphaChannel());
        // Coarser levels are checked for their files, size and alpha channel, but not for their
        // pixels.
        if (z == levels[1])
            checkTile(area, image, z, x, y, surfaceModel, &check);
    }
    // Every zoom found was checked to be in the range, so an equal count means that no level is
    // missing.
    EXPECT_EQ(int(zooms.size()), levels[1] - levels[0] + 1);
    // Without enough samples of both kinds the checks below would say little, and the average
    // divides by the inside count.
    EXPECT_GT(check.inside, 1000);
    EXPECT_GT(check.outside, 100);
    EXPECT_EQ(check.wrongAlpha, 0);
    EXPECT_LT(check.colourDifference / check.inside / 3, 3.0);
}

} // namespace

TEST(GroundTilePyramids, DomTilesShowTheGroundWhereTheMapPutsIt)
{
    QTemporaryDir dir;
    // The level 20 that checkPyramid expects follows from this pixel size, so the two must change
    // together.
    const GroundArea area = smallArea(0.1);
    std::string error;
    ASSERT_TRUE(writeDomTiles(area, dir.path().toStdString(), {}, &error)) << error;
    checkPyramid(dir.path() + "/output/images/domtile", area, false);
}

TEST(GroundTilePyramids, DsmTilesColourTheGroundByHeight)
{
    QTemporaryDir dir;
    const GroundArea area = smallArea(0.1);
    std::string error;
    ASSERT_TRUE(writeDsmTiles(area, dir.path().toStdString(), {}, &error)) << error;
    checkPyramid(dir.path() + "/output/images/dsmtile", area, true);
}
