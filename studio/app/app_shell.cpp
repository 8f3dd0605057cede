/*
 * Builds the main window and joins its parts by signals. Sessions reach it through ProjectTabs: an
 * opened session gets its log and results connected, and a change of the current one points the
 * progress bar, dock, log and title at it in showCurrentSession. Sessions in the background stay
 * connected, so the log and dock handlers compare the sender with the current session before they
 * touch a widget. Closing asks the tabs first and shuts them down only once they agree.
 */
#include "app/app_shell.h"

#include "app/icon_rail.h"
#include "app/info_panel.h"
#include "app/project_dock_panel.h"
#include "app/project_tabs.h"
#include "app/project_tree_panel.h"
#include "app/result_presenter.h"
#include "app/stage_progress_bar.h"
#include "app/summary_panel.h"
#include "app/window_chrome.h"
#include "app/workflow_commands.h"
#include "core/algorithm_client.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "workflow/session_services.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

// Creates the objects before the layout and the layout before the connections, since each step
// uses pointers made by the one before. The window starts without a session.
AppShell::AppShell(QWidget* parent) : QMainWindow(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    composeWithOpenGLFromTheStart(this);
    setWindowTitle(appDisplayName());
    resize(initialWindowSize(QSize(kInitialWidth, kInitialHeight), screen()->availableGeometry()));

    // First among the children, so the sessions (and their engines) go first when the window does,
    // while everything they report to still exists.
    sessionManager = new SessionManager(this);
    const QString engine = locateEngine();
    // The services get the folder that holds the engine, or an empty string when none was located;
    // the window opens either way and the status text carries the warning.
    sessionManager->setServices(studioSessionServices(engine.isEmpty() ? QString() : QFileInfo(engine).absolutePath()));

    // ---- rooms ----
    tabs = new ProjectTabs(this, sessionManager);
    // The tabs come first because the presenter and the commands keep working with them and the
    // chrome takes their tab bar; the commands also need the icon rail.
    results = new ResultPresenter(*tabs, this);
    iconRail = new IconRail(this);
    commands = new WorkflowCommands(this, iconRail, *tabs, sessionManager);
    chrome = new WindowChrome(this, tabs->tabBar());
    // The title bar takes the place of the menu bar, so it spans the window above both the central
    // area and the docks.
    setMenuWidget(chrome->titleBar());

    // ---- frame ----
    stageBar = new StageProgressBar(this);

    runLog = new QPlainTextEdit(this);
    runLog->setObjectName(QStringLiteral("runLog"));
    runLog->setReadOnly(true);
    // Beyond this many lines the document drops the oldest ones, which bounds memory during long
    // runs.
    runLog->document()->setMaximumBlockCount(kRunLogBlocks);
    runLog->setFixedHeight(kRunLogHeight);
    runLog->hide();

    auto* logToggle = new QToolButton(this);
    logToggle->setObjectName(QStringLiteral("logToggle"));
    logToggle->setText(QStringLiteral("···"));
    logToggle->setAutoRaise(true);
    logToggle->setToolTip(QStringLiteral("显示/隐藏运行日志"));
    // isHidden() tells whether the log itself was hidden, whatever the state of its parents, so
    // each click flips exactly that.
    connect(logToggle, &QToolButton::clicked, this, [this] { runLog->setVisible(runLog->isHidden()); });

    auto* bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(0, 0, 4, 0);
    bottomRow->setSpacing(0);
    bottomRow->addWidget(stageBar, 1);
    bottomRow->addWidget(logToggle, 0);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    // Only the stack stretches: showing the log takes its fixed height from the views and leaves
    // the bottom row alone.
    rightColumn->addWidget(tabs->stack(), 1);
    rightColumn->addLayout(bottomRow);
    rightColumn->addWidget(runLog);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    auto* centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(iconRail, 0);
    centralLayout->addLayout(rightColumn, 1);
    setCentralWidget(central);

    dockPanel = new ProjectDockPanel(this);
    dockPanel->setObjectName(QStringLiteral("dockPanel"));
    // Set here because showCurrentSession skips the dock when its bound session already matches,
    // so the call at the end may not reach it.
    dockPanel->setSession(nullptr);
    projectDock = new QDockWidget(QStringLiteral("工程"), this);
    projectDock->setObjectName(QStringLiteral("projectDock"));
    projectDock->setWidget(dockPanel);
    // The closable feature is left out, so the dock can be moved or floated but has no close
    // button.
    projectDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    projectDock->setMinimumWidth(kDockMinWidth);
    addDockWidget(Qt::RightDockWidgetArea, projectDock);
    resizeDocks({projectDock}, {kDockInitialWidth}, Qt::Horizontal);

    statusLabel = new QLabel(QStringLiteral("就绪"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // By default a label guesses the format, and a name containing something like <b> would be
    // rendered as markup.
    statusLabel->setTextFormat(Qt::PlainText);  // it shows names and paths
    statusBar()->addWidget(statusLabel, 1);
    if (engine.isEmpty())
        statusLabel->setText(QStringLiteral("警告：未找到算法引擎 vorn-engine"));

    // ---- wiring ----
    connect(chrome, &WindowChrome::newProjectRequested, commands, &WorkflowCommands::newProject);
    connect(tabs, &ProjectTabs::newProjectRequested, commands, &WorkflowCommands::newProject);

    connect(tabs, &ProjectTabs::sessionOpened, this, [this](ProjectSession* session, ViewportWidget* viewport) {
        // The signal carries only the line, so the lambda adds the session it came from; the
        // handler needs it to drop lines of sessions not on show.
        connect(session, &ProjectSession::logAppended, this,
                [this, session](const QString& line) { onSessionLogAppended(session, line); });
        results->attach(session, viewport);
    });
    connect(tabs, &ProjectTabs::currentSessionChanged, this, &AppShell::showCurrentSession);
    connect(tabs, &ProjectTabs::currentSessionStateChanged, commands, &WorkflowCommands::showAvailability);

    ProjectTreePanel* tree = dockPanel->treePanel();
    connect(tree, &ProjectTreePanel::imageActivated, results, &ResultPresenter::onImageActivated);
    connect(tree, &ProjectTreePanel::resultActivated, results, &ResultPresenter::onResultActivated);
    connect(tree, &ProjectTreePanel::selectionInfoRequested, results, &ResultPresenter::showSelectionInfo);
    // The session is looked up at the moment of the click, so the editor opens for the project
    // then current, and nothing happens without one.
    connect(tree, &ProjectTreePanel::gcpActivated, commands, [this] {
        if (ProjectSession* s = tabs->currentSession())
            commands->openGcpEditor(s);
    });
    connect(results, &ResultPresenter::selectionInfoReady, dockPanel->infoPanel(), &InfoPanel::setRows);
    connect(results, &ResultPresenter::photoPicked, tree, &ProjectTreePanel::selectImageByPath);
    connect(results, &ResultPresenter::currentResultsChanged, dockPanel, &ProjectDockPanel::refresh);

    connect(commands, &WorkflowCommands::projectChanged, this, &AppShell::refreshDockIfCurrent);
    connect(commands, &WorkflowCommands::settingsChanged, this, [this](ProjectSession* s) {
        if (s == tabs->currentSession())
            dockPanel->summaryPanel()->refresh(&s->project);
    });
    connect(commands, &WorkflowCommands::photosAdded, results, &ResultPresenter::loadMapMarkers);
    connect(commands, &WorkflowCommands::measureModeSelected, results, &ResultPresenter::onMeasureModeSelected);

    // The one status text: whatever room wrote last.
    connect(tabs, &ProjectTabs::statusMessage, this, &AppShell::showStatus);
    connect(results, &ResultPresenter::statusMessage, this, &AppShell::showStatus);
    connect(commands, &WorkflowCommands::statusMessage, this, &AppShell::showStatus);

    // Goes through the same path as a later switch to no session; it uses the bar, commands, dock
    // and log, so it must stay after their creation.
    showCurrentSession(nullptr);
}

AppShell::~AppShell()
{
    // The chrome watches every event of the application: it goes before the window comes apart.
    delete chrome;
    // Anything that reaches this member during the rest of the teardown finds null and not a
    // dangling pointer.
    chrome = nullptr;
}

QString AppShell::appDisplayName()
{
    return QStringLiteral("Tessaly");
}

// A null session means that no project is current: the log is left empty and the title shows the
// application name alone.
void AppShell::showCurrentSession(ProjectSession* s)
{
    stageBar->setSession(s);
    commands->showAvailability();
    // A dock already bound to this session is not bound again; the other parts are set on every
    // call.
    if (dockPanel->boundSession() != s)
        dockPanel->setSession(s);
    runLog->clear();
    if (s) {
        // The two-argument form fills both places in one pass, so a project name that itself
        // contains %1 appears unchanged.
        setWindowTitle(QStringLiteral("%1 — %2").arg(appDisplayName(), s->project.name));
        // The widget is shared by all sessions, so it is refilled from the session's own log,
        // including lines that onSessionLogAppended did not show while another session was
        // current.
        for (const QString& line : s->log())
            runLog->appendPlainText(line);
    } else {
        setWindowTitle(appDisplayName());
    }
}

void AppShell::onSessionLogAppended(ProjectSession* session, const QString& line)
{
    if (session && session == tabs->currentSession())
        runLog->appendPlainText(line);
}

void AppShell::refreshDockIfCurrent(ProjectSession* session)
{
    // currentSession() can be null too, so without the first test a null argument would count as
    // the current session.
    if (session && session == tabs->currentSession())
        dockPanel->refresh();
}

void AppShell::showStatus(const QString& text)
{
    statusLabel->setText(text);
}

void AppShell::closeEvent(QCloseEvent* event)
{
    if (!tabs->confirmQuit()) {
        // Nothing has been shut down at this point, so a refused quit leaves the window and its
        // sessions as they were.
        event->ignore();
        return;
    }
    // Runs after the confirmation, and before the event is accepted, while the window and its
    // parts still exist.
    tabs->shutdown();
    event->accept();
}
