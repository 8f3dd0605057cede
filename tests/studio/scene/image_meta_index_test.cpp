/*
 * Checks how cameras and images are read from a stage task file into an index that answers two
 * questions: which camera a photograph belongs to, and which photographs a camera has. One JSON
 * text with deliberate flaws feeds the main test, and is then scrambled to show that both forms,
 * from disk or memory, read alike. Image paths are normalised for lookup but listed under their
 * camera as written. Input without a usable camera list ends as an empty index.
 */
#include "scene/image_meta_index.h"
#include "common/task_files.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

using testing_support::writeFile;

namespace {

// The flaws are a string among the parameters, a fractional camera id, a repeated camera id, a
// camera that is no object, an image with camera id 0, one with no id, one whose camera does not
// exist, an empty path, and two paths that differ just in spelling.
const char kTaskFile[] = R"({
  "task": "at",
  "camera_meta_data": [
    {"id": 1, "meta_data": {"camera_name": "TS-20", "exif_id": "ts-1", "width": 5472, "height": 3648,
                            "parameters": [3650.5, 2736, 1824, "x", -0.01]}},
    {"id": 2.5, "meta_data": {"camera_name": 7, "width": "wide"}},
    {"id": 1, "meta_data": {"camera_name": "duplicate"}},
    "not an object"
  ],
  "image_meta_data": [
    {"path": "C:\\Photos\\.\\A\\..\\IMG_01.JPG", "meta_data": {"camera_id": 1}},
    {"path": "c:/photos/img_01.jpg", "meta_data": {"camera_id": 0}},
    {"path": "/f/IMG_02.JPG", "meta_data": {}},
    {"path": "/f/IMG_03.JPG", "meta_data": {"camera_id": 7}},
    {"path": "", "meta_data": {"camera_id": 1}},
    {"path": "/F//img_04.jpg", "meta_data": {"camera_id": 1}},
    {"path": "/f/IMG_04.JPG", "meta_data": {"camera_id": 2}}
  ]
})";

class ImageMeta : public ::testing::Test {
protected:
    // Each call overwrites the same file, which lets the loop over broken inputs reuse one path.
    QString write(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("reconstruction01.json"));
        EXPECT_TRUE(writeFile(path, text));
        return path;
    }
    // gtest builds a new fixture object for each test, so the tests do not see one another's
    // files.
    QTemporaryDir dir;
};

TEST_F(ImageMeta, CamerasAndTheirImages)
{
    const scene::ImageMetaIndex index = scene::readImageMetaIndex(write(kTaskFile));
    // All four list entries count, even the string, which becomes a camera with default values.
    // This keeps positions in step with the file.
    ASSERT_EQ(index.cameras.size(), 4);
    const scene::ImageMetaCamera& c = index.cameras[0];
    EXPECT_EQ(c.id, 1);
    EXPECT_EQ(c.cameraName, QStringLiteral("TS-20"));
    EXPECT_EQ(c.exifId, QStringLiteral("ts-1"));
    EXPECT_EQ(c.width, 5472);
    EXPECT_EQ(c.height, 3648);
    // The "x" reads as 0 and holds its place; dropping it would shift the last parameter into the
    // wrong slot.
    EXPECT_EQ(c.parameters, (QList<double>{3650.5, 2736, 1824, 0, -0.01}));
    // Keys of the wrong type read as their defaults.
    EXPECT_EQ(index.cameras[1].id, 0);
    EXPECT_TRUE(index.cameras[1].cameraName.isEmpty());
    EXPECT_EQ(index.cameras[1].width, 0);
    EXPECT_EQ(index.cameras[3].id, 0);

    // The second entry for this photograph has camera id 0, which counts as no camera, so it does
    // not replace the 1 from the first entry.
    EXPECT_EQ(index.cameraIdByPathKey.value(QStringLiteral("c:/photos/img_01.jpg"), -1), 1);
    EXPECT_FALSE(index.cameraIdByPathKey.contains(QStringLiteral("/f/img_02.jpg"))); // no camera id
    EXPECT_EQ(index.cameraIdByPathKey.value(QStringLiteral("/f/img_03.jpg"), -1), 7); // no such camera
    // Same key twice: the later entry's camera; each path goes to its own entry's camera.
    EXPECT_EQ(index.cameraIdByPathKey.value(QStringLiteral("/f/img_04.jpg"), -1), 2);
    // The three keys are img_01, img_03 and img_04; the image without a camera id and the one with
    // an empty path add none.
    EXPECT_EQ(index.cameraIdByPathKey.size(), 3);
    // The lists follow the entries and not the lookup: img_04 appears here for camera 1 although
    // its key now leads to camera 2.
    EXPECT_EQ(c.images, (QStringList{QStringLiteral("C:\\Photos\\.\\A\\..\\IMG_01.JPG"), QStringLiteral("/F//img_04.jpg")}));
    EXPECT_TRUE(index.cameras[2].images.isEmpty()) << "only the first camera with an id takes images";

    // Camera id 1 occurs twice and the first one is found. An unknown id gives a null pointer,
    // even though an image refers to 7, so callers have to check.
    ASSERT_NE(index.findCamera(1), nullptr);
    EXPECT_EQ(index.findCamera(1)->cameraName, QStringLiteral("TS-20"));
    EXPECT_EQ(index.findCamera(7), nullptr);
}

TEST_F(ImageMeta, ScrambledFileReadsLikeAPlainOne)
{
    const QString path = dir.filePath(QStringLiteral("scrambled.json"));
    ASSERT_TRUE(writeScrambledJson(path, QJsonDocument::fromJson(kTaskFile)));
    const scene::ImageMetaIndex index = scene::readImageMetaIndex(path);
    EXPECT_EQ(index.cameras.size(), 4);
    EXPECT_EQ(index.cameraIdByPathKey.size(), 3);
    // The same from the file's bytes, scrambled or plain.
    for (const QByteArray& bytes : {testing_support::readFile(path), QByteArray(kTaskFile)}) {
        const scene::ImageMetaIndex fromBytes = scene::readImageMetaIndexFromBytes(bytes);
        EXPECT_EQ(fromBytes.cameras.size(), 4);
        EXPECT_EQ(fromBytes.cameraIdByPathKey, index.cameraIdByPathKey);
    }
}

TEST_F(ImageMeta, UnusableFilesGiveTheEmptyIndex)
{
    // In order: an empty camera list, no list, an object in its place, an array as root, a missing
    // closing brace and an empty file. The first two do hold a valid image entry, which shows that
    // images are not indexed when there are no cameras.
    const char* cases[] = {
        R"({"camera_meta_data": [], "image_meta_data": [{"path": "/a.jpg", "meta_data": {"camera_id": 1}}]})",
        R"({"image_meta_data": [{"path": "/a.jpg", "meta_data": {"camera_id": 1}}]})",
        R"({"camera_meta_data": {"id": 1}})",
        R"([{"camera_meta_data": [{"id": 1}]}])",
        R"({"camera_meta_data": [{"id": 1}])",
        "",
    };
    for (const char* text : cases) {
        const scene::ImageMetaIndex index = scene::readImageMetaIndex(write(text));
        EXPECT_TRUE(index.cameras.isEmpty()) << text;
        EXPECT_TRUE(index.cameraIdByPathKey.isEmpty()) << text;
    }
    EXPECT_TRUE(scene::readImageMetaIndex(dir.filePath(QStringLiteral("missing.json"))).cameras.isEmpty());
}

} // namespace
