#pragma once
// The studio's only main window, frameless: its own title bar with the project tabs, the "＋"
// button and the caption buttons; the icon rail, the project stack (start page and one viewport
// per open project), the stage bar and the run log; the project dock on the right; the status
// text. It owns the session manager and binds tab i (i >= 1) to session i - 1.
//
// Moving and resizing go to the window system: a press on the empty title area or within the
// 6 px border asks for a system move or resize (`WindowSystemActions`), as the frame table of
// `hitTest` says.

#include "workflow/result_loading.h"
#include "workflow/window_frame.h"
#include "scene/at_result.h"
#include "scene/at_scene.h"
#include "scene/lat_lon.h"
#include "scene/mesh_data.h"
#include "scene/point_cloud_data.h"

#include <QHash>
#include <QMainWindow>
#include <QSharedPointer>
#include <QString>

template <typename T>
class QFutureWatcher;
class IconRail;
class ProjectDockPanel;
class ProjectRecord;
class ProjectSession;
class QDockWidget;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;
class SessionManager;
class StageProgressBar;
class StartPage;
class ViewportWidget;

class AppShell : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 1560;
    static constexpr int kInitialHeight = 940;
    static constexpr int kTitleBarHeight = 38;
    static constexpr int kCaptionButtonWidth = 46;
    static constexpr int kRunLogHeight = 140;
    static constexpr int kRunLogBlocks = 5000;
    static constexpr int kDockMinWidth = 300;
    static constexpr int kDockInitialWidth = 340;

    // Caption glyphs, in the code points of the caption font they stand for.
    static constexpr ushort kGlyphMinimize = 0xE921;
    static constexpr ushort kGlyphMaximize = 0xE922;
    static constexpr ushort kGlyphRestore = 0xE923;
    static constexpr ushort kGlyphClose = 0xE8BB;

    explicit AppShell(QWidget* parent = nullptr);
    ~AppShell() override;

    static QString appDisplayName();

    // The frame code of a point in window coordinates: the border table, then the caption for
    // the title bar's empty area and the tab bar beside its tabs.
    int hitTest(QPoint p) const;

    ProjectSession* currentSession() const;
    ViewportWidget* currentViewport() const;
    int tabIndexOf(ProjectSession* session) const;

    void openSessionTab(ProjectSession* session);
    void refreshCurrentSession();
    void onTabChanged(int index);
    void closeSessionTab(int index);
    void openProjectDir(const QString& dir);
    void deleteProject(const QString& dir);
    void updateTabState(ProjectSession* session);
    void onSessionStateChanged(ProjectSession* session);
    void refreshDockIfCurrent(ProjectSession* session);

    // Result loading and display.
    void onSessionResultsChanged(ProjectSession* session);
    void openResult(ProjectSession* session, const QString& kind);
    void loadMapMarkers(ProjectSession* session);
    void loadOrthoOverlay(ProjectSession* session);
    QSharedPointer<scene::AtResult> cachedAtResult(const ProjectRecord& project);
    bool beginLoading(const QString& what);
    void onAtSceneLoaded(QFutureWatcher<scene::AtScene>* watcher, ViewportWidget* viewport);
    void onMeshLoaded(QFutureWatcher<scene::MeshData>* watcher, ViewportWidget* viewport);
    void onPointCloudLoaded(QFutureWatcher<scene::PointCloudData>* watcher, ViewportWidget* viewport);
    void onMarkersLoaded(ProjectSession* session, ViewportWidget* viewport,
                         QFutureWatcher<QList<scene::LatLon>>* watcher);
    void onOverlayLoaded(ViewportWidget* viewport, QFutureWatcher<OverlayResult>* watcher);

    // Selection info and view handlers.
    void showSelectionInfo(const QString& kind, const QString& payload);
    void onImageActivated(const QString& path);
    void onResultActivated(const QString& key);
    void onGcpActivated();
    void onViewportMeasureUpdated(const QString& text);
    void onViewportPhotoPicked(ViewportWidget* viewport, const QString& imagePath);
    void onViewportTilesStats(ViewportWidget* viewport, const QString& text);
    void onSessionLogAppended(ProjectSession* session, const QString& line);
    void onMeasureModeSelected(int mode);

    // The control-point editor for a session, with its optional re-optimisation run.
    void openGcpEditor(ProjectSession* session);

    SessionManager* sessionManager = nullptr;
    IconRail* iconRail = nullptr;
    QWidget* titleBar = nullptr;
    QToolButton* maxButton = nullptr;
    QTabBar* tabBar = nullptr;
    QStackedWidget* projectStack = nullptr;
    StartPage* startPage = nullptr;
    StageProgressBar* stageBar = nullptr;
    ProjectDockPanel* dockPanel = nullptr;
    QDockWidget* projectDock = nullptr;
    QPlainTextEdit* runLog = nullptr;
    QLabel* statusLabel = nullptr;
    QHash<ProjectSession*, ViewportWidget*> viewports;
    bool loadingResult = false;
    // Full triangulation results for the selection info, per result file.
    AtResultCache atResultCache;

public slots:
    void newProject();
    void openProjectDialog();
    void importData();
    void exportData();
    void openSettings();
    void openAnalysisTools();
    void openContactDialog();
    void toggleRun();

    void toggleMaximized();
    void toggleLogPanel();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTitleBar();
    QToolButton* makeTitleBarButton(ushort glyph, const QString& objectName, const QString& toolTip);
    void syncMaxButton();
    // The resize cursor over the border, shown while the pointer is there.
    void showFrameCursor(int code);

    int frameCursorCode = HitClient;
    bool windowFilterInstalled = false;
};
