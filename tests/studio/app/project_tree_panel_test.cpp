// The project tree: photographs grouped by the cameras of the "at" stage task file or by folder,
// the result and control-point items, the click signals, and finding a picked photograph again.
#include "app/project_tree_panel.h"
#include "core/project_record.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// An empty exifId stands for a camera without a model name. The tree then labels the group by id,
// as in Camera-3.
struct StageCamera {
    int id;
    QString exifId;
};

// The cameraId refers to StageCamera::id. The value 0 means that the image has no camera, and it
// is then grouped by folder.
struct StageImage {
    QString path;
    int cameraId;
};

// A packed "at" stage task file in its plain-JSON form.
QByteArray stageFile(const QList<StageCamera>& cameras, const QList<StageImage>& images)
{
    // Cameras and images go into two separate arrays, joined by the camera_id inside each image's
    // meta_data. The path also serves as the image's id.
    QJsonArray cameraArray;
    for (const StageCamera& c : cameras)
        cameraArray.append(QJsonObject{{"id", c.id}, {"group", QString("g%1").arg(c.id)},
                                       {"meta_data", QJsonObject{{"camera_name", "cam"}, {"exif_id", c.exifId},
                                                                 {"width", 4000}, {"height", 3000}}}});
    QJsonArray imageArray;
    for (const StageImage& i : images)
        imageArray.append(QJsonObject{{"path", i.path}, {"id", i.path}, {"meta_data", QJsonObject{{"camera_id", i.cameraId}}}});
    return QJsonDocument(QJsonObject{{"camera_meta_data", cameraArray}, {"image_meta_data", imageArray}}).toJson();
}

// Only direct children are listed, so the camera groups can be compared without the photographs
// below them.
QStringList texts(QTreeWidgetItem* parent)
{
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i)
        out << parent->child(i)->text(0);
    return out;
}

QStringList topTexts(QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// The tests fill the record, call rebuild() and read the tree back. The panel receives just the
// record and a control-point count, so it has to find the stage file through the record's project
// folder and task type. No stage file exists until a test writes one, which makes grouping by
// folder the starting state.
class TreePanel : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ProjectRecord record;
    ProjectTreePanel panel;

    void SetUp() override
    {
        record.projectDir = dir.path();
        record.taskType = "at";
        panel.resize(300, 600);
    }
    // This only builds a path. The photographs are not created on disk, so grouping and lookup
    // work on the path text alone.
    QString photo(const QString& folder, const QString& name) const { return dir.path() + "/" + folder + "/" + name; }
    // The name has to match the one the panel derives for the "at" task. With another name the
    // panel would find no file and group by folder.
    QString stagePath() const { return dir.path() + "/reconstruction01.json"; }
    QTreeWidget* tree() const { return panel.treeWidget(); }
    QTreeWidgetItem* imagesRoot() const { return tree()->topLevelItem(0); }
};

TEST_F(TreePanel, NoProjectGivesAnEmptyTree)
{
    // A null record stands for no open project: even the fixed result items are absent, and a
    // lookup fails quietly.
    panel.rebuild(nullptr, 0);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(panel.selectImageByPath("/any/TS_0001.JPG"));
}

TEST_F(TreePanel, WithoutACameraIndexPhotographsGroupByFolderInOrderOfAppearance)
{
    // The number is padded to four digits, so 1 becomes TS_0001.JPG.
    for (int i = 1; i <= 120; ++i)
        record.images << photo("FLIGHT_0001", QString("TS_%1.JPG").arg(i, 4, 10, QChar('0')));
    // Inserting at index 3 puts a photograph of another folder in the middle of the first folder's
    // run. TS_0004.JPG moves to index 4 of the record but stays child 3 of its group, which is why
    // the check below compares child(3) with images[4].
    record.images.insert(3, photo("FLIGHT_0002", "TS_0500.JPG"));
    panel.rebuild(&record, 0);

    EXPECT_EQ(topTexts(tree()), (QStringList{"影像数据（121）", "空三结果", "网格模型", "点云", "3D 高斯", "二维地图", "控制点（0）"}));
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机组 · FLIGHT_0001（120）", "相机组 · FLIGHT_0002（1）"}));
    QTreeWidgetItem* group = imagesRoot()->child(0);
    EXPECT_EQ(group->data(0, Qt::UserRole).toString(), "camera");
    // For a folder group the payload is the bare folder name, without the prefix and count of the
    // label.
    EXPECT_EQ(group->data(0, Qt::UserRole + 1).toString(), "FLIGHT_0001");
    EXPECT_EQ(group->child(3)->text(0), "TS_0004.JPG");
    EXPECT_EQ(group->child(3)->data(0, Qt::UserRole).toString(), "image");
    EXPECT_EQ(group->child(3)->data(0, Qt::UserRole + 1).toString(), record.images[4]);
    EXPECT_TRUE(imagesRoot()->isExpanded());
    EXPECT_FALSE(group->isExpanded());
    // Results start grey and unavailable; an empty control-point item is grey.
    for (int i = 1; i <= 5; ++i) {
        // Rows 1 to 5 are the results, between the photographs at row 0 and the control points at
        // row 6.
        EXPECT_EQ(tree()->topLevelItem(i)->foreground(0).color(), QColor("#8b8f99"));
        EXPECT_FALSE(tree()->topLevelItem(i)->data(0, Qt::UserRole + 2).toBool());
    }
    EXPECT_EQ(tree()->topLevelItem(6)->foreground(0).color(), QColor("#8b8f99"));
}

TEST_F(TreePanel, CamerasOfTheStageFileNameTheirGroups)
{
    // Two cameras of model X (first images in folders A and B), one without a model, and an image
    // the index gives camera 0: that one and an image unknown to the index group by folder.
    const QString a1 = photo("A", "TS_0001.JPG"), a2 = photo("A", "TS_0002.JPG");
    const QString b1 = photo("B", "TS_0003.JPG"), c1 = photo("C", "TS_0004.JPG");
    const QString zero = photo("D", "TS_0005.JPG"), unknown = photo("E", "TS_0006.JPG");
    ASSERT_TRUE(testing_support::writeFile(stagePath(), stageFile({{1, "X"}, {2, "X"}, {3, ""}},
        {{a1, 1}, {a2, 1}, {b1, 2}, {c1, 3}, {zero, 0}})));
    // The order is mixed on purpose: groups appear in the order of their first photograph, so
    // folder D comes first and a2 joins the group that a1 opened, although b1 stands between them.
    record.images = {zero, a1, b1, a2, c1, unknown};
    panel.rebuild(&record, 2);

    // Cameras 1 and 2 share the model X, so the folder of each camera's first image is added to
    // tell them apart.
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机组 · D（1）", "相机 · X · A（2）", "相机 · X · B（1）",
                                                "相机 · Camera-3（1）", "相机组 · E（1）"}));
    // The payload of a camera group is the camera's id and not its label, so it stays unique when
    // two cameras share a model.
    EXPECT_EQ(imagesRoot()->child(1)->data(0, Qt::UserRole + 1).toString(), "1");
    EXPECT_EQ(imagesRoot()->child(3)->data(0, Qt::UserRole + 1).toString(), "3");
    EXPECT_EQ(texts(imagesRoot()->child(1)), (QStringList{"TS_0001.JPG", "TS_0002.JPG"}));
    QTreeWidgetItem* gcp = tree()->topLevelItem(6);
    EXPECT_EQ(gcp->text(0), "控制点（2）");
    EXPECT_EQ(gcp->foreground(0).color(), QColor("#37b45d"));
}

TEST_F(TreePanel, AModelOfOneCameraIsNotToldApartByFolder)
{
    const QString a1 = photo("A", "TS_0001.JPG"), b1 = photo("B", "TS_0002.JPG");
    // The images lie in different folders, but each model belongs to one camera, so the label
    // needs no folder.
    ASSERT_TRUE(testing_support::writeFile(stagePath(), stageFile({{1, "TS-20"}, {2, "TS-30"}}, {{a1, 1}, {b1, 2}})));
    record.images = {a1, b1};
    panel.rebuild(&record, 0);
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机 · TS-20（1）", "相机 · TS-30（1）"}));
}

TEST_F(TreePanel, StageFileIsReadAgainOnlyWhenItChanges)
{
    const QString a1 = photo("A", "TS_0001.JPG");
    ASSERT_TRUE(testing_support::writeFile(stagePath(), stageFile({{1, "TS-20"}}, {{a1, 1}})));
    record.images = {a1};
    panel.rebuild(&record, 0);
    panel.rebuild(&record, 0);
    panel.rebuild(&record, 0);
    // Three rebuilds with an unchanged file cost a single read; the later two use the cached
    // index.
    EXPECT_EQ(panel.stageIndexCache().reads(), 1);

    // A new pack writes the file again; its time moves on.
    ASSERT_TRUE(testing_support::writeFile(stagePath(), stageFile({{1, "TS-30"}}, {{a1, 1}})));
    // TS-30 is as long as TS-20, so the file size does not change, and two quick writes may get
    // the same time stamp. Moving the time five seconds ahead makes the change visible for
    // certain. Qt needs the file open to set its time, and ReadWrite opens it without emptying it.
    QFile file(stagePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    panel.rebuild(&record, 0);
    EXPECT_EQ(panel.stageIndexCache().reads(), 2);
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机 · TS-30（1）"}));

    // A removed file means folder groups again.
    ASSERT_TRUE(QFile::remove(stagePath()));
    // The cached index must not outlive its file, otherwise the TS-30 group would still be shown.
    panel.rebuild(&record, 0);
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机组 · A（1）"}));
}

TEST_F(TreePanel, AnUnreadableStageFileGroupsByFolder)
{
    // The JSON breaks off in the middle of an object, so it cannot be parsed. The rebuild then
    // gives the same groups as with no stage file at all.
    ASSERT_TRUE(testing_support::writeFile(stagePath(), "{\"camera_meta_data\": [ {\"id\": 1,"));
    record.images = {photo("A", "TS_0001.JPG")};
    panel.rebuild(&record, 0);
    EXPECT_EQ(texts(imagesRoot()), (QStringList{"相机组 · A（1）"}));
}

TEST_F(TreePanel, ClicksSignalWhatWasSelected)
{
    record.images = {photo("A", "TS_0001.JPG")};
    panel.rebuild(&record, 0);
    panel.setResultAvailable("ortho", true);
    // An unknown key is ignored; the click counts below show that no other result became
    // available.
    panel.setResultAvailable("no-such-key", true);
    panel.show();
    // The clicks use real item positions, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Items below a collapsed group have no rectangle to click, so the group is opened before the
    // photograph is used.
    imagesRoot()->child(0)->setExpanded(true);

    QSignalSpy info(&panel, &ProjectTreePanel::selectionInfoRequested);
    QSignalSpy images(&panel, &ProjectTreePanel::imageActivated);
    QSignalSpy results(&panel, &ProjectTreePanel::resultActivated);
    QSignalSpy gcps(&panel, &ProjectTreePanel::gcpActivated);
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the tree widget. Scrolling first brings the item into the visible area.
    auto click = [&](QTreeWidgetItem* item) {
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
    };

    // The three counts are running totals, because the spies are not cleared between cases. The
    // order of the rows therefore matters.
    struct Case {
        QTreeWidgetItem* item;
        QString kind, payload;
        int images, results, gcps;
    };
    const QList<Case> cases = {
        {imagesRoot(), "group", "", 0, 0, 0},
        {imagesRoot()->child(0), "camera", "A", 0, 0, 0},
        {imagesRoot()->child(0)->child(0), "image", record.images[0], 1, 0, 0},
        {tree()->topLevelItem(1), "result", "at", 1, 0, 0},       // not available: info only
        {tree()->topLevelItem(5), "result", "ortho", 1, 1, 0},    // available
        {tree()->topLevelItem(6), "gcp", "", 1, 1, 1},            // empty, still opens the editor
    };
    for (const Case& c : cases) {
        const qsizetype before = info.size();
        click(c.item);
        // Each click gives exactly one info signal, whatever the item; the activation signals come
        // in addition to it.
        ASSERT_EQ(info.size(), before + 1) << c.kind.toStdString();
        EXPECT_EQ(info.last().at(0).toString(), c.kind);
        EXPECT_EQ(info.last().at(1).toString(), c.payload);
        EXPECT_EQ(images.size(), c.images) << c.kind.toStdString();
        EXPECT_EQ(results.size(), c.results) << c.kind.toStdString();
        EXPECT_EQ(gcps.size(), c.gcps) << c.kind.toStdString();
    }
    EXPECT_EQ(images.last().at(0).toString(), record.images[0]);
    EXPECT_EQ(results.last().at(0).toString(), "ortho");
    EXPECT_EQ(tree()->topLevelItem(5)->foreground(0).color(), QColor("#37b45d"));
}

TEST_F(TreePanel, SelectImageByPathMatchesThePathKeyElseTheFileName)
{
    const QString first = photo("FLIGHT_A", "TS_0007.JPG");
    const QString second = photo("FLIGHT_B", "TS_0007.JPG");
    record.images = {photo("FLIGHT_A", "TS_0001.JPG"), first, second};
    panel.rebuild(&record, 0);
    QSignalSpy info(&panel, &ProjectTreePanel::selectionInfoRequested);
    QSignalSpy images(&panel, &ProjectTreePanel::imageActivated);

    // Only case and separators differ: the very photograph, here the second of that name.
    QString variant = second;
    // The variant mixes both separators and adds a "." step and a doubled separator; upper case is
    // applied in the next line. Only a normalised path comparison can still match it.
    variant.replace("/", "\\").replace("FLIGHT_B", "flight_b/./");
    ASSERT_TRUE(panel.selectImageByPath(variant.toUpper()));
    // A match by file name alone would have stopped at the photograph in FLIGHT_A, which comes
    // earlier in the tree.
    EXPECT_EQ(tree()->currentItem()->data(0, Qt::UserRole + 1).toString(), second);
    EXPECT_TRUE(tree()->currentItem()->parent()->isExpanded());
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info.last().at(0).toString(), "image");
    EXPECT_EQ(info.last().at(1).toString(), second);

    // Another folder, same name in another case: the first photograph of that name.
    ASSERT_TRUE(panel.selectImageByPath("/elsewhere/ts_0007.jpg"));
    EXPECT_EQ(tree()->currentItem()->data(0, Qt::UserRole + 1).toString(), first);

    EXPECT_FALSE(panel.selectImageByPath("/elsewhere/TS_9999.JPG"));
    // The count is still two, one for each successful lookup: a failed one sends no signal.
    // Selecting by path also does not send imageActivated, unlike a click.
    EXPECT_EQ(info.size(), 2);
    EXPECT_TRUE(images.isEmpty());

    // The lookup follows a rebuild.
    record.images = {photo("C", "TS_0042.JPG")};
    panel.rebuild(&record, 0);
    // The old path must fail on both routes, as neither its key nor its file name is left after
    // the rebuild.
    EXPECT_FALSE(panel.selectImageByPath(first));
    EXPECT_TRUE(panel.selectImageByPath(photo("C", "TS_0042.JPG")));
}

} // namespace
