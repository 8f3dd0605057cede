#include "app/app_shell.h"

#include "app/analysis_panel.h"
#include "app/app_style.h"
#include "app/camera_params_dialog.h"
#include "app/export_dialog.h"
#include "app/icon_rail.h"
#include "app/import_dialog.h"
#include "app/info_panel.h"
#include "app/new_project_dialog.h"
#include "app/open_project_dialog.h"
#include "app/project_deletion.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "app/recent_projects_db.h"
#include "app/selection_info.h"
#include "app/session_services.h"
#include "app/settings_dialog.h"
#include "app/summary_panel.h"
#include "core/run_control.h"
#include "app/session_tab_look.h"
#include "app/session_tab_style.h"
#include "app/stage_progress_bar.h"
#include "app/start_page.h"
#include "app/window_frame.h"
#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "feedback/feedback_dialog.h"
#include "gcp/gcp_editor_dialog.h"
#include "scene/at_scene.h"
#include "scene/exif_metadata.h"
#include "scene/gcp_set.h"
#include "scene/las_reader.h"
#include "scene/ortho_georef.h"
#include "scene/views/image_2d_view.h"
#include "scene/views/map_widget.h"
#include "scene/views/user_prompts.h"
#include "scene/views/viewport_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QColor kDialogIconColour(0xd6, 0xd8, 0xde);

QString glyphResource(ushort glyph)
{
    switch (glyph) {
    case AppShell::kGlyphMinimize: return QStringLiteral(":/ui/caption-minimize.svg");
    case AppShell::kGlyphMaximize: return QStringLiteral(":/ui/caption-maximize.svg");
    case AppShell::kGlyphRestore: return QStringLiteral(":/ui/caption-restore.svg");
    case AppShell::kGlyphClose: return QStringLiteral(":/ui/caption-close.svg");
    default: return {};
    }
}

// The caption glyphs are drawn from our own SVG: light on the bar, white when hovered (the
// close button's red hover needs it).
QIcon captionGlyphIcon(ushort glyph)
{
    ensureAppResources();
    QFile file(glyphResource(glyph));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray normal = file.readAll();
    const QByteArray hovered = QByteArray(normal).replace("#d6d8de", "#ffffff");
    QIcon icon;
    for (int size : {10, 20, 30}) {
        for (const auto& [bytes, mode] : {std::pair{normal, QIcon::Normal}, std::pair{hovered, QIcon::Active}}) {
            QSvgRenderer renderer(bytes);
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, size, size));
            painter.end();
            icon.addPixmap(QPixmap::fromImage(image), mode, QIcon::Off);
        }
    }
    return icon;
}

bool runsNow(const ProjectSession* s)
{
    return s->state() == ProjectSession::Running || s->state() == ProjectSession::Paused;
}

const QString kNoProjectText = QStringLiteral("请先新建或打开一个工程");

// The project's control points as its "gcp.json" holds them; a missing file is an empty set.

} // namespace

AppShell::AppShell(QWidget* parent) : QMainWindow(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    composeWithOpenGLFromTheStart(this);
    setWindowTitle(appDisplayName());
    resize(initialWindowSize(QSize(kInitialWidth, kInitialHeight), screen()->availableGeometry()));

    sessionManager = new SessionManager(this);

    const QString engine = locateEngine();
    sessionManager->setServices(studioSessionServices(engine.isEmpty() ? QString() : QFileInfo(engine).absolutePath()));

    iconRail = new IconRail(this);
    connect(iconRail, &IconRail::newProjectClicked, this, &AppShell::newProject);
    connect(iconRail, &IconRail::openProjectClicked, this, &AppShell::openProjectDialog);
    connect(iconRail, &IconRail::importClicked, this, &AppShell::importData);
    connect(iconRail, &IconRail::exportClicked, this, &AppShell::exportData);
    connect(iconRail, &IconRail::settingsClicked, this, &AppShell::openSettings);
    connect(iconRail, &IconRail::analysisClicked, this, &AppShell::openAnalysisTools);
    connect(iconRail, &IconRail::contactClicked, this, &AppShell::openContactDialog);
    connect(iconRail, &IconRail::runToggled, this, &AppShell::toggleRun);

    tabBar = new QTabBar(this);
    tabBar->setObjectName(QStringLiteral("projectTabs"));
    tabBar->setTabsClosable(true);
    tabBar->setMovable(false);
    tabBar->setExpanding(false);
    tabBar->setDocumentMode(true);
    useSessionTabStyle(tabBar);
    connect(tabBar, &QTabBar::currentChanged, this, &AppShell::onTabChanged);
    connect(tabBar, &QTabBar::tabCloseRequested, this, &AppShell::closeSessionTab);

    setMenuWidget(buildTitleBar());

    projectStack = new QStackedWidget(this);
    projectStack->setObjectName(QStringLiteral("projectStack"));
    startPage = new StartPage(this);
    connect(startPage, &StartPage::newProjectRequested, this, &AppShell::newProject);
    connect(startPage, &StartPage::openDialogRequested, this, &AppShell::openProjectDialog);
    connect(startPage, &StartPage::openProjectRequested, this, &AppShell::openProjectDir);
    connect(startPage, &StartPage::deleteProjectRequested, this, &AppShell::deleteProject);
    projectStack->addWidget(startPage);
    {
        const QSignalBlocker block(tabBar);
        tabBar->addTab(QStringLiteral("开始"));
    }
    tabBar->setTabButton(0, QTabBar::LeftSide, nullptr);
    tabBar->setTabButton(0, QTabBar::RightSide, nullptr);

    stageBar = new StageProgressBar(this);

    runLog = new QPlainTextEdit(this);
    runLog->setObjectName(QStringLiteral("runLog"));
    runLog->setReadOnly(true);
    runLog->document()->setMaximumBlockCount(kRunLogBlocks);
    runLog->setFixedHeight(kRunLogHeight);
    runLog->hide();

    auto* logToggle = new QToolButton(this);
    logToggle->setObjectName(QStringLiteral("logToggle"));
    logToggle->setText(QStringLiteral("···"));
    logToggle->setAutoRaise(true);
    logToggle->setToolTip(QStringLiteral("显示/隐藏运行日志"));
    connect(logToggle, &QToolButton::clicked, this, &AppShell::toggleLogPanel);

    auto* bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(0, 0, 4, 0);
    bottomRow->setSpacing(0);
    bottomRow->addWidget(stageBar, 1);
    bottomRow->addWidget(logToggle, 0);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    rightColumn->addWidget(projectStack, 1);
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
    connect(dockPanel->treePanel(), &ProjectTreePanel::imageActivated, this, &AppShell::onImageActivated);
    connect(dockPanel->treePanel(), &ProjectTreePanel::resultActivated, this, &AppShell::onResultActivated);
    connect(dockPanel->treePanel(), &ProjectTreePanel::gcpActivated, this, &AppShell::onGcpActivated);
    connect(dockPanel->treePanel(), &ProjectTreePanel::selectionInfoRequested, this, &AppShell::showSelectionInfo);
    dockPanel->setSession(nullptr);
    projectDock = new QDockWidget(QStringLiteral("工程"), this);
    projectDock->setObjectName(QStringLiteral("projectDock"));
    projectDock->setWidget(dockPanel);
    projectDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    projectDock->setMinimumWidth(kDockMinWidth);
    addDockWidget(Qt::RightDockWidgetArea, projectDock);
    resizeDocks({projectDock}, {kDockInitialWidth}, Qt::Horizontal);

    statusLabel = new QLabel(QStringLiteral("就绪"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(statusLabel, 1);

    if (locateEngine().isEmpty())
        statusLabel->setText(QStringLiteral("警告：未找到算法引擎 vorn-engine"));

    // Presses on the title area and the border reach children first; the window looks at them
    // all before they do.
    qApp->installEventFilter(this);

    refreshCurrentSession();
}

AppShell::~AppShell()
{
    showFrameCursor(HitClient);
    qApp->removeEventFilter(this);
    viewports.clear();
}

QString AppShell::appDisplayName()
{
    return QStringLiteral("Tessaly");
}

QWidget* AppShell::buildTitleBar()
{
    titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground, true);
    titleBar->setFixedHeight(kTitleBarHeight);
    titleBar->setStyleSheet(
        QStringLiteral("#titleBar { background: %1; border-bottom: 1px solid %2; }"
                       "QToolButton { border: none; color: %3; background: transparent; }"
                       "QToolButton:hover { background: %4; }"
                       "QToolButton#winClose:hover { background: #c42b1c; color: white; }")
            .arg(QStringLiteral("#20232a"), QStringLiteral("#32363f"), QStringLiteral("#d6d8de"),
                 QStringLiteral("#262a33")));

    auto* plus = new QToolButton(titleBar);
    plus->setObjectName(QStringLiteral("newTabButton"));
    plus->setText(QStringLiteral("＋"));
    plus->setAutoRaise(true);
    plus->setToolTip(QStringLiteral("新建工程"));
    connect(plus, &QToolButton::clicked, this, &AppShell::newProject);

    QToolButton* minButton = makeTitleBarButton(kGlyphMinimize, QStringLiteral("winMin"), QStringLiteral("最小化"));
    maxButton = makeTitleBarButton(kGlyphMaximize, QStringLiteral("winMax"), QStringLiteral("最大化"));
    QToolButton* closeButton = makeTitleBarButton(kGlyphClose, QStringLiteral("winClose"), QStringLiteral("关闭"));
    connect(minButton, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(maxButton, &QToolButton::clicked, this, &AppShell::toggleMaximized);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);

    auto* layout = new QHBoxLayout(titleBar);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(0);
    tabBar->setParent(titleBar);
    layout->addWidget(tabBar, 0, Qt::AlignBottom);
    layout->addWidget(plus, 0, Qt::AlignVCenter);
    layout->addStretch();
    layout->addWidget(minButton);
    layout->addWidget(maxButton);
    layout->addWidget(closeButton);
    return titleBar;
}

QToolButton* AppShell::makeTitleBarButton(ushort glyph, const QString& objectName, const QString& toolTip)
{
    auto* button = new QToolButton(titleBar);
    button->setObjectName(objectName);
    // The glyph stays the button's text (it names the button's state); what is drawn is our SVG.
    button->setText(QString(QChar(glyph)));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(captionGlyphIcon(glyph));
    button->setIconSize(QSize(10, 10));
    button->setAutoRaise(true);
    button->setFixedSize(kCaptionButtonWidth, kTitleBarHeight);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void AppShell::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void AppShell::toggleLogPanel()
{
    runLog->setVisible(runLog->isHidden());
}

void AppShell::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The native window sees every pointer move, also over children that do not track the mouse.
    if (!windowFilterInstalled && windowHandle()) {
        windowHandle()->installEventFilter(this);
        windowFilterInstalled = true;
    }
}

void AppShell::showFrameCursor(int code)
{
    if (code == frameCursorCode)
        return;
    if (frameCursorCode != HitClient && frameCursorCode != HitCaption)
        QGuiApplication::restoreOverrideCursor();
    frameCursorCode = code;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (code) {
    case HitLeft:
    case HitRight: shape = Qt::SizeHorCursor; break;
    case HitTop:
    case HitBottom: shape = Qt::SizeVerCursor; break;
    case HitTopLeft:
    case HitBottomRight: shape = Qt::SizeFDiagCursor; break;
    case HitTopRight:
    case HitBottomLeft: shape = Qt::SizeBDiagCursor; break;
    default: return;
    }
    QGuiApplication::setOverrideCursor(QCursor(shape));
}

void AppShell::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && maxButton)
        syncMaxButton();
}

void AppShell::syncMaxButton()
{
    const bool maximized = isMaximized();
    const ushort glyph = maximized ? kGlyphRestore : kGlyphMaximize;
    maxButton->setText(QString(QChar(glyph)));
    maxButton->setIcon(captionGlyphIcon(glyph));
    maxButton->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

int AppShell::hitTest(QPoint p) const
{
    const int code = frameHitTest(p, size(), isMaximized());
    if (code != HitClient)
        return code;
    if (titleBar && titleBar->geometry().contains(p)) {
        QWidget* child = childAt(p);
        if (!child || child == titleBar)
            return HitCaption;
        if (child == tabBar && tabBar->tabAt(tabBar->mapFrom(this, p)) < 0)
            return HitCaption;
    }
    return HitClient;
}

bool AppShell::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == windowHandle()) {
        if (type == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::NoButton)
                showFrameCursor(frameHitTest(mouse->position().toPoint(), size(), isMaximized()));
        } else if (type == QEvent::Leave) {
            showFrameCursor(HitClient);
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (widget->window() == this && mouse->button() == Qt::LeftButton) {
            const int code = hitTest(mapFromGlobal(mouse->globalPosition().toPoint()));
            if (code == HitCaption) {
                if (type == QEvent::MouseButtonDblClick)
                    toggleMaximized();
                else
                    WindowSystemActions::current().startMove(windowHandle());
                return true;
            }
            if (code != HitClient) {
                WindowSystemActions::current().startResize(windowHandle(), frameHitEdges(code));
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- tabs and sessions ----

ProjectSession* AppShell::currentSession() const
{
    const int index = tabBar ? tabBar->currentIndex() : -1;
    if (index >= 1 && index - 1 < sessionManager->sessions.size())
        return sessionManager->sessions[index - 1];
    return nullptr;
}

ViewportWidget* AppShell::currentViewport() const
{
    ProjectSession* s = currentSession();
    return s ? viewports.value(s, nullptr) : nullptr;
}

int AppShell::tabIndexOf(ProjectSession* session) const
{
    const int i = sessionManager->sessions.indexOf(session);
    return i < 0 ? -1 : i + 1;
}

void AppShell::openSessionTab(ProjectSession* session)
{
    auto* viewport = new ViewportWidget(this);
    viewports.insert(session, viewport);
    projectStack->addWidget(viewport);
    connect(viewport, &ViewportWidget::measureUpdated, this, &AppShell::onViewportMeasureUpdated);
    connect(viewport, &ViewportWidget::photoPicked, this,
            [this, viewport](const QString& path) { onViewportPhotoPicked(viewport, path); });
    connect(viewport, &ViewportWidget::tilesStatsUpdated, this,
            [this, viewport](const QString& text) { onViewportTilesStats(viewport, text); });
    connect(viewport->imageView(), &Image2DView::loadFailed, this, [this, viewport](const QString& message) {
        if (viewport == currentViewport())
            statusLabel->setText(message);
    });

    {
        // The new tab is made current below, once the session is wired.
        const QSignalBlocker block(tabBar);
        const int current = tabBar->currentIndex();
        tabBar->addTab(sessionTabText(session->project.name, QString(), tabBar->fontMetrics()));
        tabBar->setCurrentIndex(current);
    }

    connect(session, &ProjectSession::stateChanged, this, [this, session] { onSessionStateChanged(session); });
    connect(session, &ProjectSession::logAppended, this,
            [this, session](const QString& line) { onSessionLogAppended(session, line); });
    connect(session, &ProjectSession::resultsChanged, this, [this, session] { onSessionResultsChanged(session); });

    session->appendLog(QStringLiteral("工程已打开：%1").arg(session->project.projectDir));
    if (!session->project.images.isEmpty())
        session->appendLog(QStringLiteral("已加载 %1 张影像").arg(session->project.images.size()));

    const int index = tabIndexOf(session);
    if (tabBar->currentIndex() == index)
        onTabChanged(index);
    else
        tabBar->setCurrentIndex(index);

    updateTabState(session);
    loadMapMarkers(session);
    loadOrthoOverlay(session);
}

void AppShell::onTabChanged(int index)
{
    if (index == 0) {
        projectStack->setCurrentWidget(startPage);
    } else if (index >= 1 && index - 1 < sessionManager->sessions.size()) {
        if (ViewportWidget* v = viewports.value(sessionManager->sessions[index - 1], nullptr))
            projectStack->setCurrentWidget(v);
    }
    refreshCurrentSession();
}

void AppShell::refreshCurrentSession()
{
    if (!stageBar || !dockPanel || !iconRail || !runLog)
        return;
    ProjectSession* s = currentSession();
    stageBar->setSession(s);
    iconRail->updateRunButton(s);
    if (dockPanel->boundSession() != s)
        dockPanel->setSession(s);
    runLog->clear();
    if (s) {
        setWindowTitle(QStringLiteral("%1 — %2").arg(appDisplayName(), s->project.name));
        for (const QString& line : s->log())
            runLog->appendPlainText(line);
    } else {
        setWindowTitle(appDisplayName());
    }
}

void AppShell::refreshDockIfCurrent(ProjectSession* session)
{
    if (session && session == currentSession())
        dockPanel->refresh();
}

void AppShell::closeSessionTab(int index)
{
    if (index <= 0 || index - 1 >= sessionManager->sessions.size())
        return;
    ProjectSession* session = sessionManager->sessions[index - 1];
    if (!session)
        return;
    if (runsNow(session)) {
        const auto answer = UserPrompts::current().question(
            this, QStringLiteral("关闭工程"),
            QStringLiteral("「%1」正在重建，关闭将停止任务。确定关闭吗？").arg(shortenedForPrompt(session->project.name)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // The question ran an event loop: the session may have moved in the list.
    index = tabIndexOf(session);
    if (index < 0)
        return;
    {
        const QSignalBlocker block(tabBar);
        if (ViewportWidget* viewport = viewports.take(session)) {
            tabBar->removeTab(index);
            projectStack->removeWidget(viewport);
            viewport->deleteLater();
        } else {
            tabBar->removeTab(index);
        }
    }
    sessionManager->removeSession(session);
    startPage->refresh();
    onTabChanged(tabBar->currentIndex());
}

void AppShell::openProjectDir(const QString& dir)
{
    if (ProjectSession* open = sessionManager->findByPath(dir)) {
        tabBar->setCurrentIndex(tabIndexOf(open));
        return;
    }
    ProjectRecord record;
    if (!record.load(dir)) {
        UserPrompts::current().warning(this, QStringLiteral("打开工程"),
                                       QStringLiteral("未在该目录找到有效的工程文件（%1）：\n%2")
                                           .arg(projectFileName(), shortenedForPrompt(QDir::toNativeSeparators(dir))));
        return;
    }
    RecentProjectsDb::upsert(record.name, record.projectDir);
    startPage->refresh();
    openSessionTab(sessionManager->createSession(record));
}

void AppShell::openProjectDialog()
{
    OpenProjectDialog dialog(this);
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("open"), kDialogIconColour));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedDir().isEmpty())
        openProjectDir(dialog.selectedDir());
}

void AppShell::deleteProject(const QString& dir)
{
    ProjectSession* session = sessionManager->findByPath(dir);
    if (session && runsNow(session)) {
        UserPrompts::current().warning(
            this, QStringLiteral("删除工程"),
            QStringLiteral("「%1」正在重建，请先停止任务再删除。").arg(shortenedForPrompt(session->project.name)));
        return;
    }
    const auto answer = UserPrompts::current().question(
        this, QStringLiteral("删除工程"),
        QStringLiteral("将永久删除工程目录及其全部内容（影像不受影响，但空三/重建成果会一并删除）：\n\n%1\n\n"
                       "此操作不可恢复，确定删除吗？")
            .arg(shortenedForPrompt(QDir::toNativeSeparators(dir))),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return;

    // The photographs the question promises to keep: the open project's, else its file's.
    QStringList photos;
    session = sessionManager->findByPath(dir);
    if (session) {
        photos = session->project.images;
        closeSessionTab(tabIndexOf(session));
        // A queued run may have started while the question was open; a tab the user kept open
        // holds a running engine, and nothing is removed under it.
        if (sessionManager->findByPath(dir))
            return;
    } else {
        ProjectRecord record;
        if (record.load(dir))
            photos = record.images;
    }

    if (!removeProjectFolderKeepingPhotos(dir, photos)) {
        UserPrompts::current().warning(
            this, QStringLiteral("删除工程"),
            QStringLiteral("部分文件删除失败（可能被其他程序占用），请手动检查目录：\n%1").arg(shortenedForPrompt(QDir::toNativeSeparators(dir))));
    }
    RecentProjectsDb::remove(dir);
    startPage->refresh();
    statusLabel->setText(QStringLiteral("已删除工程：%1").arg(shortenedForPrompt(QDir::toNativeSeparators(dir))));
}

void AppShell::updateTabState(ProjectSession* session)
{
    const int index = tabIndexOf(session);
    if (index < 0)
        return;
    const SessionTabLook look = sessionTabLook(session->state());
    tabBar->setTabText(index, sessionTabText(session->project.name, look.marker, tabBar->fontMetrics()));
    tabBar->setTabToolTip(index, plainToolTip(session->project.name));
    tabBar->setTabTextColor(index, look.colour);
}

void AppShell::onSessionStateChanged(ProjectSession* session)
{
    updateTabState(session);
    if (session == currentSession())
        iconRail->updateRunButton(session);
    RecentProjectsDb::setStatus(session->project.projectDir, recentStatusWord(session->state()));
    // The start page's cards show the stored word: read them again, also while the page is shown.
    startPage->refresh();
}

void AppShell::closeEvent(QCloseEvent* event)
{
    bool busy = false;
    for (ProjectSession* s : sessionManager->sessions)
        busy = busy || s->state() == ProjectSession::Queued || runsNow(s);
    if (busy) {
        const auto answer = UserPrompts::current().question(
            this, QStringLiteral("退出"), QStringLiteral("仍有任务在运行或排队，退出将全部停止。确定退出吗？"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    // Queued sessions stay queued but never start: the program is ending, and a run begun now
    // would only be cut off when the window goes, leaving its project marked as running.
    sessionManager->runQueue.clear();
    // A copy: stopping may let the manager touch its list.
    const QList<ProjectSession*> sessions = sessionManager->sessions;
    for (ProjectSession* s : sessions) {
        if (runsNow(s))
            s->stop();
        s->save();
    }
    event->accept();
}

// ---- workflow commands ----

void AppShell::newProject()
{
    NewProjectDialog dialog(this);
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("new"), kDialogIconColour));
    if (dialog.exec() != QDialog::Accepted)
        return;
    ProjectRecord record;
    if (!record.initNew(dialog.projectDir(), dialog.projectName(), dialog.taskType())) {
        UserPrompts::current().critical(
            this, QStringLiteral("新建工程"),
            QStringLiteral("无法在该位置创建工程目录：\n%1").arg(QDir::toNativeSeparators(dialog.projectDir())));
        return;
    }
    if (!dialog.imagesDir().isEmpty()) {
        QStringList photos;
        QDirIterator it(dialog.imagesDir(),
                        {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                         QStringLiteral("*.tif"), QStringLiteral("*.tiff")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            photos << it.next();
        record.addImages(photos);
        record.save();
    }
    RecentProjectsDb::upsert(record.name, record.projectDir);
    startPage->refresh();
    ProjectSession* session = sessionManager->createSession(record);
    openSessionTab(session);
    if (!session->project.images.isEmpty() && !runsNow(session))
        openCameraParams(this, session->project, session);
}

void AppShell::importData()
{
    ProjectSession* s = currentSession();
    if (!s) {
        statusLabel->setText(kNoProjectText);
        return;
    }
    if (runsNow(s)) {
        statusLabel->setText(QStringLiteral("任务运行中，暂不能导入数据"));
        return;
    }
    const QPointer<ProjectSession> guard(s);
    int added = 0;
    {
        ImportDialog dialog(this, s->project);
        dialog.setWindowIcon(makeLineIcon(QStringLiteral("import"), kDialogIconColour));
        connect(&dialog, &ImportDialog::logMessage, s, &ProjectSession::appendLog);
        connect(&dialog, &ImportDialog::gcpEditorRequested, this, [this, guard] {
            if (guard)
                openGcpEditor(guard);
        });
        dialog.exec();
        added = dialog.imagesAdded();
    }
    if (!guard)
        return;
    s->save();
    refreshDockIfCurrent(s);
    if (added > 0) {
        loadMapMarkers(s);
        // A queued run may have started while the dialog was open; the camera step rewrites the
        // task files, so it waits for a project at rest.
        if (!runsNow(s))
            openCameraParams(this, s->project, s);
    }
}

void AppShell::exportData()
{
    ProjectSession* s = currentSession();
    if (!s) {
        statusLabel->setText(kNoProjectText);
        return;
    }
    ExportDialog dialog(this, s->project);
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("export"), kDialogIconColour));
    connect(&dialog, &ExportDialog::logMessage, s, &ProjectSession::appendLog);
    dialog.exec();
}

void AppShell::openSettings()
{
    ProjectSession* s = currentSession();
    if (!s) {
        statusLabel->setText(kNoProjectText);
        return;
    }
    if (runsNow(s)) {
        statusLabel->setText(QStringLiteral("任务运行中，暂不能修改设置"));
        return;
    }
    const QPointer<ProjectSession> guard(s);
    SettingsDialog dialog(this, s->project, s);
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("settings"), kDialogIconColour));
    if (dialog.exec() != QDialog::Accepted || !guard)
        return;
    dialog.apply();
    // Saved only when the file really was written: the user would otherwise believe the new
    // settings kept.
    if (s->project.save()) {
        statusLabel->setText(QStringLiteral("设置已保存"));
    } else {
        s->appendLog(QStringLiteral("警告：项目文件保存失败"));
        statusLabel->setText(QStringLiteral("警告：设置未能保存（项目文件写入失败）"));
    }
    if (s == currentSession())
        dockPanel->summaryPanel()->refresh(&s->project);
}

void AppShell::openAnalysisTools()
{
    if (!currentViewport()) {
        statusLabel->setText(kNoProjectText);
        return;
    }
    auto* panel = new AnalysisPanel(this);
    panel->setObjectName(QStringLiteral("analysisPanel"));
    panel->setWindowIcon(makeLineIcon(QStringLiteral("analysis"), kDialogIconColour));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &AnalysisPanel::measureModeSelected, this, &AppShell::onMeasureModeSelected);
    panel->show();
}

void AppShell::openContactDialog()
{
    const ProjectSession* s = currentSession();
    FeedbackDialog dialog(this, s ? s->log() : QStringList(), s ? s->project.name : QString(),
                          s ? s->project.workingDir() : QString());
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("contact"), kDialogIconColour));
    dialog.exec();
}

void AppShell::toggleRun()
{
    ProjectSession* s = currentSession();
    if (!s) {
        statusLabel->setText(kNoProjectText);
        return;
    }
    switch (runButtonAction(s->state())) {
    case RunButtonAction::Unqueue: s->stop(); break;
    case RunButtonAction::Pause: s->pause(); break;
    case RunButtonAction::Resume: s->resumeRun(); break;
    case RunButtonAction::CheckAndRun: {
        const QString title = QStringLiteral("开始重建");
        if (s->project.images.isEmpty()) {
            UserPrompts::current().warning(this, title, QStringLiteral("请先导入影像数据"));
            return;
        }
        if (!QFileInfo::exists(s->project.posJsonPath())) {
            const int found = firstPhotoWithGps(s->project.images, [](const QString& path) {
                return readExifLatLon(path).valid;
            });
            if (found < 0) {
                UserPrompts::current().warning(
                    this, title,
                    QStringLiteral("影像中未读取到 GPS 信息，且工程未导入 POS 数据。\n\n"
                                   "请通过「导入 → POS」导入外部 POS 文件后再开始重建。"));
                return;
            }
        }
        sessionManager->requestRun(s);
        break;
    }
    }
    iconRail->updateRunButton(s);
}

void AppShell::openGcpEditor(ProjectSession* s)
{
    if (!s)
        return;
    const QPointer<ProjectSession> guard(s);
    // The editor works on the session's own set, so what the user saved is what the next run uses.
    GcpSet& points = s->controlPoints;
    auto dialog = std::make_unique<GcpEditorDialog>(this, &points, s->project.images, s->project.outputEpsg,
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

    if (dialog->epsg() != s->project.outputEpsg) {
        s->project.outputEpsg = dialog->epsg();
        s->save();
        s->appendLog(QStringLiteral("成果/控制点坐标系改为 EPSG:%1").arg(dialog->epsg()));
    }
    // A file that was not written keeps the old points for the next run: say so, and do not
    // offer a re-optimisation with points the engine would never see.
    if (!points.save(s->project.gcpJsonPath())) {
        s->appendLog(QStringLiteral("警告：控制点文件写入失败：%1").arg(QDir::toNativeSeparators(s->project.gcpJsonPath())));
        refreshDockIfCurrent(s);
        return;
    }
    const GcpCounts counts = countControlPoints(points);
    s->appendLog(QStringLiteral("控制点已保存：控制点 %1，检查点 %2，观测像点 %3（下次空三自动参与平差）")
                     .arg(counts.controlPoints)
                     .arg(counts.checkPoints)
                     .arg(counts.observations));
    refreshDockIfCurrent(s);

    if (counts.usableControlPoints < 1 || s->project.atResultPath().isEmpty())
        return;
    if (s->state() == ProjectSession::Queued || runsNow(s)) {
        s->appendLog(QStringLiteral("任务进行中，控制点将在下次空三优化时生效"));
        return;
    }
    if (!s->hasInitialAt()) {
        s->appendLog(QStringLiteral("未找到初始空三结果（kvat01.bin），无法单独重新优化；如需应用控制点请重新运行空三"));
        return;
    }
    const auto answer = UserPrompts::current().question(
        this, QStringLiteral("重新优化空三"),
        QStringLiteral("该工程已有空三成果。是否现在用 %1 个可用控制点重新优化空三？\n\n"
                       "重新优化只重跑平差（不重做特征提取与匹配），但后续重建成果（深度图、网格、正射）将全部重做。")
            .arg(counts.usableControlPoints),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes || !guard)
        return;
    s->reoptimizeRequested = true;
    sessionManager->requestRun(s);
    iconRail->updateRunButton(s);
}

void AppShell::onViewportMeasureUpdated(const QString& text)
{
    if (!text.isEmpty())
        statusLabel->setText(text);
}

// ---- results ----

void AppShell::onSessionResultsChanged(ProjectSession* session)
{
    if (!session || session != currentSession())
        return;
    dockPanel->refresh();
    const ProjectRecord& project = session->project;
    if (!project.atResultPath().isEmpty() && project.objPath().isEmpty())
        openResult(session, QStringLiteral("at"));
    else
        openResult(session, QStringLiteral("model"));
    loadOrthoOverlay(session);
}

bool AppShell::beginLoading(const QString& what)
{
    if (loadingResult) {
        statusLabel->setText(QStringLiteral("正在加载，请稍候…"));
        return false;
    }
    loadingResult = true;
    statusLabel->setText(QStringLiteral("正在加载%1…").arg(what));
    return true;
}

void AppShell::openResult(ProjectSession* session, const QString& kind)
{
    ViewportWidget* viewport = viewports.value(session, nullptr);
    if (!viewport)
        return;
    const ProjectRecord& project = session->project;
    // The finished handlers learn through this guard that a tab closed meanwhile.
    const QPointer<ViewportWidget> target(viewport);

    if (kind == QLatin1String("at")) {
        const QString path = project.atResultPath();
        if (path.isEmpty()) {
            statusLabel->setText(QStringLiteral("空三尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("空三结果")))
            return;
        auto* watcher = new QFutureWatcher<scene::AtScene>(this);
        connect(watcher, &QFutureWatcher<scene::AtScene>::finished, this,
                [this, watcher, target] { onAtSceneLoaded(watcher, target.data()); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                             [path] { return scene::loadAtScene(path, kAtScenePointBudget); }));
    } else if (kind == QLatin1String("model")) {
        const QString tileset = project.b3dmTilesetPath();
        if (!tileset.isEmpty() && viewport->showTileset(tileset)) {
            statusLabel->setText(QStringLiteral("三维模型（3D Tiles 流式加载中…）"));
            return;
        }
        const QString obj = project.objPath();
        const QString ply = project.refineMeshPath();
        if (obj.isEmpty() && ply.isEmpty()) {
            statusLabel->setText(QStringLiteral("三维模型尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("三维模型")))
            return;
        auto* watcher = new QFutureWatcher<scene::MeshData>(this);
        connect(watcher, &QFutureWatcher<scene::MeshData>::finished, this,
                [this, watcher, target] { onMeshLoaded(watcher, target.data()); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                             [obj, ply] { return loadMeshWithFallback(obj, ply); }));
    } else if (kind == QLatin1String("pointcloud")) {
        const QString tileset = project.pntsTilesetPath();
        if (!tileset.isEmpty() && viewport->showTileset(tileset)) {
            statusLabel->setText(QStringLiteral("点云（LOD 流式加载中…）"));
            return;
        }
        const QString las = project.lasPath();
        if (las.isEmpty()) {
            statusLabel->setText(QStringLiteral("点云尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("点云")))
            return;
        auto* watcher = new QFutureWatcher<scene::PointCloudData>(this);
        connect(watcher, &QFutureWatcher<scene::PointCloudData>::finished, this,
                [this, watcher, target] { onPointCloudLoaded(watcher, target.data()); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                             [las] { return scene::readLasPoints(las, kLasPointBudget); }));
    } else if (kind == QLatin1String("ortho")) {
        const QString png = project.orthoPngPath();
        if (png.isEmpty()) {
            statusLabel->setText(QStringLiteral("正射影像尚未生成"));
            return;
        }
        // Only the headers are read here: the world file, the TIFF's first directory and the
        // preview's size.
        const OrthoGeoref georef = readOrthoGeoref(project.orthoTfwPath(), project.orthoPrjPath(), project.orthoTifPath());
        const QSize previewSize = QImageReader(png).size();
        const double metresPerPixel = orthoMetresPerPixel(georef.pixelSizeX, georef.width, previewSize.width());
        viewport->showOrtho(png, metresPerPixel);
        statusLabel->setText(orthoStatusText(metresPerPixel));
    } else if (kind == QLatin1String("gaussian")) {
        statusLabel->setText(QStringLiteral("3D 高斯重建即将支持"));
    }
}

void AppShell::onAtSceneLoaded(QFutureWatcher<scene::AtScene>* watcher, ViewportWidget* viewport)
{
    watcher->deleteLater();
    loadingResult = false;
    const scene::AtScene atScene = watcher->result();
    if (!viewport)
        return;
    if (atScene.cameras.isEmpty() && atScene.points.isEmpty()) {
        statusLabel->setText(QStringLiteral("空三结果解析失败"));
        return;
    }
    viewport->showAtScene(atScene);
    statusLabel->setText(atSceneStatusText(int(atScene.cameras.size()), atScene.points.size()));
}

void AppShell::onMeshLoaded(QFutureWatcher<scene::MeshData>* watcher, ViewportWidget* viewport)
{
    watcher->deleteLater();
    loadingResult = false;
    const scene::MeshData mesh = watcher->result();
    if (!viewport)
        return;
    if (mesh.parts.isEmpty()) {
        statusLabel->setText(QStringLiteral("模型加载失败"));
        return;
    }
    viewport->showMesh(mesh);
    statusLabel->setText(meshStatusText(mesh));
}

void AppShell::onPointCloudLoaded(QFutureWatcher<scene::PointCloudData>* watcher, ViewportWidget* viewport)
{
    watcher->deleteLater();
    loadingResult = false;
    const scene::PointCloudData cloud = watcher->result();
    if (!viewport)
        return;
    if (cloud.points.isEmpty()) {
        statusLabel->setText(QStringLiteral("点云加载失败"));
        return;
    }
    viewport->showPointCloud(cloud);
    statusLabel->setText(pointCloudStatusText(cloud.points.size()));
}

QSharedPointer<scene::AtResult> AppShell::cachedAtResult(const ProjectRecord& project)
{
    return atResultCache.get(project);
}

void AppShell::loadMapMarkers(ProjectSession* session)
{
    ViewportWidget* viewport = viewports.value(session, nullptr);
    const QStringList images = session ? session->project.images : QStringList();
    if (!viewport || images.isEmpty())
        return;
    const QPointer<ProjectSession> owner(session);
    const QPointer<ViewportWidget> target(viewport);
    auto* watcher = new QFutureWatcher<QList<scene::LatLon>>(this);
    connect(watcher, &QFutureWatcher<QList<scene::LatLon>>::finished, this,
            [this, watcher, owner, target] { onMarkersLoaded(owner.data(), target.data(), watcher); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [images] { return readImageLatLons(images); }));
}

void AppShell::onMarkersLoaded(ProjectSession* session, ViewportWidget* viewport,
                               QFutureWatcher<QList<scene::LatLon>>* watcher)
{
    watcher->deleteLater();
    const QList<scene::LatLon> markers = watcher->result();
    if (!session || !viewport)
        return;
    int valid = 0;
    for (const scene::LatLon& m : markers)
        valid += m.valid ? 1 : 0;
    if (valid == 0)
        return;
    viewport->mapWidget()->setMarkers(markers);
    session->appendLog(QStringLiteral("已解析 %1/%2 张影像的 GPS 位置（见「地图」视图）").arg(valid).arg(markers.size()));
}

void AppShell::loadOrthoOverlay(ProjectSession* session)
{
    ViewportWidget* viewport = viewports.value(session, nullptr);
    if (!viewport)
        return;
    const ProjectRecord& project = session->project;
    const QString dom = project.domTileDir();
    viewport->mapWidget()->setTileDirs(dom, project.dsmTileDir());
    if (!dom.isEmpty())
        return;
    const QString png = project.orthoPngPath();
    const QString tfw = project.orthoTfwPath();
    if (png.isEmpty() || tfw.isEmpty())
        return;
    const QString prj = project.orthoPrjPath();
    const QString tif = project.orthoTifPath();
    // The overlay lies where the project's output system puts it (asked of the CRS database
    // here, on the GUI thread); UTM about the projection text's meridian otherwise.
    const TmParams projection = overlayProjectionFor(project.outputEpsg);
    const QPointer<ViewportWidget> target(viewport);
    auto* watcher = new QFutureWatcher<OverlayResult>(this);
    connect(watcher, &QFutureWatcher<OverlayResult>::finished, this,
            [this, watcher, target] { onOverlayLoaded(target.data(), watcher); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [png, tfw, prj, tif, projection] {
        return loadOverlayImage(png, tfw, prj, tif, projection);
    }));
}

void AppShell::onOverlayLoaded(ViewportWidget* viewport, QFutureWatcher<OverlayResult>* watcher)
{
    watcher->deleteLater();
    const OverlayResult overlay = watcher->result();
    if (!viewport || !overlay.valid)
        return;
    viewport->mapWidget()->setOverlay(overlay.image, overlay.west, overlay.north, overlay.east, overlay.south);
}

// ---- selection info and view handlers ----

void AppShell::showSelectionInfo(const QString& kind, const QString& payload)
{
    ProjectSession* s = currentSession();
    if (!s)
        return;
    const ProjectRecord& project = s->project;
    InfoRows rows;
    if (kind == QLatin1String("image"))
        rows = imageInfoRows(payload, project.stageTaskFilePath(QStringLiteral("at")));
    else if (kind == QLatin1String("camera"))
        rows = cameraInfoRows(payload, project.stageTaskFilePath(QStringLiteral("at")), cachedAtResult(project));
    else if (kind == QLatin1String("gcp"))
        rows = gcpInfoRows(s->controlPoints);
    else if (kind == QLatin1String("result"))
        rows = resultInfoRows(payload, project);
    else
        return;
    dockPanel->infoPanel()->setRows(selectionInfoTitle(kind), rows);
}

void AppShell::onImageActivated(const QString& path)
{
    ViewportWidget* viewport = currentViewport();
    if (!viewport)
        return;
    viewport->showOrtho(path, 0);
    statusLabel->setText(QStringLiteral("影像：%1").arg(path));
}

void AppShell::onResultActivated(const QString& key)
{
    if (ProjectSession* s = currentSession())
        openResult(s, key);
}

void AppShell::onGcpActivated()
{
    if (ProjectSession* s = currentSession())
        openGcpEditor(s);
}

void AppShell::onViewportPhotoPicked(ViewportWidget* viewport, const QString& imagePath)
{
    if (viewport && viewport == currentViewport())
        dockPanel->treePanel()->selectImageByPath(imagePath);
}

void AppShell::onViewportTilesStats(ViewportWidget* viewport, const QString& text)
{
    if (viewport && viewport == currentViewport())
        statusLabel->setText(text);
}

void AppShell::onSessionLogAppended(ProjectSession* session, const QString& line)
{
    if (session && session == currentSession())
        runLog->appendPlainText(line);
}

void AppShell::onMeasureModeSelected(int mode)
{
    ViewportWidget* viewport = currentViewport();
    if (!viewport)
        return;
    viewport->imageView()->setMeasureMode(mode);
    if (mode != 0)
        viewport->showPage(2);
}
