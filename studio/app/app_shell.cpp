#include "app/app_shell.h"

#include "app/app_style.h"
#include "app/icon_rail.h"
#include "app/new_project_dialog.h"
#include "app/open_project_dialog.h"
#include "app/project_deletion.h"
#include "app/recent_projects_db.h"
#include "app/session_services.h"
#include "app/session_tab_look.h"
#include "app/stage_progress_bar.h"
#include "app/start_page.h"
#include "app/window_frame.h"
#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "scene/views/user_prompts.h"
#include "scene/views/viewport_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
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

} // namespace

AppShell::AppShell(QWidget* parent) : QMainWindow(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(appDisplayName());
    resize(kInitialWidth, kInitialHeight);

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

    dockPanel = new QWidget(this);
    dockPanel->setObjectName(QStringLiteral("dockPanel"));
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
    atResultCache.clear();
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

    {
        // The new tab is made current below, once the session is wired.
        const QSignalBlocker block(tabBar);
        const int current = tabBar->currentIndex();
        tabBar->addTab(session->project.name);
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
    runLog->clear();
    if (s) {
        setWindowTitle(QStringLiteral("%1 — %2").arg(appDisplayName(), s->project.name));
        for (const QString& line : s->log())
            runLog->appendPlainText(line);
        refreshDockIfCurrent(s);
    } else {
        setWindowTitle(appDisplayName());
    }
}

void AppShell::refreshDockIfCurrent(ProjectSession* session)
{
    // The project dock panel refreshes here once it sits in the dock.
    Q_UNUSED(session);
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
            QStringLiteral("「%1」正在重建，关闭将停止任务。确定关闭吗？").arg(session->project.name),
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
                                           .arg(projectFileName(), QDir::toNativeSeparators(dir)));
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
            QStringLiteral("「%1」正在重建，请先停止任务再删除。").arg(session->project.name));
        return;
    }
    const auto answer = UserPrompts::current().question(
        this, QStringLiteral("删除工程"),
        QStringLiteral("将永久删除工程目录及其全部内容（影像不受影响，但空三/重建成果会一并删除）：\n\n%1\n\n"
                       "此操作不可恢复，确定删除吗？")
            .arg(QDir::toNativeSeparators(dir)),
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
            QStringLiteral("部分文件删除失败（可能被其他程序占用），请手动检查目录：\n%1").arg(QDir::toNativeSeparators(dir)));
    }
    RecentProjectsDb::remove(dir);
    startPage->refresh();
    statusLabel->setText(QStringLiteral("已删除工程：%1").arg(QDir::toNativeSeparators(dir)));
}

void AppShell::updateTabState(ProjectSession* session)
{
    const int index = tabIndexOf(session);
    if (index < 0)
        return;
    const SessionTabLook look = sessionTabLook(session->state());
    tabBar->setTabText(index, session->project.name + look.marker);
    tabBar->setTabTextColor(index, look.colour);
}

void AppShell::onSessionStateChanged(ProjectSession* session)
{
    updateTabState(session);
    if (session == currentSession())
        iconRail->updateRunButton(session);
    RecentProjectsDb::setStatus(session->project.projectDir, recentStatusWord(session->state()));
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
    // The camera-parameter step for a project with photographs comes here with its dialog.
}

// Commands, loaders and handlers whose dialogs and views are built elsewhere; they are wired
// from the start and do their work once those land.
void AppShell::importData() {}
void AppShell::exportData() {}
void AppShell::openSettings() {}
void AppShell::openAnalysisTools() {}
void AppShell::openContactDialog() {}
void AppShell::toggleRun() {}
void AppShell::openGcpEditor(ProjectSession*) {}
void AppShell::onSessionResultsChanged(ProjectSession*) {}
void AppShell::openResult(ProjectSession*, const QString&) {}
void AppShell::loadMapMarkers(ProjectSession*) {}
void AppShell::loadOrthoOverlay(ProjectSession*) {}
std::shared_ptr<scene::AtResult> AppShell::cachedAtResult(const ProjectRecord&) { return nullptr; }
bool AppShell::beginLoading(const QString&) { return false; }
void AppShell::onAtSceneLoaded(QFutureWatcher<scene::AtScene>*, ViewportWidget*) {}
void AppShell::onMeshLoaded(QFutureWatcher<scene::MeshData>*, ViewportWidget*) {}
void AppShell::onPointCloudLoaded(QFutureWatcher<scene::PointCloudData>*, ViewportWidget*) {}
void AppShell::onMarkersLoaded(ProjectSession*, ViewportWidget*, QFutureWatcher<QList<scene::LatLon>>*) {}
void AppShell::onOverlayLoaded(ViewportWidget*, QFutureWatcher<OverlayResult>*) {}
void AppShell::showSelectionInfo(const QString&, const QString&) {}
void AppShell::onImageActivated(const QString&) {}
void AppShell::onResultActivated(const QString&) {}
void AppShell::onGcpActivated() {}
void AppShell::onViewportMeasureUpdated(const QString&) {}
void AppShell::onViewportPhotoPicked(ViewportWidget*, const QString&) {}
void AppShell::onViewportTilesStats(ViewportWidget*, const QString&) {}
void AppShell::onSessionLogAppended(ProjectSession*, const QString&) {}
void AppShell::onMeasureModeSelected(int) {}
