// How every product writer treats the files: whole products or none, an earlier product kept
// when a write is stopped or fails, nothing left behind, the same bytes for the same area, and
// progress that climbs to the end.
#include "ground_products_fixture.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <map>

using namespace corva;
using namespace ground_test;

namespace {

using Writer = bool (*)(const GroundArea&, const std::string&, const ProductCallbacks&, std::string*);

struct Product {
    const char* name;
    Writer write;
    const char* mainFile; // below the working directory
};

const Product kProducts[] = {
    {"obj", writeObjProduct, "output/model/obj/mesh.obj"},
    {"las", writeLasProduct, "output/pointcloud/las/pointcloud.las"},
    {"b3dm", writeB3dmTileset, "output/model/b3dm/tileset.json"},
    {"pnts", writePntsTileset, "output/pointcloud/pnts/tileset.json"},
    {"orthophoto", writeOrthophoto, "output/images/dom.tif"},
    {"dom tiles", writeDomTiles, "output/images/domtile/2d_tile.json"},
    {"dsm tiles", writeDsmTiles, "output/images/dsmtile/2d_tile.json"},
};

// Every file below a folder with a digest of its bytes, by relative path.
std::map<std::string, std::string> snapshot(const QString& root)
{
    std::map<std::string, std::string> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = testing_support::readFile(path);
        files[QDir(root).relativeFilePath(path).toStdString()] =
            bytes.isEmpty() ? "" : QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
    }
    return files;
}

// A second area, so a rewrite that got through would change the bytes.
GroundArea otherArea()
{
    GroundArea area = smallArea(1.0);
    area.maxEast += 10;
    area.meanHeight += 3;
    return area;
}

} // namespace

TEST(GroundProductWriting, WritesWholeProductsDeterministicallyWithClimbingProgress)
{
    for (const Product& product : kProducts) {
        QTemporaryDir first, second;
        std::vector<double> progress;
        ProductCallbacks callbacks;
        callbacks.progress = [&progress](double f) { progress.push_back(f); };
        std::string error;
        ASSERT_TRUE(product.write(smallArea(1.0), first.path().toStdString(), callbacks, &error))
            << product.name << ": " << error;
        ASSERT_TRUE(product.write(smallArea(1.0), second.path().toStdString(), {}, &error)) << product.name;
        EXPECT_TRUE(QFile::exists(first.path() + "/" + product.mainFile)) << product.name;

        ASSERT_FALSE(progress.empty()) << product.name;
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << product.name;
        EXPECT_DOUBLE_EQ(progress.back(), 1.0) << product.name;

        const auto files = snapshot(first.path());
        EXPECT_EQ(files, snapshot(second.path())) << product.name;
        for (const auto& [path, digest] : files) {
            for (const char* leftover : {".partial", ".old", ".tmp"})
                EXPECT_EQ(path.find(leftover), std::string::npos) << product.name << ": " << path;
            EXPECT_FALSE(digest.empty()) << path;
        }
    }
}

TEST(GroundProductWriting, StopKeepsTheEarlierProductAndLeavesNothingElse)
{
    for (const Product& product : kProducts) {
        // How often a whole write checks for a stop.
        int checksInAll = 0;
        ProductCallbacks counting;
        counting.stopRequested = [&checksInAll] { return ++checksInAll < 0; };
        QTemporaryDir scratch;
        ASSERT_TRUE(product.write(otherArea(), scratch.path().toStdString(), counting, nullptr)) << product.name;
        ASSERT_GE(checksInAll, 1) << product.name;

        // Stopped at the first check, half-way and at the last one: nothing new is in place.
        for (int stopAt : {1, (checksInAll + 1) / 2, checksInAll}) {
            QTemporaryDir dir;
            ASSERT_TRUE(product.write(smallArea(1.0), dir.path().toStdString(), {}, nullptr)) << product.name;
            const auto before = snapshot(dir.path());

            int checks = 0;
            ProductCallbacks callbacks;
            callbacks.stopRequested = [&checks, stopAt] { return ++checks >= stopAt; };
            std::string error;
            EXPECT_FALSE(product.write(otherArea(), dir.path().toStdString(), callbacks, &error))
                << product.name << " stop " << stopAt;
            EXPECT_FALSE(error.empty()) << product.name;
            EXPECT_EQ(snapshot(dir.path()), before) << product.name << " stop " << stopAt;
        }
        // A stop into an empty working directory leaves no product at all.
        QTemporaryDir empty;
        ProductCallbacks stopAtOnce;
        stopAtOnce.stopRequested = [] { return true; };
        EXPECT_FALSE(product.write(smallArea(1.0), empty.path().toStdString(), stopAtOnce, nullptr)) << product.name;
        EXPECT_TRUE(snapshot(empty.path()).empty()) << product.name;
    }
}

TEST(GroundProductWriting, RewriteReplacesTheWholeProduct)
{
    for (const Product& product : kProducts) {
        QTemporaryDir dir, fresh;
        ASSERT_TRUE(product.write(smallArea(1.0), dir.path().toStdString(), {}, nullptr)) << product.name;
        ASSERT_TRUE(product.write(otherArea(), dir.path().toStdString(), {}, nullptr)) << product.name;
        ASSERT_TRUE(product.write(otherArea(), fresh.path().toStdString(), {}, nullptr)) << product.name;
        // Nothing of the first area survives beside the second (no stale tiles, no old folder).
        EXPECT_EQ(snapshot(dir.path()), snapshot(fresh.path())) << product.name;
    }
}

TEST(GroundProductWriting, FailuresAreReportedAndWriteNothing)
{
    for (const Product& product : kProducts) {
        // The working directory is a file: nothing can be created below it.
        QTemporaryDir dir;
        const QString blocked = dir.path() + "/not_a_folder";
        ASSERT_TRUE(testing_support::writeFile(blocked, "x"));
        std::string error;
        EXPECT_FALSE(product.write(smallArea(1.0), blocked.toStdString(), {}, &error)) << product.name;
        EXPECT_FALSE(error.empty()) << product.name;

        // An unusable area is refused before anything is written.
        GroundArea empty = smallArea(1.0);
        empty.maxNorth = empty.minNorth;
        error.clear();
        EXPECT_FALSE(product.write(empty, dir.path().toStdString(), {}, &error)) << product.name;
        EXPECT_FALSE(error.empty()) << product.name;
        EXPECT_EQ(snapshot(dir.path()).size(), 1u) << product.name;
    }
}
