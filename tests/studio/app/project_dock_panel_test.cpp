// The project dock: binding to a session, refreshing from it, the result availability found on
// the pool from the product files, and the footer line.
#include "app/info_panel.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "app/summary_panel.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "scene/gcp_set.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

using testing_support::writeFile;

// This is an upper bound in milliseconds. The waits return as soon as the signal arrives, so only
// a failing run takes this long.
constexpr int kWait = 30000;

TEST(DockFooter, LoadPartsAndDisk)
{
    // A reading of -1 leaves its part out of the footer, while 0 is a real reading and is shown.
    // The two memory figures are in megabytes: 6144 / 1024 gives 6.0G.
    struct Case {
        int cpu, mem, gpu;
        double used, total;
        QString disk, text;
    };
    // Video memory depends on the total and not on the GPU reading: the first row shows it with
    // the GPU at -1, and the last row drops it at total 0 although 100 is in use.
    const QList<Case> cases = {
        {12, 40, -1, 6144, 8192, "", "CPU 12% · 内存 40% · 显存 6.0G"},
        {-1, 55, -1, 0, 0, "/: 剩余 2G", "内存 55% · /: 剩余 2G"},
        {3, 4, 99, 512, 4096, "/data: 剩余 120G", "CPU 3% · 内存 4% · GPU 99% · 显存 0.5G · /data: 剩余 120G"},
        {0, 0, 0, 0, 8192, "", "CPU 0% · 内存 0% · GPU 0% · 显存 0.0G"},
        {-1, -1, -1, 100, 0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dockFooterText(c.cpu, c.mem, c.gpu, c.used, c.total, c.disk), c.text) << c.text.toStdString();

    // The 64-bit type matters for the products below, since 250 times this value does not fit in
    // 32 bits.
    const qint64 gib = qint64(1) << 30;
    // Multiplying before dividing keeps the fraction in integer arithmetic: this is 1.6 GiB, which
    // rounds up to 2. Together with the next case, where 0.4 GiB gives 0, it pins rounding to
    // nearest; truncation would give 1 here.
    EXPECT_EQ(diskFreeLabel("/", gib * 16 / 10), "/: 剩余 2G");
    EXPECT_EQ(diskFreeLabel("/", gib * 4 / 10), "/: 剩余 0G");
    EXPECT_EQ(diskFreeLabel("/home", gib * 250), "/home: 剩余 250G");
}

// Each test gets a fresh dock and an empty scratch folder. Members are destroyed in reverse order,
// so the dock goes before the folder it reads. Sessions are locals of the test bodies and die
// before the dock, which therefore has to cope with a bound session vanishing.
class Dock : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    ProjectDockPanel dock;

    std::unique_ptr<ProjectSession> makeSession(const QString& name, const QStringList& images = {})
    {
        ProjectRecord record;
        // The check is non-fatal because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(record.initNew(scratch.path() + "/" + name, name, "at_ortho_mesh"));
        record.images = images;
        return std::make_unique<ProjectSession>(record);
    }
    QTreeWidget* tree() const { return dock.treePanel()->treeWidget(); }
    // Finds a result item by its data and not by its row or label. The base user role holds the
    // kind of item, the next one its key and the one after that the availability flag. Without a
    // bound project the tree is empty and this returns null.
    QTreeWidgetItem* resultItem(const QString& key) const
    {
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree()->topLevelItem(i);
            if (item->data(0, Qt::UserRole) == "result" && item->data(0, Qt::UserRole + 1) == key)
                return item;
        }
        return nullptr;
    }
    // The item is dereferenced without a check, so call this only while a session is bound and
    // with a key the tree has.
    bool available(const QString& key) const { return resultItem(key)->data(0, Qt::UserRole + 2).toBool(); }
};

TEST_F(Dock, UnboundShowsNoProject)
{
    dock.setSession(nullptr);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_EQ(dock.summaryPanel()->bodyLabel()->text(), "<i>未打开工程</i>");
    EXPECT_EQ(dock.infoPanel()->titleLabel()->text(), "信息");
    // No project means no volume to report, so the footer ends after the memory part and the disk
    // text stays empty.
    dock.updateMonitorText(12, 40, -1, 0, 0);
    EXPECT_EQ(dock.footerLabel()->text(), "CPU 12% · 内存 40%");
    EXPECT_TRUE(dock.diskText.isEmpty());
}

TEST_F(Dock, RefreshShowsTheSessionsProject)
{
    auto session = makeSession("p1", {scratch.path() + "/photos/TS_0001.JPG", scratch.path() + "/photos/TS_0002.JPG"});
    GcpSet points;
    points.points.append(GcpPoint{"G1", 1, 2, 3, 0, 0.02, 0.03, {}});
    points.points.append(GcpPoint{"G2", 1, 2, 3, 0, 0.02, 0.03, {}});
    ASSERT_TRUE(points.save(session->project.gcpJsonPath()));
    // The dock counts the session's own set (the one the next run uses), as the session holds it.
    session->controlPoints = points;

    // The row is put there beforehand so that the empty table after binding proves that setSession
    // cleared the old selection's details.
    dock.infoPanel()->setRows("影像", {{"文件", "TS_0001.JPG"}});
    dock.setSession(session.get());
    EXPECT_EQ(dock.infoPanel()->table()->rowCount(), 0);
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), "影像数据（2）");
    EXPECT_EQ(tree()->topLevelItem(6)->text(0), "控制点（2）");
    EXPECT_TRUE(dock.summaryPanel()->bodyLabel()->text().contains("空三 + 二维 + 模型（Mesh）"));

    // The footer's disk part names the volume the project lives on.
    dock.updateMonitorText(-1, 30, -1, 0, 0);
    // The expected volume is looked up at run time because the scratch folder may lie on a
    // different mount on each machine. Free space can change between two readings, so only the
    // start and the end of the text are compared.
    const QStorageInfo volume(session->project.projectDir);
    ASSERT_TRUE(volume.isValid());
    EXPECT_TRUE(dock.diskText.startsWith(volume.rootPath() + ": 剩余 ")) << dock.diskText.toStdString();
    EXPECT_TRUE(dock.diskText.endsWith("G"));
    EXPECT_EQ(dock.footerLabel()->text(), "内存 30% · " + dock.diskText);
}

TEST_F(Dock, ResultItemsFollowTheProductsOnDisk)
{
    auto session = makeSession("p1");
    const QString w = session->project.workingDir();
    struct Case {
        QStringList files;   // added to what the previous case made
        bool at, model, pointcloud, ortho;
    };
    // The files accumulate, so each row keeps the earlier flags and turns on one more: the picture
    // gives ortho, the .bin file gives at, the nested tileset gives model and the last one
    // pointcloud.
    const QList<Case> cases = {
        {{}, false, false, false, false},
        {{"output/images/dom.png"}, false, false, false, true},
        {{"kvat02.bin"}, true, false, false, true},
        {{"Products/deep/a/b/tileset.json"}, true, true, false, true},        // the 3D Tiles fallback search
        {{"output/pointcloud/pnts/tileset.json"}, true, true, true, true},
    };
    dock.setSession(session.get());
    for (const Case& c : cases) {
        for (const QString& f : c.files)
            ASSERT_TRUE(writeFile(w + "/" + f, "x"));
        // QSignalSpy::wait counts only signals that arrive while it is waiting. A new spy per
        // case, made before the refresh, ties the answer to the files just written.
        QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
        dock.refresh();
        ASSERT_TRUE(updated.wait(kWait));
        EXPECT_EQ(available("at"), c.at) << c.files.join(",").toStdString();
        EXPECT_EQ(available("model"), c.model);
        EXPECT_EQ(available("pointcloud"), c.pointcloud);
        EXPECT_EQ(available("ortho"), c.ortho);
        // None of the cases writes a file for this key, so it has to stay off even when the other
        // four are on.
        EXPECT_FALSE(available("gaussian"));
        // The text colour has to move together with the flag: green when available, grey when not.
        EXPECT_EQ(resultItem("ortho")->foreground(0).color(), QColor(c.ortho ? "#37b45d" : "#8b8f99"));
    }

    // A refresh shows the last answer at once, before its own walk ends.
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    dock.refresh();
    EXPECT_TRUE(available("at"));
    EXPECT_TRUE(available("model"));
    ASSERT_TRUE(updated.wait(kWait));
}

TEST_F(Dock, RequestsDuringAWalkEndInOneFreshAnswer)
{
    auto session = makeSession("p1");
    dock.setSession(session.get());
    // The mesh is written after binding, so the walk that setSession started may already have
    // passed this folder. The answer that reaches the tree must still include the model.
    ASSERT_TRUE(writeFile(session->project.workingDir() + "/output/model/obj/mesh.obj", "x"));
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    for (int i = 0; i < 20; ++i)
        dock.refresh();
    // Polling the spy also accepts a signal that came before the wait began, which wait() would
    // miss.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updated.isEmpty(); }, kWait));
    EXPECT_TRUE(available("model"));
}

TEST_F(Dock, FollowsOnlyTheBoundSession)
{
    auto first = makeSession("p1", {scratch.path() + "/a/TS_0001.JPG"});
    auto second = makeSession("p2", {scratch.path() + "/b/TS_0001.JPG", scratch.path() + "/b/TS_0002.JPG"});
    // The two projects differ in their number of photographs, one against two, so the count in the
    // tree tells which one is shown.
    dock.setSession(first.get());
    dock.setSession(second.get());
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), "影像数据（2）");

    // The row serves as a probe. A refresh empties this table, so the row surviving the first
    // session's signal shows that no refresh happened, and its loss after the second session's
    // signal shows that one did.
    dock.infoPanel()->setRows("影像", {{"文件", "TS_0001.JPG"}});
    emit first->resultsChanged();
    EXPECT_EQ(dock.infoPanel()->table()->rowCount(), 1);
    emit second->resultsChanged();
    EXPECT_EQ(dock.infoPanel()->table()->rowCount(), 0);

    // A walk for the first project that ends after the switch changes nothing.
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    // Only the first project has this product. If its late answer were applied to the second
    // project's tree, the at item would turn on.
    ASSERT_TRUE(writeFile(first->project.workingDir() + "/kvat02.bin", "x"));
    dock.setSession(first.get());
    dock.setSession(second.get());
    ASSERT_TRUE(updated.wait(kWait));
    EXPECT_FALSE(available("at"));
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), "影像数据（2）");

    // A destroyed session leaves the dock unbound.
    second.reset();
    // The dock has to notice the destruction by itself, as nobody calls setSession(nullptr) here.
    // It does not fall back to the first session, which is still alive.
    EXPECT_EQ(dock.boundSession(), nullptr);
    dock.refresh();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    dock.updateMonitorText(1, 2, -1, 0, 0);
    EXPECT_EQ(dock.footerLabel()->text(), "CPU 1% · 内存 2%");
}

// ---- what the result items show before the walk answers ----

// A working folder with more entries than the dock looks through at once.
void fillWorkingFolder(const QString& workingDir)
{
    QDir().mkpath(workingDir + "/.kvcache/tiles");
    // The loop runs to the limit inclusive, which makes one file more than the limit even before
    // the two folders are counted. Empty files are enough because entries are counted, not bytes.
    // A failed assertion leaves only this helper, and the calling test goes on.
    for (int i = 0; i <= kQuickAvailabilityEntries; ++i)
        ASSERT_TRUE(writeFile(workingDir + QStringLiteral("/.kvcache/tiles/t%1.bin").arg(i), {}));
}

TEST(QuickAvailability, CountsEveryEntryBelowUpToTheLimit)
{
    QTemporaryDir scratch;
    // A folder that does not exist has no entries, so it passes even with a limit of zero.
    EXPECT_TRUE(fewEntriesBelow(scratch.path() + "/missing", 0));
    ASSERT_TRUE(writeFile(scratch.path() + "/a/b/c.txt", "x"));   // a, a/b, a/b/c.txt
    ASSERT_TRUE(writeFile(scratch.path() + "/.hidden", "x"));
    // The limit is inclusive: two folders, one file and the hidden file make four, which passes at
    // 4 and fails at 3.
    EXPECT_TRUE(fewEntriesBelow(scratch.path(), 4));
    EXPECT_FALSE(fewEntriesBelow(scratch.path(), 3));
}

TEST_F(Dock, ASmallProjectShowsItsResultsAtOnce)
{
    auto session = makeSession("p1");
    ASSERT_TRUE(writeFile(session->project.workingDir() + "/kvat02.bin", "x"));
    ASSERT_TRUE(writeFile(session->project.workingDir() + "/output/images/dom.png", "x"));
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    QSignalSpy opened(dock.treePanel(), &ProjectTreePanel::resultActivated);
    // Both products are on disk before the session is bound, so the look made while binding can
    // find them.
    dock.setSession(session.get());
    // No event loop has run: the answer is there before the walk's.
    EXPECT_TRUE(available("at"));
    EXPECT_TRUE(available("ortho"));
    EXPECT_FALSE(available("model"));
    EXPECT_EQ(resultItem("at")->foreground(0).color(), QColor("#37b45d"));
    // Calling the slot directly needs no shown window. The item is already marked available, so
    // the result opens within the call and does not wait for the walk.
    dock.treePanel()->onItemClicked(resultItem("at"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.takeFirst().at(0).toString(), "at");
    ASSERT_TRUE(updated.wait(kWait));
    EXPECT_TRUE(available("at"));
}

TEST_F(Dock, SwitchingBackToALargeProjectShowsItsLastAnswerAtOnce)
{
    auto large = makeSession("large");
    auto other = makeSession("other");
    fillWorkingFolder(large->project.workingDir());
    ASSERT_TRUE(writeFile(large->project.workingDir() + "/kvat02.bin", "x"));
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    dock.setSession(large.get());
    ASSERT_TRUE(updated.wait(kWait));
    ASSERT_TRUE(available("at"));
    // The small project gets its own answer at once, which shows that the large project's flag is
    // not carried over.
    dock.setSession(other.get());
    EXPECT_FALSE(available("at"));
    // Letting this walk finish keeps its signal from being taken for the large project's answer in
    // the last wait.
    ASSERT_TRUE(updated.wait(kWait));

    dock.setSession(large.get());
    // The folder has too many entries for the immediate look, so this flag comes from the answer
    // of the earlier walk.
    EXPECT_TRUE(available("at"));
    EXPECT_EQ(resultItem("at")->foreground(0).color(), QColor("#37b45d"));
    ASSERT_TRUE(updated.wait(kWait));
}

TEST_F(Dock, AClickBeforeTheWalkAnswersOpensAResultThatExists)
{
    auto large = makeSession("large");
    fillWorkingFolder(large->project.workingDir());
    ASSERT_TRUE(writeFile(large->project.workingDir() + "/kvat02.bin", "x"));
    QSignalSpy updated(&dock, &ProjectDockPanel::resultAvailabilityUpdated);
    QSignalSpy opened(dock.treePanel(), &ProjectTreePanel::resultActivated);
    dock.setSession(large.get());
    // This is a precondition of the test: with the flag already set, the click would open the
    // result at once and nothing would be left pending.
    ASSERT_FALSE(available("at"));   // nothing known yet about this project
    dock.treePanel()->onItemClicked(resultItem("at"));
    dock.treePanel()->onItemClicked(resultItem("model"));  // the last click counts
    dock.treePanel()->onItemClicked(resultItem("at"));
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(updated.wait(kWait));
    // One pending click is kept, not a queue. The clicks at, model, at lead to a single opening; a
    // queue would have opened at twice.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "at");

    // A product that does not exist opens nothing, also after the walk.
    dock.refresh();
    dock.treePanel()->onItemClicked(resultItem("model"));
    ASSERT_TRUE(updated.wait(kWait));
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
