/*
 * Lets tests look at and operate the main window from the inside. One small class holds a
 * reference to the shell and passes each call on to the object that owns the widget or the
 * operation: the shell itself, its chrome, tabs, results or commands. It keeps no copy of
 * anything, so a test reads the window's state as it is at that moment, and whatever it triggers
 * acts on the real window.
 */
#pragma once
// The main window's parts and rooms as tests reach them: the widgets the frame and the rooms
// own, and the rooms' operations, without making any of them public.

#include "app/app_shell.h"
#include "app/icon_rail.h"
#include "app/project_dock_panel.h"
#include "app/project_tabs.h"
#include "app/project_tree_panel.h"
#include "app/result_presenter.h"
#include "app/start_page.h"
#include "app/window_chrome.h"
#include "app/workflow_commands.h"
#include "core/session_manager.h"
#include "scene/views/viewport_widget.h"

#include <QDockWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>

#include <memory>

// Members that are not public can be reached only because their classes name this one as a friend,
// so renaming it or moving it into a namespace would break that access.
class AppShellTestAccess {
public:
    // Keeps a reference and owns nothing: the shell has to outlive this object.
    explicit AppShellTestAccess(AppShell& shell) : shell(shell) {}
    // Dereferences the pointer at once, so it must already hold a shell, and resetting it later
    // ends the use of this object.
    explicit AppShellTestAccess(const std::unique_ptr<AppShell>& shell) : shell(*shell) {}

    // The frame.
    SessionManager* sessionManager() const { return shell.sessionManager; }
    // The pointers handed out here and below are borrowed; a test must not delete them.
    IconRail* iconRail() const { return shell.iconRail; }
    StageProgressBar* stageBar() const { return shell.stageBar; }
    ProjectDockPanel* dockPanel() const { return shell.dockPanel; }
    QDockWidget* projectDock() const { return shell.projectDock; }
    QPlainTextEdit* runLog() const { return shell.runLog; }
    QLabel* statusLabel() const { return shell.statusLabel; }

    // The chrome.
    QWidget* titleBar() const { return shell.chrome->titleBar(); }
    int hitTest(QPoint p) const { return shell.chrome->hitTest(p); }

    // The tabs.
    QTabBar* tabBar() const { return shell.tabs->tabs; }
    QStackedWidget* projectStack() const { return shell.tabs->projectStack; }
    StartPage* startPage() const { return shell.tabs->startPage; }
    ProjectSession* currentSession() const { return shell.tabs->currentSession(); }
    ViewportWidget* currentViewport() const { return shell.tabs->currentViewport(); }
    ViewportWidget* viewportOf(ProjectSession* s) const { return shell.tabs->viewportOf(s); }
    // const although it changes the window: constness covers the reference held here, not the
    // shell behind it.
    void openProjectDir(const QString& dir) const { shell.tabs->openProjectDir(dir); }
    void closeSessionTab(int index) const { shell.tabs->closeSessionTab(index); }
    void deleteProject(const QString& dir) const { shell.tabs->deleteProject(dir); }
    void onSessionStateChanged(ProjectSession* s) const { shell.tabs->onSessionStateChanged(s); }

    // The results.
    void openResult(ProjectSession* s, ResultKind kind) const { shell.results->openResult(s, kind); }
    bool loadingResult() const { return shell.results->isLoading(); }
    // The shared pointer keeps the result alive for the test even if the cache lets go of it.
    QSharedPointer<scene::AtResult> cachedAtResult(const ProjectRecord& project) const
    {
        return shell.results->cachedAtResult(project);
    }
    void loadOrthoOverlay(ProjectSession* s) const { shell.results->loadOrthoOverlay(s); }
    void showSelectionInfo(const QString& kind, const QString& payload) const
    {
        shell.results->showSelectionInfo(kind, payload);
    }
    // As the project tree reports a click.
    void onResultActivated(const QString& key) const { emit shell.dockPanel->treePanel()->resultActivated(key); }
    // Emits the tree's own signal instead of calling a handler, so the connections are tested as
    // well. Slots connected directly have finished when this returns; queued ones need the event
    // loop.
    void onImageActivated(const QString& path) const { emit shell.dockPanel->treePanel()->imageActivated(path); }
    void onGcpActivated() const { emit shell.dockPanel->treePanel()->gcpActivated(); }

    // The commands.
    void toggleRun() const { shell.commands->toggleRun(); }
    void openAnalysisTools() const { shell.commands->openAnalysisTools(); }

private:
    AppShell& shell;
};
