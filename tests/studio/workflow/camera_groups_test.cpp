// Reading the camera table of a packed "at" stage, and the texts of the camera tabs.
#include "workflow/camera_groups.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Wraps a literal camera table in the object that cameraGroupsFromStage reads, as raw JSON text so
// that tests can put wrong types anywhere. A literal that does not parse gives an empty object, so
// a typing slip shows up as no groups at all.
QJsonObject stage(const char* cameraTable)
{
    return QJsonDocument::fromJson(QByteArray("{\"camera_meta_data\": ") + cameraTable + "}").object();
}

} // namespace

TEST(CameraGroups, ReadFromThePackedStage)
{
    const QList<CameraGroupInfo> groups = cameraGroupsFromStage(stage(R"([
        {"id": 1, "group": "/data/flights/north/Tessaly_TS-20_5472x3648",
         "meta_data": {"camera_name": "Tessaly TS-20", "exif_id": "TS-20", "width": 5472, "height": 3648,
                       "focal_source": 1, "lock_flags": 0, "parameters": [3000, 3100, 2000, 1500]}},
        {"group": "b", "meta_data": {"focal_source": 1, "lock_flags": 2,
                                      "parameters": [1, 2, 3, 4, 0.1, 0.2, 0.3, 0.4, 0.5, 99, 100]}},
        {"group": "c", "meta_data": {"focal_source": 5, "width": 12.5, "height": "3648",
                                      "parameters": [4000, "x", null, 7]}},
        "not an object",
        {"meta_data": 5}
    ])"));
    // Broken entries are kept as empty groups, so an index into the list still matches the table.
    // The assertion also guards the indexing below.
    ASSERT_EQ(groups.size(), 5);

    const CameraGroupInfo& a = groups[0];
    EXPECT_EQ(a.group, "/data/flights/north/Tessaly_TS-20_5472x3648");
    EXPECT_EQ(a.cameraName, "Tessaly TS-20");
    EXPECT_EQ(a.exifId, "TS-20");
    EXPECT_EQ(a.width, 5472);
    EXPECT_EQ(a.height, 3648);
    EXPECT_EQ(a.focalSource, 1);
    // The two focal values become their mean, (3000 + 3100) / 2 = 3050, and the list is filled
    // with zeros up to nine.
    EXPECT_EQ(a.parameters, (QList<double>{3050, 3050, 2000, 1500, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.lockFlags, 7); // a vendor calibration without flags starts locked

    // The source is 1 here as well, but flags other than 0 are kept as given.
    EXPECT_EQ(groups[1].lockFlags, 2);
    // Values after the ninth, here 99 and 100, are dropped.
    EXPECT_EQ(groups[1].parameters, (QList<double>{1.5, 1.5, 3, 4, 0.1, 0.2, 0.3, 0.4, 0.5}));

    const CameraGroupInfo& c = groups[2];
    // A number that is not whole and a number given as a string both read as 0.
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.lockFlags, 0);
    // A value that is no number counts as 0 but keeps its place: (4000 + 0) / 2 = 2000, and 7
    // stays fourth.
    EXPECT_EQ(c.parameters, (QList<double>{2000, 2000, 0, 7, 0, 0, 0, 0, 0}));

    for (int i : {3, 4}) {
        EXPECT_TRUE(groups[i].group.isEmpty());
        EXPECT_TRUE(groups[i].cameraName.isEmpty());
        EXPECT_EQ(groups[i].parameters, QList<double>(9, 0.0));
    }

    EXPECT_TRUE(cameraGroupsFromStage(QJsonObject{}).isEmpty());
    // The table here is an object where an array is expected.
    EXPECT_TRUE(cameraGroupsFromStage(stage("{}")).isEmpty());
}

TEST(CameraGroups, FocalSourceTexts)
{
    // Codes outside 1 to 5, negative ones included, share one text.
    const std::pair<int, const char*> cases[] = {
        {1, "XMP / 厂商预标定"},
        {2, "内置机型表"},
        {3, "EXIF 毫米焦距 + 传感器库换算"},
        {4, "EXIF 35mm 等效焦距换算"},
        {5, "默认估计 1.2×max(宽,高)，建议核对"},
        {0, "未知"},
        {6, "未知"},
        {-1, "未知"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(focalSourceDescription(code), QString::fromUtf8(text)) << code;
}

TEST(CameraGroups, TabTitles)
{
    CameraGroupInfo g;
    g.group = "D:/flights/north";
    EXPECT_EQ(cameraTabTitle(g, 0), "north");
    g.group = "D:\\flights\\south";
    EXPECT_EQ(cameraTabTitle(g, 0), "south");
    // Nothing follows the last slash, so the camera name steps in.
    g.group = "flights/west/";
    g.cameraName = "Tessaly TS-20";
    EXPECT_EQ(cameraTabTitle(g, 0), "Tessaly TS-20");
    g.cameraName.clear();
    // With neither a folder nor a camera name the title is numbered from 1, so index 1 gives 2.
    EXPECT_EQ(cameraTabTitle(g, 1), QStringLiteral("相机 2"));
    g.group = "plain";
    EXPECT_EQ(cameraTabTitle(g, 4), "plain");
}
