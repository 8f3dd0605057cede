// The info rows of what the user clicks in the project tree.
#include "workflow/selection_info.h"

#include "core/project_record.h"
#include "scene/gcp_set.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Checks the label and value rows produced for a photograph, a camera, a control-point set and a
// result. writeJson, camera and image build the stage files the row functions read; labels and
// value then take the returned rows apart. labels keeps the order, so comparing a whole list also
// proves which rows are absent, while value looks up a single one. The labels are the texts shown
// to the user, so rewording one in the program means changing it here too.
QStringList labels(const InfoRows& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r.first;
    return out;
}

QString value(const InfoRows& rows, const QString& label)
{
    for (const auto& r : rows)
        if (r.first == label)
            return r.second;
    return QStringLiteral("<none>");
}

void writeJson(const QString& path, const QJsonObject& o)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(o).toJson());
}

// In the full form of four parameters the focal values come first and the principal point last:
// 3050, 3050, 2000, 1500 is shown as 3050.0 px and (2000.0, 1500.0).
QJsonObject camera(int id, const QString& name, const QString& exifId, QJsonArray parameters)
{
    return QJsonObject{{"id", id},
                       {"meta_data", QJsonObject{{"camera_name", name}, {"exif_id", exifId}, {"width", 4000},
                                                 {"height", 3000}, {"parameters", parameters}}}};
}

// Ties a photograph to the camera with this id. The camera's folder row comes from such paths:
// /survey/b/TS_0001.JPG gives b.
QJsonObject image(const QString& path, int cameraId)
{
    return QJsonObject{{"path", path}, {"meta_data", QJsonObject{{"camera_id", cameraId}}}};
}

} // namespace

TEST(SelectionInfo, PhotographWithoutGpsButWithTheEnginesAccuracy)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("flight/TS_0001.JPG");
    // QImage::save does not create folders, so flight has to exist first.
    QDir().mkpath(dir.filePath("flight"));
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo, "JPG"));
    const QString stage = dir.filePath("reconstruction01.json");
    // pos_sigma is in the order east, north, height and is shown with three decimals, 0.02 as
    // 0.020. An rtk_flag of 50 is shown as a fixed RTK solution.
    writeJson(stage, {{"image_meta_data",
                       QJsonArray{QJsonObject{{"path", photo},
                                              {"meta_data", QJsonObject{{"pos_sigma", QJsonArray{0.02, 0.03, 0.05}},
                                                                        {"rtk_flag", 50}}}}}}});
    const InfoRows rows = imageInfoRows(photo, stage);
    EXPECT_EQ(labels(rows), (QStringList{"文件名", "大小", "分辨率", "GPS", "GNSS 解状态", "位置先验 σ", "路径"}));
    EXPECT_EQ(value(rows, "文件名"), "TS_0001.JPG");
    EXPECT_EQ(value(rows, "分辨率"), "64 × 48");
    EXPECT_EQ(value(rows, "GPS"), "无");
    EXPECT_EQ(value(rows, "GNSS 解状态"), "RTK 固定解");
    // No source label: the value ends with the unit.
    EXPECT_EQ(value(rows, "位置先验 σ"), "东 0.020 / 北 0.030 / 高 0.050 m");
    EXPECT_EQ(value(rows, "路径"), QDir::toNativeSeparators(photo));

    // A photograph that is gone still gets its rows, with a size of 0.0 MB. The resolution drops
    // out as there is no picture to read, and the solution and accuracy rows because the stage
    // file has no entry for this path.
    const InfoRows missing = imageInfoRows(dir.filePath("gone.jpg"), stage);
    EXPECT_EQ(labels(missing), (QStringList{"文件名", "大小", "GPS", "路径"}));
    EXPECT_EQ(value(missing, "大小"), "0.0 MB");
}

TEST(SelectionInfo, CameraRowsFromTheStageFileAndTheRefinedResult)
{
    QTemporaryDir dir;
    const QString stage = dir.filePath("reconstruction01.json");
    // Camera 1 has both names and is shown by its exif_id; camera 2 has an empty one and falls
    // back to camera_name. Its three parameters are too few, so no initial focal length is shown
    // for it.
    writeJson(stage, {{"camera_meta_data",
                       QJsonArray{camera(1, "TS-20", "Tessaly TS-20", {3050.0, 3050.0, 2000.0, 1500.0}),
                                  camera(2, "TS-9", "", {1.0, 2.0, 3.0})}},
                      {"image_meta_data", QJsonArray{image("/survey/b/TS_0001.JPG", 1)}}});

    // Neither a number that matches no camera nor a key that is not a number is an error: the key
    // itself is shown as the camera group.
    const InfoRows unknown = cameraInfoRows("7", stage, {});
    EXPECT_EQ(labels(unknown), (QStringList{"相机组", "参数"}));
    EXPECT_EQ(value(unknown, "相机组"), "7");
    EXPECT_EQ(value(cameraInfoRows("flight-a", stage, {}), "相机组"), "flight-a");

    // With a null result only the initial values are known, and the distortion row holds a hint
    // that refined values appear after triangulation.
    const InfoRows before = cameraInfoRows("1", stage, {});
    EXPECT_EQ(labels(before), (QStringList{"相机型号", "影像目录", "影像数", "分辨率", "初始焦距", "初始主点", "畸变参数"}));
    EXPECT_EQ(value(before, "相机型号"), "Tessaly TS-20");
    EXPECT_EQ(value(before, "影像目录"), "b");
    EXPECT_EQ(value(before, "初始焦距"), "3050.0 px");
    EXPECT_EQ(value(before, "初始主点"), "(2000.0, 1500.0)");
    EXPECT_EQ(value(before, "畸变参数"), "空三完成后显示精化值");

    const InfoRows three = cameraInfoRows("2", stage, {});
    EXPECT_EQ(value(three, "相机型号"), "TS-9");
    EXPECT_FALSE(labels(three).contains("初始焦距"));

    // Two flights repeat the file name: the photo of the same path gives the calibration.
    auto result = QSharedPointer<scene::AtResult>::create();
    // Stands first in the list with a focal length of its own, so a match by file name alone would
    // show 1111 instead of 3049.50.
    scene::AtPhotogroup a;
    a.focalPx = 1111;
    scene::AtPhotogroup b;
    b.focalPx = 3049.5;
    b.cx = 2001.25;
    b.cy = 1499.75;
    b.k1 = -0.012345678;
    b.p2 = 0.0001;
    result->photogroups = {a, b};
    scene::AtPhoto pa;
    pa.imagePath = "/survey/a/TS_0001.JPG";
    pa.photogroupIndex = 0;
    scene::AtPhoto pb;
    pb.imagePath = "/survey/b/TS_0001.JPG";
    pb.photogroupIndex = 1;
    result->photos = {pa, pb};
    // Called again below after each change to the photos or their paths, so that lookups see the
    // new list.
    result->indexPhotos();
    const InfoRows refined = cameraInfoRows("1", stage, result);
    EXPECT_EQ(value(refined, "精化焦距"), "3049.50 px");
    EXPECT_EQ(value(refined, "精化主点"), "(2001.25, 1499.75)");
    // -0.012345678 is rounded to -0.012346; k2 and k3 were never set and show as a plain 0.
    EXPECT_EQ(value(refined, "径向畸变 k1/k2/k3"), "-0.012346 / 0 / 0");
    EXPECT_EQ(value(refined, "切向畸变 p1/p2"), "0 / 0.0001");
    EXPECT_FALSE(labels(refined).contains("畸变参数"));

    // Not by path: by file name. Not at all: initial values only, no hint.
    result->photos = {pa};
    result->indexPhotos();
    // Camera 1's photograph lies in /survey/b and the only one left in the result in /survey/a, so
    // just the file name agrees and photogroup a answers.
    EXPECT_EQ(value(cameraInfoRows("1", stage, result), "精化焦距"), "1111.00 px");
    result->photos[0].imagePath = "/elsewhere/OTHER.JPG";
    result->indexPhotos();
    const InfoRows none = cameraInfoRows("1", stage, result);
    EXPECT_FALSE(labels(none).contains("精化焦距"));
    // The result is there but has nothing for this camera, so the hint that refined values will
    // follow would be untrue.
    EXPECT_FALSE(labels(none).contains("畸变参数"));
}

TEST(SelectionInfo, ControlPointCounts)
{
    GcpSet set;
    // Usage 0 is a control point and 1 a check point; 2 is counted as neither.
    const int usages[] = {0, 0, 1, 2};
    const int marks[] = {3, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        GcpPoint p;
        p.id = QString::number(i);
        p.usage = usages[i];
        for (int m = 0; m < marks[i]; ++m)
            p.observations.append(GcpObservation{QStringLiteral("/p/%1.jpg").arg(m), 1, 2});
        set.points.append(p);
    }
    const GcpCounts c = countControlPoints(set);
    EXPECT_EQ(c.controlPoints, 2);
    EXPECT_EQ(c.checkPoints, 1);
    // Marks count whatever the usage of their point: 3 + 1 + 0 + 2 = 6.
    EXPECT_EQ(c.observations, 6);
    // Of the two control points the one with three marks is usable and the one with a single mark
    // is not, as one ray cannot fix a point in space. The last point has two marks, but its usage
    // keeps it out.
    EXPECT_EQ(c.usableControlPoints, 1);
    const InfoRows rows = gcpInfoRows(set);
    EXPECT_EQ(labels(rows), (QStringList{"控制点", "检查点", "观测像点"}));
    EXPECT_EQ(value(rows, "观测像点"), "6");
}

TEST(SelectionInfo, ResultRowsSayWhatIsMissing)
{
    QTemporaryDir dir;
    ProjectRecord record;
    ASSERT_TRUE(record.initNew(dir.filePath("p"), "p", "at_ortho_mesh"));
    // The project was only just created, so there is no model yet: the rows are still listed and
    // say so.
    const InfoRows model = resultInfoRows("model", record);
    EXPECT_EQ(labels(model), (QStringList{"3D Tiles", "OBJ"}));
    EXPECT_EQ(value(model, "OBJ"), "未生成");
    // This kind answers with a status row saying that engine support is still to come.
    EXPECT_EQ(value(resultInfoRows("gaussian", record), "状态"), "引擎即将支持");
    // An unknown key gives no rows at all, not a placeholder.
    EXPECT_TRUE(resultInfoRows("bogus", record).isEmpty());
    EXPECT_EQ(selectionInfoTitle("result"), "成果信息");
}
