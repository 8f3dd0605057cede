#pragma once
// The studio's only main window, frameless. It owns the frame — the session manager, the icon
// rail, the project stack's place, the stage bar, the run log, the project dock and the status
// text — and wires the rooms that do the work: the project tabs (`ProjectTabs`), the result views
// (`ResultPresenter`), the workflow commands (`WorkflowCommands`) and the window chrome
// (`WindowChrome`). Rooms speak to each other only through the signals connected here.

#include <QMainWindow>
#include <QString>

class IconRail;
class ProjectDockPanel;
class ProjectSession;
class ProjectTabs;
class QDockWidget;
class QLabel;
class QPlainTextEdit;
class ResultPresenter;
class SessionManager;
class StageProgressBar;
class WindowChrome;
class WorkflowCommands;

class AppShell : public QMainWindow {
    Q_OBJECT
public:
    explicit AppShell(QWidget* parent = nullptr);
    ~AppShell() override;

    // The product name in window titles.
    static QString appDisplayName();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class AppShellTestAccess;

    static constexpr int kInitialWidth = 1560;
    static constexpr int kInitialHeight = 940;
    static constexpr int kRunLogHeight = 140;
    static constexpr int kRunLogBlocks = 5000;
    static constexpr int kDockMinWidth = 300;
    static constexpr int kDockInitialWidth = 340;

    // The frame's parts that show the current tab's project.
    void showCurrentSession(ProjectSession* session);
    void onSessionLogAppended(ProjectSession* session, const QString& line);
    void refreshDockIfCurrent(ProjectSession* session);
    void showStatus(const QString& text);

    SessionManager* sessionManager = nullptr;
    ProjectTabs* tabs = nullptr;
    ResultPresenter* results = nullptr;
    WorkflowCommands* commands = nullptr;
    WindowChrome* chrome = nullptr;

    IconRail* iconRail = nullptr;
    StageProgressBar* stageBar = nullptr;
    ProjectDockPanel* dockPanel = nullptr;
    QDockWidget* projectDock = nullptr;
    QPlainTextEdit* runLog = nullptr;
    QLabel* statusLabel = nullptr;
};
