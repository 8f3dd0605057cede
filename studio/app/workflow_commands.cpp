/*
 * Carries out the rail's buttons on the project of the current tab, mostly through modal dialogs.
 * Commands that need a project pass `mayRun` first and then use the current session without a null
 * test, so the availability rule must refuse them when none is open. A modal dialog runs the event
 * loop, in which the session may be deleted; code that uses the session after such a dialog holds
 * it in a QPointer and tests that first. Results leave as signals, and runs are requested from the
 * session manager.
 */
#include "app/workflow_commands.h"

#include "app/analysis_panel.h"
#include "app/app_style.h"
#include "app/camera_params_dialog.h"
#include "app/export_dialog.h"
#include "app/icon_rail.h"
#include "app/import_dialog.h"
#include "app/new_project_dialog.h"
#include "app/project_tabs.h"
#include "app/settings_dialog.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/run_control.h"
#include "core/session_manager.h"
#include "feedback/feedback_dialog.h"
#include "gcp/gcp_editor_dialog.h"
#include "scene/exif_metadata.h"
#include "scene/gcp_set.h"
#include "ui/user_prompts.h"
#include "workflow/image_folder_walk.h"
#include "workflow/selection_info.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace {

QIcon dialogIcon(const char* name)
{
    return makeLineIcon(QLatin1String(name), QColor(0xd6, 0xd8, 0xde));
}

} // namespace

// `tabs` is kept by reference and has to outlive this object. Opening a project goes straight from
// the rail to the tabs and passes through no method here.
WorkflowCommands::WorkflowCommands(QWidget* window, IconRail* rail, ProjectTabs& tabs, SessionManager* sessions)
    : QObject(window), window(window), rail(rail), tabs(tabs), sessionManager(sessions)
{
    connect(rail, &IconRail::newProjectClicked, this, &WorkflowCommands::newProject);
    connect(rail, &IconRail::openProjectClicked, &tabs, &ProjectTabs::openProjectDialog);
    connect(rail, &IconRail::importClicked, this, &WorkflowCommands::importData);
    connect(rail, &IconRail::exportClicked, this, &WorkflowCommands::exportData);
    connect(rail, &IconRail::settingsClicked, this, &WorkflowCommands::openSettings);
    connect(rail, &IconRail::analysisClicked, this, &WorkflowCommands::openAnalysisTools);
    connect(rail, &IconRail::contactClicked, this, &WorkflowCommands::openContactDialog);
    connect(rail, &IconRail::runToggled, this, &WorkflowCommands::toggleRun);
}

// Worked out afresh from the current tab at each call. The rail's display and the test in `mayRun`
// both come through here, so they follow the same rule.
CommandAvailability WorkflowCommands::availability(Command command) const
{
    return commandAvailability(command, commandStateOf(tabs.currentSession(), tabs.currentViewport() != nullptr));
}

void WorkflowCommands::showAvailability()
{
    rail->updateRunButton(tabs.currentSession());
    // A command missing from this list would keep whatever look the rail last gave it.
    for (Command c : {Command::NewProject, Command::OpenProject, Command::Import, Command::Export, Command::Settings,
                      Command::Analysis, Command::Contact, Command::Run})
        rail->showAvailability(c, availability(c));
}

// Asks again at the moment of the click, since the state may have changed after the rail was last
// updated. A refusal becomes a status message and the caller just returns.
bool WorkflowCommands::mayRun(Command command)
{
    const CommandAvailability a = availability(command);
    if (!a.allowed)
        emit statusMessage(a.reason);
    return a.allowed;
}

// Needs no open project, so it does not go through `mayRun`. When the dialog is cancelled or the
// folder cannot be created, no tab is opened.
void WorkflowCommands::newProject()
{
    NewProjectDialog dialog(window);
    dialog.setWindowIcon(dialogIcon("new"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    ProjectRecord record;
    if (!record.initNew(dialog.projectDir(), dialog.projectName(), dialog.taskType())) {
        UserPrompts::current().critical(
            window, QStringLiteral("新建工程"),
            QStringLiteral("无法在该位置创建工程目录：\n%1").arg(QDir::toNativeSeparators(dialog.projectDir())));
        return;
    }
    // The photographs are added and saved before the record goes to the tabs, so the tab opens
    // with them already in it.
    if (!dialog.imagesDir().isEmpty()) {
        record.addImages(findImageFiles(dialog.imagesDir()));
        record.save();
    }
    ProjectSession* session = tabs.openRecord(record);
    // From here on the session's own record is used, no longer the local one. The camera step is
    // left out without photographs and while the project runs.
    if (!session->project.images.isEmpty() && !SessionManager::runs(session))
        openCameraParams(window, session->project, session);
}

void WorkflowCommands::importData()
{
    if (!mayRun(Command::Import))
        return;
    ProjectSession* s = tabs.currentSession();
    // The import dialog may stay open for a long time; the guard turns null if the session is
    // deleted meanwhile.
    const QPointer<ProjectSession> guard(s);
    // Declared outside the block because the dialog is destroyed at its end, before the project is
    // saved and the camera dialog can open.
    int added = 0;
    {
        ImportDialog dialog(window, s->project);
        dialog.setWindowIcon(dialogIcon("import"));
        connect(&dialog, &ImportDialog::logMessage, s, &ProjectSession::appendLog);
        // This runs inside the import dialog's event loop, so the control-point editor opens on
        // top of it. The lambda holds the guard rather than the bare pointer, as the session could
        // be gone by then.
        connect(&dialog, &ImportDialog::gcpEditorRequested, this, [this, guard] {
            if (guard)
                openGcpEditor(guard);
        });
        dialog.exec();
        added = dialog.imagesAdded();
    }
    if (!guard)
        return;
    // Saved and announced however the dialog was closed, since its result is not looked at. Only
    // `photosAdded` and the camera step depend on the number of new photographs.
    s->save();
    emit projectChanged(s);
    if (added > 0) {
        emit photosAdded(s);
        // A queued run may have started while the dialog was open; the camera step rewrites the
        // task files, so it waits for a project at rest.
        if (!SessionManager::runs(s))
            openCameraParams(window, s->project, s);
    }
}

// Uses the session no more once the dialog has closed, so there is no guard, and it neither saves
// nor signals a change.
void WorkflowCommands::exportData()
{
    if (!mayRun(Command::Export))
        return;
    ProjectSession* s = tabs.currentSession();
    ExportDialog dialog(window, s->project);
    dialog.setWindowIcon(dialogIcon("export"));
    connect(&dialog, &ExportDialog::logMessage, s, &ProjectSession::appendLog);
    dialog.exec();
}

void WorkflowCommands::openSettings()
{
    if (!mayRun(Command::Settings))
        return;
    ProjectSession* s = tabs.currentSession();
    const QPointer<ProjectSession> guard(s);
    SettingsDialog dialog(window, s->project, s);
    dialog.setWindowIcon(dialogIcon("settings"));
    // The guard is tested after `exec` has returned; a test before it would say nothing about what
    // happened while the dialog was open.
    if (dialog.exec() != QDialog::Accepted || !guard)
        return;
    dialog.apply();
    // Saved only when the file really was written: the user would otherwise believe the new
    // settings kept.
    if (s->project.save()) {
        emit statusMessage(QStringLiteral("设置已保存"));
    } else {
        s->appendLog(QStringLiteral("警告：项目文件保存失败"));
        emit statusMessage(QStringLiteral("警告：设置未能保存（项目文件写入失败）"));
    }
    emit settingsChanged(s);
}

void WorkflowCommands::openAnalysisTools()
{
    if (!mayRun(Command::Analysis))
        return;
    auto* panel = new AnalysisPanel(window);
    panel->setObjectName(QStringLiteral("analysisPanel"));
    panel->setWindowIcon(dialogIcon("analysis"));
    // The panel is not modal and no pointer to it is kept, so it must delete itself on closing.
    // Every call makes a new one.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The number is cast without a range check, so what the panel sends must match the values of
    // `MeasureMode`.
    connect(panel, &AnalysisPanel::measureModeSelected, this,
            [this](int mode) { emit measureModeSelected(MeasureMode(mode)); });
    panel->show();
}

// Works without an open project as well: the dialog then gets an empty log, name and folder.
void WorkflowCommands::openContactDialog()
{
    const ProjectSession* s = tabs.currentSession();
    FeedbackDialog dialog(window, s ? s->log() : QStringList(), s ? s->project.name : QString(),
                          s ? s->project.workingDir() : QString());
    dialog.setWindowIcon(dialogIcon("contact"));
    dialog.exec();
}

// One button with four meanings, chosen from the session's state. Only starting has conditions to
// check; the other three act on the session directly.
void WorkflowCommands::toggleRun()
{
    if (!mayRun(Command::Run))
        return;
    ProjectSession* s = tabs.currentSession();
    // Every action changes the session's state, and the rail follows the state of the current
    // project (showAvailability).
    switch (runButtonAction(s->state())) {
    case RunButtonAction::Unqueue: s->stop(); break;
    case RunButtonAction::Pause: s->pause(); break;
    case RunButtonAction::Resume: s->resumeRun(); break;
    case RunButtonAction::CheckAndRun: {
        const QString title = QStringLiteral("开始重建");
        if (s->project.images.isEmpty()) {
            UserPrompts::current().warning(window, title, QStringLiteral("请先导入影像数据"));
            return;
        }
        // An existing POS file is enough and its content is not read here. Without it one
        // photograph with a valid position will do: if the first such photograph has index 3, the
        // run goes ahead, while a negative result means none was found.
        if (!QFileInfo::exists(s->project.posJsonPath())) {
            const int found = firstPhotoWithGps(s->project.images, [](const QString& path) {
                return readExifLatLon(path).valid;
            });
            if (found < 0) {
                UserPrompts::current().warning(
                    window, title,
                    QStringLiteral("影像中未读取到 GPS 信息，且工程未导入 POS 数据。\n\n"
                                   "请通过「导入 → POS」导入外部 POS 文件后再开始重建。"));
                return;
            }
        }
        // The session manager is asked for the run; the session is not started from here.
        sessionManager->requestRun(s);
        break;
    }
    }
}

// Reached from the import dialog. After a successful save it offers a re-optimisation, provided
// that at least one control point is usable, there is a triangulation result, the project is
// neither queued nor running, and the initial triangulation is present. Failing one of these, the
// points stay saved and no run is requested.
void WorkflowCommands::openGcpEditor(ProjectSession* s)
{
    if (!s)
        return;
    const QPointer<ProjectSession> guard(s);
    // The editor works on the session's own set, so what the user saved is what the next run uses.
    GcpSet& points = s->controlPoints;
    auto dialog = std::make_unique<GcpEditorDialog>(window, &points, s->project.images, s->project.outputEpsg,
                                                    s->project.atResultPath(), s->project.cacheDir());
    dialog->setObjectName(QStringLiteral("gcpEditor"));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!guard)
        return;
    if (!accepted) {
        // The edits are discarded: the points are those of "gcp.json" again.
        points.load(s->project.gcpJsonPath());
        return;
    }

    // The coordinate system is stored in the project before the points are written, so its change
    // stands even if the points file then fails.
    if (dialog->epsg() != s->project.outputEpsg) {
        s->project.outputEpsg = dialog->epsg();
        s->save();
        s->appendLog(QStringLiteral("成果/控制点坐标系改为 EPSG:%1").arg(dialog->epsg()));
    }
    // A file that was not written keeps the old points for the next run: say so, and do not
    // offer a re-optimisation with points the engine would never see.
    if (!points.save(s->project.gcpJsonPath())) {
        s->appendLog(QStringLiteral("警告：控制点文件写入失败：%1").arg(QDir::toNativeSeparators(s->project.gcpJsonPath())));
        emit projectChanged(s);
        return;
    }
    const GcpCounts counts = countControlPoints(points);
    s->appendLog(QStringLiteral("控制点已保存：控制点 %1，检查点 %2，观测像点 %3（下次空三自动参与平差）")
                     .arg(counts.controlPoints)
                     .arg(counts.checkPoints)
                     .arg(counts.observations));
    emit projectChanged(s);

    if (counts.usableControlPoints < 1 || s->project.atResultPath().isEmpty())
        return;
    // The saved points cannot join work already queued or under way, so the user is told they
    // count from the next one.
    if (s->state() == ProjectSession::Queued || SessionManager::runs(s)) {
        s->appendLog(QStringLiteral("任务进行中，控制点将在下次空三优化时生效"));
        return;
    }
    if (!s->hasInitialAt()) {
        s->appendLog(QStringLiteral("未找到初始空三结果（kvat01.bin），无法单独重新优化；如需应用控制点请重新运行空三"));
        return;
    }
    const auto answer = UserPrompts::current().question(
        window, QStringLiteral("重新优化空三"),
        QStringLiteral("该工程已有空三成果。是否现在用 %1 个可用控制点重新优化空三？\n\n"
                       "重新优化只重跑平差（不重做特征提取与匹配），但后续重建成果（深度图、网格、正射）将全部重做。")
            .arg(counts.usableControlPoints),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // The question is one more modal dialog, so the guard is tested again before the session is
    // used.
    if (answer != QMessageBox::Yes || !guard)
        return;
    // Set before the request, so that a run started by that call already finds it.
    s->reoptimizeRequested = true;
    sessionManager->requestRun(s);
}
