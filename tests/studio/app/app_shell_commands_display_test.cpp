// The run button and the workflow commands of the main window as a user reaches them from the
// rail: start, pause, resume and unqueue with the real engine and the stand-in, the checks
// before a start, the refusals while a project runs, the settings and control-point saves (and
// what a failed save says), and the analysis panel's tool reaching the 2D view.
#include "studio/app/dialog_test_support.h"
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"

#include "app/analysis_panel.h"
#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/icon_rail.h"
#include "app/info_panel.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "app/settings_dialog.h"
#include "core/algorithm_client.h"
#include "core/session_manager.h"
#include "gcp/gcp_editor_dialog.h"
#include "scene/gcp_set.h"
#include "scene/views/image_2d_view.h"
#include "scene/views/viewport_widget.h"
#include "workflow/recent_projects_db.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <optional>

using namespace engine_client_testing;
using dialog_testing::whenModal;

namespace {

// Drives a real AppShell through its rail buttons and a few slots, and reads the outcome from
// session states, the status text, recorded prompts and the project's log. The fixture prepares
// the engine path, map hosts and recent-projects table before it builds the window, and open()
// then adds a project on disk as a new tab. Modal dialogs block the click that opens them, so
// their handlers are armed beforehand. Engine states that change in another process are polled
// with a time limit.
void pointMapTilesAtLoopback()
{
    QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    for (const char* key : {"map/gaodeImageryHost", "map/gaodeRoadHost", "map/osmHost"})
        settings.setValue(QLatin1String(key), QStringLiteral("http://127.0.0.1:9"));
    // Writes the hosts out now instead of leaving it to a later event loop pass or the destructor.
    settings.sync();
}

// Each test gets its own window and its own scratch directory. scratch is declared before shell,
// so the project files outlive the window that has them open.
class AppShellCommandsTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    std::unique_ptr<AppShell> shell;
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }

    // The engine path, the map hosts and the emptied projects table come before the AppShell, so
    // whatever its construction reads already has the test's values. The exposure wait comes last
    // because the tests send mouse clicks to visible widgets.
    void SetUp() override
    {
        setEnginePath(testing_support::enginePath());
        pointMapTilesAtLoopback();
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
        shell = std::make_unique<AppShell>();
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
    }
    // Destroys the window here, while the scratch directory still exists.
    void TearDown() override { shell.reset(); }

    // Creates the project under scratch, opens it through the window and looks its session up by
    // path. Tab 0 is the start page, so the first project opened sits at index 1 and the second at
    // index 2. The pointer isn't the caller's to delete, and tests assert it before use.
    ProjectSession* open(const QString& name, const QString& taskType = QStringLiteral("at"))
    {
        const QString dir = scratch.path() + QLatin1Char('/') + name;
        makeProject(dir, taskType);
        parts().openProjectDir(dir);
        return parts().sessionManager()->findByPath(dir);
    }
    // Looks a rail button up by object name. The result is null for an unknown name, and callers
    // use it unchecked.
    QToolButton* rail(const char* name) const
    {
        return parts().iconRail()->findChild<QToolButton*>(QLatin1String(name));
    }
    // Sends a real click instead of calling the slot, so a disabled button stays without effect,
    // as it does for a user.
    void clickRun() { QTest::mouseClick(rail("runButton"), Qt::LeftButton); }
    QString status() const { return parts().statusLabel()->text(); }
    // Allows two minutes, because the state depends on a separate engine process. The result has
    // to be asserted by the caller.
    static bool waitForState(ProjectSession* s, ProjectSession::State state)
    {
        return waitUntil([s, state] { return s->state() == state; }, 120000);
    }
};

// Takes one project through start, pause and resume, then queues and unqueues a second while the
// first is still running. The refusals at the end also depend on that first run being active.
TEST_F(AppShellCommandsTest, RunButtonStartsPausesResumesAndUnqueues)
{
    // Set before the first click on the run button, since a child process takes its environment at
    // launch.
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    ScriptedPrompts prompts;
    ProjectSession* first = open(QStringLiteral("first"));
    ProjectSession* second = open(QStringLiteral("second"));
    ASSERT_TRUE(first && second);
    QToolButton* run = rail("runButton");

    // Opening the second project came last, so the first one's tab is selected explicitly; the run
    // button acts on the current tab.
    parts().tabBar()->setCurrentIndex(1);
    clickRun();
    ASSERT_TRUE(waitForState(first, ProjectSession::Running)) << first->log().join('\n').toStdString();
    // The engine can be suspended once its process is up and into the first stage.
    ASSERT_TRUE(waitUntil([first] {
        // The process pointer is tested before its state is read, as the client may not have a
        // process yet. Progress of stage 0 counts as started from 0 upwards.
        return first->stageProgress()[0] >= 0 && first->client->process() &&
               first->client->process()->state() == QProcess::Running;
    }));
    // The button's texts are compared with each other rather than with fixed wording: pausing must
    // change the text and resuming must bring this one back.
    const QString runningText = run->text();
    clickRun();
    // No wait here: the state has to change within the click itself.
    ASSERT_EQ(first->state(), ProjectSession::Paused);
    EXPECT_NE(run->text(), runningText);
    clickRun();
    ASSERT_EQ(first->state(), ProjectSession::Running);
    EXPECT_EQ(run->text(), runningText);

    // While the first runs, the second waits in the queue; the button takes it out again.
    parts().tabBar()->setCurrentIndex(2);
    // Taken before queueing, so that leaving the queue can be shown to restore the same text.
    const QString idleText = run->text();
    clickRun();
    EXPECT_EQ(second->state(), ProjectSession::Queued);
    // A queued project is marked by a space and an ellipsis after its name in the tab, and the
    // mark goes again when it leaves the queue.
    EXPECT_EQ(parts().tabBar()->tabText(2), QStringLiteral("second …"));
    EXPECT_NE(run->text(), idleText);
    clickRun();
    EXPECT_EQ(second->state(), ProjectSession::Idle);
    EXPECT_EQ(parts().tabBar()->tabText(2), QStringLiteral("second"));
    EXPECT_EQ(run->text(), idleText);
    EXPECT_TRUE(parts().sessionManager()->runQueue.isEmpty());

    // Commands that change a running project are refused with the status text only.
    parts().tabBar()->setCurrentIndex(1);
    {
        // A dialog that opened anyway is closed again (and counted), so the test goes on.
        int dialogsShown = 0;
        // A modal dialog runs its own event loop inside the click that opened it, so code after
        // the click couldn't close it. The timer still fires in that nested loop, rejects the
        // dialog and counts it.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++dialogsShown;
                dialog->reject();
            }
        });
        closer.start(10);
        // The rail says so before any click.
        EXPECT_EQ(rail("railImport")->toolTip(), QStringLiteral("任务运行中，暂不能导入数据"));
        EXPECT_EQ(rail("railSettings")->toolTip(), QStringLiteral("任务运行中，暂不能修改设置"));
        // Export stays free of a refusal text, since it isn't among the commands blocked by a run.
        EXPECT_TRUE(rail("railExport")->toolTip().isEmpty());
        QTest::mouseClick(rail("railImport"), Qt::LeftButton);
        EXPECT_EQ(status(), QStringLiteral("任务运行中，暂不能导入数据"));
        QTest::mouseClick(rail("railSettings"), Qt::LeftButton);
        EXPECT_EQ(status(), QStringLiteral("任务运行中，暂不能修改设置"));
        EXPECT_EQ(dialogsShown, 0);
        // Neither a dialog nor a message prompt may appear; the status text is the whole answer.
        EXPECT_TRUE(prompts.asked.isEmpty());
    }

    // Ends the run before the fixture destroys the window. The wait accepts whichever state
    // follows, as long as it is neither Running nor Paused.
    first->stop();
    EXPECT_TRUE(waitUntil([&] { return first->state() != ProjectSession::Running && first->state() != ProjectSession::Paused; }));
}

// Goes through the checks made before a start, in order: no project, no photographs, photographs
// without a position, and finally a project with a POS store. The warning count adds up across the
// steps, so it must go 1, 2 and then stay at 2.
TEST_F(AppShellCommandsTest, StartChecksPhotographsAndGps)
{
    ScriptedPrompts prompts;
    EXPECT_FALSE(rail("runButton")->isEnabled());
    clickRun();  // no project yet: the button is disabled, the slot says why
    // Calls the slot directly, because the click on the disabled button can't reach it.
    parts().toggleRun();
    EXPECT_EQ(status(), QStringLiteral("请先新建或打开一个工程"));

    // No photographs.
    const QString emptyDir = scratch.path() + QStringLiteral("/empty");
    // Built with initNew instead of open(), whose projects already come with images.
    ProjectRecord empty;
    ASSERT_TRUE(empty.initNew(emptyDir, QStringLiteral("empty"), QStringLiteral("at")));
    parts().openProjectDir(emptyDir);
    ProjectSession* s = parts().currentSession();
    ASSERT_NE(s, nullptr);
    clickRun();
    ASSERT_EQ(prompts.count(QStringLiteral("warning")), 1);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("开始重建"));
    EXPECT_EQ(prompts.lastText(), QStringLiteral("请先导入影像数据"));
    EXPECT_EQ(s->state(), ProjectSession::Idle);

    // Thirty photographs without EXIF GPS and no POS: every one is read, then the warning.
    QStringList photos;
    // The names run from TS_0000.JPG to TS_0029.JPG, with the number padded to four digits.
    for (int i = 0; i < 30; ++i) {
        const QString path = scratch.path() + QStringLiteral("/nogps/TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        // Just the JPEG start marker FF D8 and end marker FF D9. With no segment between them
        // there is no place for EXIF data, so no position can be read.
        testing_support::writeFile(path, QByteArray("\xFF\xD8\xFF\xD9", 4));
        photos << path;
    }
    // Added to the open session's project, so the next click sees them without reopening it.
    s->project.addImages(photos);
    clickRun();
    ASSERT_EQ(prompts.count(QStringLiteral("warning")), 2);
    EXPECT_EQ(prompts.lastText(), QStringLiteral("影像中未读取到 GPS 信息，且工程未导入 POS 数据。\n\n"
                                                 "请通过「导入 → POS」导入外部 POS 文件后再开始重建。"));
    EXPECT_EQ(s->state(), ProjectSession::Idle);
    EXPECT_TRUE(parts().sessionManager()->runQueue.isEmpty());

    // With a POS store the photographs are not probed: the run is asked for.
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    // An empty JSON object is enough: this check doesn't ask for any positions inside the store.
    testing_support::writeFile(s->project.posJsonPath(), "{}");
    clickRun();
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 2);
    // Any state other than Idle shows that the start was accepted, so the test needn't wait for
    // the engine to come up.
    EXPECT_NE(s->state(), ProjectSession::Idle);
    s->stop();
    EXPECT_TRUE(waitUntil([&] { return s->state() != ProjectSession::Running && s->state() != ProjectSession::Paused; }));
}

// Accepts the settings dialog twice, first with a working disk and then with the file size
// limited, and compares what the window says.
TEST_F(AppShellCommandsTest, SettingsSayTheyWereSavedOnlyWhenTheFileWasWritten)
{
    ScriptedPrompts prompts;
    ProjectSession* s = open(QStringLiteral("settings"));
    ASSERT_NE(s, nullptr);
    // Armed before the click, because the click doesn't return until the dialog is closed. The
    // flag behind the returned pointer tells whether the handler ran; without that check a dialog
    // that never opened could go unnoticed.
    auto accepted = whenModal<SettingsDialog>([](SettingsDialog* d) { d->accept(); });
    QTest::mouseClick(rail("railSettings"), Qt::LeftButton);
    ASSERT_TRUE(*accepted);
    EXPECT_EQ(status(), QStringLiteral("设置已保存"));

    // Removes the success text of the first save, so that the status read below comes from the
    // second one.
    parts().statusLabel()->clear();
    // Held in an optional so the limit can begin inside the dialog's handler, just before accept,
    // and end at reset(). The steps that open the dialog and the assertions after it run without
    // the limit.
    std::optional<dialog_testing::FileSizeLimit> full;
    accepted = whenModal<SettingsDialog>([&](SettingsDialog* d) {
        full.emplace(1);
        d->accept();
    });
    QTest::mouseClick(rail("railSettings"), Qt::LeftButton);
    full.reset();
    ASSERT_TRUE(*accepted);
    // The failure must put some other text in the status, not merely leave it blank, and the log
    // must carry the warning.
    EXPECT_NE(status(), QStringLiteral("设置已保存"));
    EXPECT_FALSE(status().isEmpty());
    EXPECT_TRUE(s->log().contains(QStringLiteral("警告：项目文件保存失败"))) << s->log().join('\n').toStdString();
}

// Builds a control or check point with the given number of image marks. Marks cycle through the
// photographs: three marks on two photographs use 0, 1, 0, at (100, 200), (101, 201) and (102,
// 202). The photo list must not be empty when marks is above zero, since its size is the divisor.
GcpPoint point(const QString& id, int usage, const QStringList& photos, int marks)
{
    GcpPoint p;
    p.id = id;
    p.east = 500000;
    p.north = 2500000;
    p.usage = usage;
    for (int i = 0; i < marks; ++i)
        p.observations.append({photos[i % photos.size()], 100.0 + i, 200.0 + i});
    return p;
}

// Saves the same points through the editor twice, once normally and once under a file size limit.
// Two control points with three marks each and one check point with one mark give the 2, 1 and 7
// in the expected log line.
TEST_F(AppShellCommandsTest, ControlPointEditorLogsTheCountsAndReportsAFailedSave)
{
    ScriptedPrompts prompts;
    ProjectSession* s = open(QStringLiteral("gcp"));
    ASSERT_NE(s, nullptr);
    GcpSet points;
    points.points = {point(QStringLiteral("G1"), GcpPoint::Control, s->project.images, 3),
                     point(QStringLiteral("G2"), GcpPoint::Control, s->project.images, 3),
                     point(QStringLiteral("C1"), GcpPoint::Check, s->project.images, 1)};
    ASSERT_TRUE(points.save(s->project.gcpJsonPath()));
    // The bytes to compare with at the end. They predate the first editor save, so the final check
    // also needs that save to reproduce them exactly.
    const QByteArray saved = testing_support::readFile(s->project.gcpJsonPath());
    // The session holds the project's points (it read gcp.json when the project opened).
    s->controlPoints = points;

    auto accepted = whenModal<GcpEditorDialog>([](GcpEditorDialog* d) { d->accept(); });
    parts().onGcpActivated();
    ASSERT_TRUE(*accepted);
    EXPECT_TRUE(s->log().contains(
        QStringLiteral("控制点已保存：控制点 2，检查点 1，观测像点 7（下次空三自动参与平差）")))
        << s->log().join('\n').toStdString();
    // No triangulation yet: nothing to re-optimise, nothing asked.
    EXPECT_EQ(prompts.count(QStringLiteral("question")), 0);

    // A file that cannot be written is reported, never announced as saved.
    const int before = int(s->log().size());
    std::optional<dialog_testing::FileSizeLimit> full;
    accepted = whenModal<GcpEditorDialog>([&](GcpEditorDialog* d) {
        full.emplace(1);
        d->accept();
    });
    parts().onGcpActivated();
    // Lifts the limit before the log and the file are examined.
    full.reset();
    ASSERT_TRUE(*accepted);
    const QStringList added = s->log().mid(before);
    EXPECT_TRUE(std::any_of(added.begin(), added.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("警告：控制点文件写入失败")); }))
        << added.join('\n').toStdString();
    EXPECT_FALSE(std::any_of(added.begin(), added.end(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("控制点已保存")); }));
    // The failed write must leave the earlier file as it was, neither cut short nor emptied.
    EXPECT_EQ(testing_support::readFile(s->project.gcpJsonPath()), saved);
}

// Follows a tool choice from the panel to the current project's 2D view and back to no measuring.
// Without a project the request must give a status text and create no panel.
TEST_F(AppShellCommandsTest, AnalysisToolsDriveTheImageViewAndEscapeEndsMeasuring)
{
    parts().openAnalysisTools();
    EXPECT_EQ(status(), QStringLiteral("请先新建或打开一个工程"));
    EXPECT_EQ(shell->findChild<AnalysisPanel*>(), nullptr);

    ProjectSession* s = open(QStringLiteral("analysis"));
    ASSERT_NE(s, nullptr);
    QTest::mouseClick(rail("railAnalysis"), Qt::LeftButton);
    // A QPointer turns null when the panel is deleted, which is what the last check waits for.
    QPointer<AnalysisPanel> panel = shell->findChild<AnalysisPanel*>();
    ASSERT_FALSE(panel.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.data(), 30000));
    EXPECT_FALSE(panel->isModal());
    ViewportWidget* viewport = parts().currentViewport();
    QPushButton* line = nullptr;
    // Finds the line tool by its visible text; if several buttons carried it, the last would be
    // taken.
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        line = b->text() == QStringLiteral("线量测") ? b : line;
    ASSERT_NE(line, nullptr);
    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_EQ(viewport->imageView()->measureMode(), 2);
    // Choosing a tool also has to bring the image view to the front, not just set its mode.
    EXPECT_TRUE(viewport->imageView()->isVisible());

    panel->activateWindow();
    QTest::keyClick(panel.data(), Qt::Key_Escape);
    EXPECT_EQ(viewport->imageView()->measureMode(), 0);
    EXPECT_TRUE(waitUntil([&] {
        // Deletions posted with deleteLater aren't carried out by ordinary event processing called
        // from the test body, so they are sent explicitly on each poll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return panel.isNull();
    }, 30000));
}

// Opens two projects, shows the first and fires the same signals from both viewports. Those of the
// hidden one must leave the log, tree and status untouched, while those of the shown one must
// arrive.
TEST_F(AppShellCommandsTest, HandlersOfAHiddenTabLeaveTheWindowAlone)
{
    ProjectSession* shown = open(QStringLiteral("shown"));
    ProjectSession* hidden = open(QStringLiteral("hidden"));
    ASSERT_TRUE(shown && hidden);
    parts().tabBar()->setCurrentIndex(1);
    ASSERT_EQ(parts().currentSession(), shown);
    ViewportWidget* hiddenView = parts().viewportOf(hidden);
    ViewportWidget* shownView = parts().viewportOf(shown);
    QTreeWidget* tree = parts().dockPanel()->treePanel()->treeWidget();
    // A photograph of the shown project, so the tree could select it. An empty selection after the
    // hidden view's signal therefore means the signal was ignored, not that the photograph wasn't
    // found.
    const QString photo = shown->project.images.first();

    hidden->appendLog(QStringLiteral("隐藏工程的日志"));
    shown->appendLog(QStringLiteral("当前工程的日志"));
    EXPECT_FALSE(parts().runLog()->toPlainText().contains(QStringLiteral("隐藏工程的日志")));
    EXPECT_TRUE(parts().runLog()->toPlainText().contains(QStringLiteral("当前工程的日志")));

    // Starts from no selection, so that one selected item later can only come from the shown
    // view's signal.
    tree->clearSelection();
    emit hiddenView->photoPicked(photo);
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    emit hiddenView->tilesStatsUpdated(QStringLiteral("瓦片：隐藏"));
    EXPECT_NE(status(), QStringLiteral("瓦片：隐藏"));

    emit shownView->photoPicked(photo);
    ASSERT_EQ(tree->selectedItems().size(), 1);
    EXPECT_EQ(parts().dockPanel()->infoPanel()->titleLabel()->text(), QStringLiteral("影像信息"));

    // A measuring text becomes the status; an empty one leaves it.
    emit shownView->measureUpdated(QStringLiteral("距离：12.3 m"));
    EXPECT_EQ(status(), QStringLiteral("距离：12.3 m"));
    emit shownView->measureUpdated(QString());
    EXPECT_EQ(status(), QStringLiteral("距离：12.3 m"));
}

} // namespace
