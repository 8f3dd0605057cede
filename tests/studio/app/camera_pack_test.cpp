// The camera step end to end: the real engine packs the sample flight and the groups come back;
// failing, silent, crashing, missing and unstartable engines end the wait with their message;
// cancelling kills the engine; the project's queued run waits for the step; confirmed values
// reach the project file, and a failed save is reported.
#include "app/camera_pack.h"
#include "app/camera_params_dialog.h"

#include "common/task_files.h"
#include "core/project_record.h"
#include "core/session_manager.h"
#include "studio/app/dialog_test_support.h"
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace engine_client_testing;
using dialog_testing::child;

namespace {

// The progress window and the warnings share this title, so both are compared with one constant.
const QString kTitle = QStringLiteral("相机参数");

// Gives each test its own temporary folder, project, parent widget and prompt recorder. The calls
// under test block until the pack step or the dialog ends, so whatever acts in the meantime has to
// be armed first, through whenPacking or whenModal, and then runs from the event loop inside the
// blocking call.
class CameraPack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set again for each test, because several tests point the engine path at a script or at
        // nothing and that setting lives outside the fixture object.
        setEnginePath(testing_support::enginePath());
        project = makeProject(dir.filePath("project"), QStringLiteral("at"));
        // A fatal failure here keeps the test body from running, so the tests start with at least
        // one photograph.
        ASSERT_FALSE(project.images.isEmpty());
    }

    // A fake engine: a shell script with this body.
    void useFakeEngine(const QByteArray& body) { setEnginePath(writeScript(dir.filePath("fake-engine"), body)); }

    // Once the progress dialog of the pack step is there, calls act with it.
    void whenPacking(const std::function<void(QProgressDialog*)>& act)
    {
        // Parented to the fixture's widget, so the timer goes away with the fixture even if the
        // progress dialog does not turn up.
        auto* timer = new QTimer(&parent);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, act] {
            if (auto* progress = parent.findChild<QProgressDialog*>("cameraPackProgress")) {
                // Stopped before act runs: act may spin the event loop itself, as the cancelling
                // test does, and a live timer would then call it a second time. Deletion is
                // deferred because the timer is still delivering this signal.
                timer->stop();
                timer->deleteLater();
                act(progress);
            }
        });
        timer->start();
    }

    QTemporaryDir dir;
    QWidget parent;
    ProjectRecord project;
    ScriptedPrompts prompts;
};

} // namespace

TEST_F(CameraPack, TheRealEnginePacksTheSampleFlight)
{
    // Returns only when the engine has ended. Problems are reported through a prompt and an empty
    // list, which is why both are checked next.
    const QList<CameraGroupInfo> groups = readCameraGroupsViaPack(&parent, project);
    EXPECT_TRUE(prompts.asked.isEmpty()) << prompts.lastText().toStdString();
    ASSERT_FALSE(groups.isEmpty());
    const CameraGroupInfo& g = groups.first();
    EXPECT_FALSE(g.group.isEmpty());
    EXPECT_GT(g.width, 0);
    EXPECT_GT(g.height, 0);
    EXPECT_GE(g.focalSource, 1);
    EXPECT_LE(g.focalSource, 5);
    // The nine values are fx, fy, cx, cy, k1, k2, k3, p1, p2, in the order the parameter dialog
    // uses. The check is fatal because the next lines index into the list.
    ASSERT_EQ(g.parameters.size(), 9);
    EXPECT_GT(g.parameters[0], 0);
    // Both focal lengths start out equal; the dialog relies on the same rule and keeps fx and fy
    // tied together.
    EXPECT_EQ(g.parameters[0], g.parameters[1]);

    // The spec the engine was given stays in the working directory, scrambled.
    const QString taskPath = project.workingDir() + "/task.json";
    // A plain JSON object would begin with a brace. The raw bytes do not, yet readJsonFile still
    // gets the object back, so the file has to be read through that helper.
    EXPECT_NE(testing_support::readFile(taskPath).left(1), "{");
    const QJsonObject spec = readJsonFile(taskPath).object();
    EXPECT_EQ(spec.value("task").toString(), "at");
    // The data folder is derived from where the engine binary lies, so moving the engine without
    // its data folder breaks this path.
    EXPECT_EQ(spec.value("gdal_folder").toString(),
              QFileInfo(testing_support::enginePath()).absolutePath() + "/data");
    EXPECT_EQ(spec.value("images").toArray().size(), project.images.size());
}

TEST_F(CameraPack, ConfirmedValuesBecomeTheProjectsOverridesAndReachTheNextPack)
{
    // Armed before openCameraParams, which blocks in the dialog. The pack step comes first; its
    // progress dialog is of another type, so whenModal passes over it and keeps polling.
    auto acted = dialog_testing::whenModal<CameraParamsDialog>([](CameraParamsDialog* dlg) {
        QDoubleSpinBox* fx = dlg->findChild<QWidget*>("cameraPage0")->findChild<QDoubleSpinBox*>("fx");
        fx->setValue(3200);
        dlg->findChild<QDialogButtonBox*>("dialogButtons")->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(openCameraParams(&parent, project));
    // Shows that the callback really ran, so the result comes from the click on OK.
    ASSERT_TRUE(*acted);
    ASSERT_FALSE(project.cameraOverrides.isEmpty());
    // Only fx was edited, yet both values are 3200, because the dialog copies one focal length to
    // the other.
    EXPECT_EQ(project.cameraOverrides[0].parameters.mid(0, 2), (QList<double>{3200, 3200}));

    // Loading into a fresh record proves that the overrides reached the disk and not just the
    // project in memory.
    ProjectRecord saved;
    ASSERT_TRUE(saved.load(project.projectDir));
    EXPECT_EQ(saved.cameraOverrides, project.cameraOverrides);

    // The engine starts the next pack from the override.
    const QList<CameraGroupInfo> again = readCameraGroupsViaPack(&parent, project);
    ASSERT_FALSE(again.isEmpty());
    // The group name is what ties an override to its camera, so it has to come back unchanged from
    // the second pack.
    EXPECT_EQ(again[0].group, project.cameraOverrides[0].group);
    EXPECT_EQ(again[0].parameters[0], 3200);

    // Cancelling the dialog changes nothing.
    const QList<CameraOverride> before = project.cameraOverrides;
    // The first timer removed itself after its single call, so a new one is armed for the second
    // dialog. This assignment also replaces the old flag with a fresh false one.
    acted = dialog_testing::whenModal<CameraParamsDialog>([](CameraParamsDialog* dlg) { dlg->reject(); });
    EXPECT_FALSE(openCameraParams(&parent, project));
    EXPECT_TRUE(*acted);
    EXPECT_EQ(project.cameraOverrides, before);
}

TEST_F(CameraPack, AFailedProjectSaveIsReported)
{
    // The project file's place is taken by a folder: the save cannot replace it.
    const QString file = project.projectDir + "/tessaly.project.json";
    // The file has to go first, since mkpath cannot create a folder where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    auto acted = dialog_testing::whenModal<CameraParamsDialog>([](CameraParamsDialog* dlg) { dlg->accept(); });
    // The dialog was accepted and the result is still false: the return value covers the save as
    // well as the user's choice.
    EXPECT_FALSE(openCameraParams(&parent, project));
    EXPECT_TRUE(*acted);
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0].kind, "warning");
    EXPECT_EQ(prompts.asked[0].title, kTitle);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("警告：项目文件保存失败"));
    EXPECT_FALSE(project.cameraOverrides.isEmpty()); // kept for the next save
}

TEST_F(CameraPack, FailuresEndTheWaitWithTheirMessage)
{
    // One failure to provoke: a label for the trace, a step that sets the failure up, and the
    // exact warning expected.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString message;
    };
    const QString stageName = QStringLiteral("reconstruction01.json");
    // An exit status keeps only its low 8 bits, so code 11005 is reported as 11005 & 0xFF = 253,
    // while a crash is reported as -2. In the scripts $2 is the path of the task file, so its
    // dirname is the working directory, where the stage file is looked for.
    const Case cases[] = {
        {"pack fails in the library", [] { qputenv("CORVA_PACK_FAIL", "at:11005"); },
         QStringLiteral("影像元数据解析失败（引擎 pack 返回 %1）。\n请检查影像文件是否完整可读。").arg(11005 & 0xFF)},
        {"engine writes nothing", [this] { useFakeEngine("exit 0\n"); },
         QStringLiteral("未找到打包产物 reconstruction01.json。")},
        {"engine writes a stage without cameras",
         [this] { useFakeEngine("echo '{\"camera_meta_data\": []}' > \"$(dirname \"$2\")/reconstruction01.json\"\n"); },
         QStringLiteral("打包产物中没有相机信息。")},
        {"engine writes a stage that is no object",
         [this] { useFakeEngine("echo '[1, 2]' > \"$(dirname \"$2\")/reconstruction01.json\"\n"); },
         QStringLiteral("未找到打包产物 reconstruction01.json。")},
        {"engine crashes", [this] { useFakeEngine("kill -SEGV $$\n"); },
         QStringLiteral("影像元数据解析失败（引擎 pack 返回 -2）。\n请检查影像文件是否完整可读。")},
        {"no engine anywhere", [] { setEnginePath(QString()); },
         QStringLiteral("未找到 vorn-engine，无法解析相机参数。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the real engine, no stage file and no recorded prompts. A stage
        // file left by an earlier case could otherwise be read as the product of an engine that
        // wrote nothing. The reset has to precede prepare(), which may replace the engine path.
        setEnginePath(testing_support::enginePath());
        QFile::remove(project.workingDir() + "/" + stageName);
        prompts.asked.clear();
        c.prepare();
        const QList<CameraGroupInfo> groups = readCameraGroupsViaPack(&parent, project);
        // Cleared straight after the call and before the fatal check below, which could leave the
        // test early. If it stayed set, later engine processes would inherit the forced failure.
        qunsetenv("CORVA_PACK_FAIL");
        EXPECT_TRUE(groups.isEmpty());
        ASSERT_EQ(prompts.asked.size(), 1);
        EXPECT_EQ(prompts.asked[0].kind, "warning");
        EXPECT_EQ(prompts.asked[0].title, kTitle);
        EXPECT_EQ(prompts.asked[0].text, c.message);
        // findChild also finds hidden children, so the progress dialog has to be destroyed, not
        // just closed, by the time the call returns.
        EXPECT_EQ(parent.findChild<QProgressDialog*>(), nullptr);
    }
}

TEST_F(CameraPack, AnEngineThatCannotStartDoesNotHangTheStep)
{
    const QString notProgram = dir.filePath("vorn-engine");
    ASSERT_TRUE(testing_support::writeFile(notProgram, "not a program"));
    setEnginePath(notProgram); // exists, but cannot be executed
    // QProcess reports a failed start through its error signal and sends no finished signal, so a
    // step waiting only for the latter would not return.
    EXPECT_TRUE(readCameraGroupsViaPack(&parent, project).isEmpty());
    ASSERT_EQ(prompts.asked.size(), 1);
    // Only the beginning is compared, because the text after the colon is the reason why the start
    // failed.
    EXPECT_TRUE(prompts.asked[0].text.startsWith(QStringLiteral("影像元数据解析失败（引擎无法启动："))) << prompts.lastText().toStdString();
}

TEST_F(CameraPack, TaskFileThatCannotBeWritten)
{
    // The working directory's place is taken by a file.
    ProjectRecord broken = project;
    // The copy keeps its images and changes only its folder, so the spec file is the first thing
    // that goes wrong. The expected message also shows that task.json lies directly in the project
    // folder.
    broken.projectDir = dir.filePath("plain-file");
    ASSERT_TRUE(testing_support::writeFile(broken.projectDir, "x"));
    EXPECT_TRUE(readCameraGroupsViaPack(&parent, broken).isEmpty());
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("无法写入任务规格文件：%1/task.json").arg(broken.projectDir));
}

TEST_F(CameraPack, CancellingKillsTheEngineAndSaysNothing)
{
    // Sleeps far past the test's time limit unless the cancel button kills it.
    useFakeEngine("echo $$ > \"$(dirname \"$2\")/engine.pid\"\nexec sleep 900\n");
    // The script writes its own process id and then uses exec, so sleep takes over that same id.
    // The number in the file therefore names the very process that has to die.
    const QString pidFile = project.workingDir() + "/engine.pid";
    // Runs inside the wait of openCameraParams below, while the engine sleeps.
    whenPacking([pidFile](QProgressDialog* progress) {
        EXPECT_EQ(progress->labelText(), QStringLiteral("正在解析影像元数据（EXIF / 相机分组）…"));
        EXPECT_EQ(progress->windowTitle(), kTitle);
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        // A wait past its minimum duration shows the busy indicator.
        EXPECT_TRUE(QTest::qWaitFor([progress] { return progress->isVisible(); }, 30000));
        // A maximum of 0, together with the minimum of 0, makes Qt show a busy bar instead of a
        // percentage.
        EXPECT_EQ(progress->maximum(), 0);
        // Wait until the engine is really there before cancelling.
        QTest::qWaitFor([pidFile] { return QFile::exists(pidFile); }, 30000);
        // Found by type, since the cancel button is the push button a QProgressDialog carries.
        QPushButton* cancel = progress->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        cancel->click();
    });
    const QList<CameraOverride> before = project.cameraOverrides;
    EXPECT_FALSE(openCameraParams(&parent, project));
    EXPECT_TRUE(prompts.asked.isEmpty()) << prompts.lastText().toStdString();
    EXPECT_EQ(project.cameraOverrides, before);
    const qint64 pid = QString::fromUtf8(testing_support::readFile(pidFile)).trimmed().toLongLong();
    // toLongLong gives 0 for empty or unreadable text, so this catches a missing pid before the
    // process is looked up.
    ASSERT_GT(pid, 0);
    // Polled because a kill takes effect a little later. State Z is a process that has ended but
    // has not been collected by its parent, which counts as dead here.
    EXPECT_TRUE(waitUntil([pid] { const QString s = processState(pid); return s.isEmpty() || s == "Z"; }, 30000));
}

TEST_F(CameraPack, AProjectWithoutPhotographsNeverStartsTheEngine)
{
    const QString log = dir.filePath("calls.log");
    // The recording engine leaves its log at this path when it runs, so the missing file at the
    // end shows that it was not started.
    setEnginePath(writeRecordingEngine(dir.path(), log));
    project.images.clear();
    EXPECT_FALSE(openCameraParams(&parent, project));
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0].kind, "information");
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("工程还没有影像，请先导入影像。"));
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(CameraPack, TheProjectsRunWaitsUntilThePackIsDone)
{
    SessionManager manager;
    ProjectSession* session = manager.createSession(project);
    ProjectSession* other = manager.createSession(makeProject(dir.filePath("other"), QStringLiteral("at")));
    // A slow engine that packs nothing: the step ends with its message.
    useFakeEngine("sleep 1\nexit 0\n");
    // Starts as Idle, so the check for Queued fails if the callback did not run.
    ProjectSession::State whilePacking = ProjectSession::Idle;
    whenPacking([&](QProgressDialog*) {
        manager.requestRun(session);
        whilePacking = session->state();
    });
    // Passing the session as third argument makes the step hold that session's runs. The run
    // requested meanwhile is queued instead of started.
    EXPECT_TRUE(readCameraGroupsViaPack(&parent, session->project, session).isEmpty());
    EXPECT_EQ(whilePacking, ProjectSession::Queued);
    // The hold is lifted although the pack failed; otherwise the queued run would be stuck.
    EXPECT_FALSE(session->runsHeld());
    // Released: the queue starts it now (with this engine the run fails soon after).
    EXPECT_NE(session->state(), ProjectSession::Queued);
    // The state is not pinned to Running, because with this engine the run may already have
    // failed.
    EXPECT_NE(session->state(), ProjectSession::Idle);
    EXPECT_TRUE(waitUntil([session] { return session->state() != ProjectSession::Running; }));

    // A hold keeps only its own project back.
    session->holdRuns();
    // This time the hold was placed by hand, without a pack step, so the queue's own behaviour is
    // tested alone.
    manager.requestRun(session);
    EXPECT_EQ(session->state(), ProjectSession::Queued);
    manager.requestRun(other);
    EXPECT_NE(other->state(), ProjectSession::Queued);
    EXPECT_TRUE(waitUntil([other] { return other->state() != ProjectSession::Running; }));
    // Checked again after the other run has ended: a free queue must still not start the held
    // project.
    EXPECT_EQ(session->state(), ProjectSession::Queued);
    session->releaseRuns();
    EXPECT_NE(session->state(), ProjectSession::Queued);
    // Waits for the run to end before the manager and the temporary folder are destroyed.
    EXPECT_TRUE(waitUntil([session] { return session->state() != ProjectSession::Running; }));
}

TEST_F(CameraPack, TheRunAlsoWaitsForTheCameraDialogAndStartsWithItsOverrides)
{
    SessionManager manager;
    ProjectSession* session = manager.createSession(project);
    ProjectSession::State whileConfirming = ProjectSession::Idle;
    // The dialog opens after the pack has finished, so a request made here shows that the hold
    // spans the confirmation too, not just the engine's work.
    auto acted = dialog_testing::whenModal<CameraParamsDialog>([&](CameraParamsDialog* dlg) {
        manager.requestRun(session);
        whileConfirming = session->state();
        dlg->accept();
    });
    EXPECT_TRUE(openCameraParams(&parent, session->project, session));
    ASSERT_TRUE(*acted);
    EXPECT_EQ(whileConfirming, ProjectSession::Queued);
    // The hold ends with openCameraParams, so the queued run has already left the queue when the
    // call returns.
    EXPECT_NE(session->state(), ProjectSession::Queued);
    EXPECT_TRUE(waitUntil([session] { return session->state() != ProjectSession::Running; }));
    // The run's spec was written after the overrides were stored.
    const QJsonObject spec = readJsonFile(session->project.workingDir() + "/task.json").object();
    EXPECT_EQ(spec.value("camera_overrides").toArray().size(), session->project.cameraOverrides.size());
    // Keeps the size comparison above from passing with zero on both sides.
    EXPECT_FALSE(session->project.cameraOverrides.isEmpty());
}
