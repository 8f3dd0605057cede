/*
 * Reads the position accuracy of one image from a task file and checks which entry is used, what
 * unusable values turn into, and which labels the numbers get. The lookup tests write one file and
 * query it by image path, both through the file and through its bytes; the label test needs no
 * file, as it sets the fields directly.
 */
#include "scene/pos_sigma.h"
#include "common/task_files.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

using testing_support::writeFile;

namespace {

// The first two paths name the same image once case and slashes are evened out, so only their
// order decides between them. Lists of two or four numbers are there to be refused.
const char kTaskFile[] = R"({"image_meta_data": [
  {"path": "D:\\Flight\\IMG_01.JPG", "meta_data": {"pos_sigma": [0.02, 0.03, "x"], "rtk_flag": 50, "pos_sigma_source": 1}},
  {"path": "d:/flight/img_01.jpg", "meta_data": {"pos_sigma": [9, 9, 9], "rtk_flag": 16}},
  {"path": "/f/two.jpg", "meta_data": {"pos_sigma": [1, 2], "rtk_flag": 34}},
  {"path": "/f/two.jpg", "meta_data": {"pos_sigma": [1, 2, 3], "rtk_flag": 34}},
  {"path": "/f/four.jpg", "meta_data": {"pos_sigma": [1, 2, 3, 4]}},
  {"path": "/f/bare.jpg", "meta_data": {"pos_sigma": [5, 6, 7], "rtk_flag": 1.5}}
]})";

TEST(PosSigma, FirstEntryForTheImageDecides)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reconstruction01.json"));
    ASSERT_TRUE(writeScrambledJson(file, QJsonDocument::fromJson(kTaskFile)));

    struct Case {
        const char* image;
        bool found;
        int rtkFlag;
        int source;
        double sigma[3];
    } cases[] = {
        {"D:/flight/./IMG_01.JPG", true, 50, 1, {0.02, 0.03, 0}},
        {"/f/two.jpg", false, -1, 0, {0, 0, 0}},  // the later usable entry is not consulted
        {"/f/four.jpg", false, -1, 0, {0, 0, 0}},
        {"/f/bare.jpg", true, -1, 0, {5, 6, 7}},   // a flag that is not an integer reads -1
        {"/f/absent.jpg", false, -1, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const scene::PosSigmaInfo info = scene::readPosSigma(file, QString::fromUtf8(c.image));
        EXPECT_EQ(info.found, c.found) << c.image;
        EXPECT_EQ(scene::readPosSigmaFromBytes(testing_support::readFile(file), QString::fromUtf8(c.image)).sigma[0],
                  info.sigma[0])
            << c.image;
        EXPECT_EQ(info.rtkFlag, c.rtkFlag) << c.image;
        EXPECT_EQ(info.posSigmaSource, c.source) << c.image;
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(info.sigma[k], c.sigma[k]) << c.image;
    }

    // Replaces the file with JSON cut off inside the list; it must read as not found, just like a
    // file that is absent.
    ASSERT_TRUE(writeFile(file, "{\"image_meta_data\": ["));
    EXPECT_FALSE(scene::readPosSigma(file, QStringLiteral("/f/bare.jpg")).found);
    EXPECT_FALSE(scene::readPosSigma(dir.filePath(QStringLiteral("missing.json")), QStringLiteral("/f/bare.jpg")).found);
}

// The two labels treat unknown numbers differently: a flag outside the table, such as 1, gets the
// same text as -1, while a source outside 1 to 5 gets an empty text.
TEST(PosSigma, Labels)
{
    const std::pair<int, const char*> flags[] = {{0, "未使用 RTK"}, {16, "单点解"}, {34, "RTK 浮点解"},
        {50, "RTK 固定解"}, {-1, "无解状态信息"}, {1, "无解状态信息"}};
    for (const auto& [flag, text] : flags) {
        scene::PosSigmaInfo info;
        info.rtkFlag = flag;
        EXPECT_EQ(info.rtkFlagLabel(), QString::fromUtf8(text)) << flag;
    }
    const std::pair<int, const char*> sources[] = {{1, "XMP 实测精度"}, {2, "厂商精度字段"}, {3, "按解状态查表"},
        {4, "默认值"}, {5, "外部 POS 文件"}, {0, ""}, {6, ""}};
    for (const auto& [source, text] : sources) {
        scene::PosSigmaInfo info;
        info.posSigmaSource = source;
        EXPECT_EQ(info.posSigmaSourceLabel(), QString::fromUtf8(text)) << source;
    }
}

} // namespace
