/*
 * Brings a project's products onto its view and reports the outcome as signals. A request is
 * resolved to the session's viewport and the record's paths; it is then shown directly, or read by
 * a background task whose second callback applies the answer. The triangulation, mesh and point
 * cloud decodes share one flag across all projects, while markers and overlays bypass it and are
 * replaced per view. Each callback checks again that its view is still open. Call `attach` once
 * for each opened project, because a second call would double the connections.
 */
#include "app/result_presenter.h"

#include "app/open_projects.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "scene/at_scene.h"
#include "scene/las_reader.h"
#include "scene/ortho_georef.h"
#include "scene/point_cloud_data.h"
#include "scene/views/image_2d_view.h"
#include "scene/views/map_widget.h"
#include "scene/views/viewport_widget.h"

#include <QImageReader>
#include <QPointer>

// Only a reference to the open projects is kept, so they must outlive this object.
ResultPresenter::ResultPresenter(const OpenProjects& projects, QObject* parent) : QObject(parent), projects(projects)
{
}

// The two loads at the end find the view through `projects`, so the pair must be registered there
// before this call; otherwise nothing reaches the map.
void ResultPresenter::attach(ProjectSession* session, ViewportWidget* viewport)
{
    connect(viewport, &ViewportWidget::measureUpdated, this, [this](const QString& text) {
        // An empty text leaves the status as it is.
        if (!text.isEmpty())
            emit statusMessage(text);
    });
    connect(viewport, &ViewportWidget::photoPicked, this,
            [this, viewport](const QString& path) { onViewportPhotoPicked(viewport, path); });
    connect(viewport, &ViewportWidget::tilesStatsUpdated, this,
            [this, viewport](const QString& text) { onViewportTilesStats(viewport, text); });
    // A load failure in a background tab stays silent, since the status line speaks for the
    // current project.
    connect(viewport->imageView(), &Image2DView::loadFailed, this, [this, viewport](const QString& message) {
        if (viewport == projects.currentViewport())
            emit statusMessage(message);
    });
    // The map is keyed by the bare pointer, so the entry must go with the view; a later view at
    // the same address would otherwise inherit its requests. The pointer serves only as a key here
    // and must not be dereferenced.
    connect(viewport, &QObject::destroyed, this, [this, viewport] { mapRequests.remove(viewport); });
    connect(session, &ProjectSession::resultsChanged, this, [this, session] { onSessionResultsChanged(session); });

    loadMapMarkers(session);
    loadOrthoOverlay(session);
}

// The OBJ decides what opens: with a triangulation result and no OBJ it is the triangulation
// scene, in every other case the model. The signal goes out first, so listeners update before the
// view does.
void ResultPresenter::onSessionResultsChanged(ProjectSession* session)
{
    if (!session || session != projects.currentSession())
        return;
    emit currentResultsChanged();
    const ProjectRecord& project = session->project;
    if (!project.atResultPath().isEmpty() && project.objPath().isEmpty())
        openResult(session, ResultKind::At);
    else
        openResult(session, ResultKind::Model);
    loadOrthoOverlay(session);
}

// A caller that gets true must clear `loadingResult` in its completion callback, ahead of any
// early return; otherwise every later decode is refused. Call it only once the paths are known to
// exist, because a return between this and the task would also leave the flag set.
bool ResultPresenter::beginLoading(const QString& what)
{
    if (loadingResult) {
        emit statusMessage(QStringLiteral("正在加载，请稍候…"));
        return false;
    }
    loadingResult = true;
    emit statusMessage(QStringLiteral("正在加载%1…").arg(what));
    return true;
}

void ResultPresenter::openResult(ProjectSession* session, ResultKind kind)
{
    ViewportWidget* viewport = projects.viewportOf(session);
    if (!viewport)
        return;
    const ProjectRecord& project = session->project;
    // The decode's answer is dropped for a tab closed meanwhile (its view may linger until it is
    // deleted); the guard is still released.
    const QPointer<ViewportWidget> target(viewport);

    switch (kind) {
    case ResultKind::At: {
        const QString path = project.atResultPath();
        if (path.isEmpty()) {
            emit statusMessage(QStringLiteral("空三尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("空三结果")))
            return;
        // The worker gets a copy of the path and never touches the record, which stays with the
        // GUI thread.
        runInBackground(
            this, [path] { return scene::loadAtScene(path, kAtScenePointBudget); },
            [this, target](const scene::AtScene& atScene) {
                loadingResult = false;
                if (!target || !projects.isOpenView(target))
                    return;
                // Cameras without points, or points without cameras, still make a scene; only when
                // both are missing does it count as a failure.
                if (atScene.cameras.isEmpty() && atScene.points.isEmpty()) {
                    emit statusMessage(loadFailureText(QStringLiteral("空三结果解析失败"), atScene.error));
                    return;
                }
                target->showAtScene(atScene);
                emit statusMessage(atSceneStatusText(int(atScene.cameras.size()), atScene.points.size()));
            });
        return;
    }
    case ResultKind::Model: {
        const QString tileset = project.b3dmTilesetPath();
        // Streaming comes before the guard, so a tileset can open even while a decode is running.
        // If the view refuses the tileset, control falls through to the mesh files.
        if (!tileset.isEmpty() && viewport->showTileset(tileset)) {
            emit statusMessage(QStringLiteral("三维模型（3D Tiles 流式加载中…）"));
            return;
        }
        const QString obj = project.objPath();
        const QString ply = project.refineMeshPath();
        // One of the two files is enough, so the loader may receive an empty path for the other.
        if (obj.isEmpty() && ply.isEmpty()) {
            emit statusMessage(QStringLiteral("三维模型尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("三维模型")))
            return;
        runInBackground(
            this, [obj, ply] { return loadMeshWithFallback(obj, ply); },
            [this, target](const scene::MeshData& mesh) {
                loadingResult = false;
                if (!target || !projects.isOpenView(target))
                    return;
                if (mesh.parts.isEmpty()) {
                    emit statusMessage(loadFailureText(QStringLiteral("模型加载失败"), mesh.error));
                    return;
                }
                target->showMesh(mesh);
                emit statusMessage(meshStatusText(mesh));
            });
        return;
    }
    case ResultKind::PointCloud: {
        const QString tileset = project.pntsTilesetPath();
        // Same order as for the model: a missing or refused tileset leads on to the LAS file.
        if (!tileset.isEmpty() && viewport->showTileset(tileset)) {
            emit statusMessage(QStringLiteral("点云（LOD 流式加载中…）"));
            return;
        }
        const QString las = project.lasPath();
        if (las.isEmpty()) {
            emit statusMessage(QStringLiteral("点云尚未生成"));
            return;
        }
        if (!beginLoading(QStringLiteral("点云")))
            return;
        runInBackground(
            this, [las] { return scene::readLasPoints(las, kLasPointBudget); },
            [this, target](const scene::PointCloudData& cloud) {
                loadingResult = false;
                if (!target || !projects.isOpenView(target))
                    return;
                if (cloud.points.isEmpty()) {
                    emit statusMessage(loadFailureText(QStringLiteral("点云加载失败"), cloud.error));
                    return;
                }
                target->showPointCloud(cloud);
                emit statusMessage(pointCloudStatusText(cloud.points.size()));
            });
        return;
    }
    case ResultKind::Ortho: {
        const QString png = project.orthoPngPath();
        if (png.isEmpty()) {
            emit statusMessage(QStringLiteral("正射影像尚未生成"));
            return;
        }
        // Only the headers are read here: the world file, the TIFF's first directory and the
        // preview's size.
        const OrthoGeoref georef = readOrthoGeoref(project.orthoTfwPath(), project.orthoPrjPath(), project.orthoTifPath());
        // The georeference describes the TIFF while the view shows the PNG, so both widths go into
        // the scale. An unreadable PNG header gives an invalid size, whose width is -1.
        const QSize previewSize = QImageReader(png).size();
        const double metresPerPixel = orthoMetresPerPixel(georef.pixelSizeX, georef.width, previewSize.width());
        viewport->showOrtho(png, metresPerPixel);
        emit statusMessage(orthoStatusText(metresPerPixel));
        return;
    }
    case ResultKind::Gaussian:
        emit statusMessage(QStringLiteral("3D 高斯重建即将支持"));
        return;
    }
}

QSharedPointer<scene::AtResult> ResultPresenter::cachedAtResult(const ProjectRecord& project)
{
    return atResultCache.get(project);
}

// A null session yields an empty photograph list and so ends at the check below.
void ResultPresenter::loadMapMarkers(ProjectSession* session)
{
    ViewportWidget* viewport = projects.viewportOf(session);
    const QStringList images = session ? session->project.images : QStringList();
    if (!viewport || images.isEmpty())
        return;
    const QPointer<ProjectSession> owner(session);
    const QPointer<ViewportWidget> target(viewport);
    mapRequests[viewport].markers.run(
        this, [images] { return readImageLatLons(images); },
        [this, owner, target](const QList<scene::LatLon>& markers) {
            // Both must still exist: the markers go to the view, the log line to the session.
            if (!owner || !target || !projects.isOpenView(target))
                return;
            int valid = 0;
            for (const scene::LatLon& m : markers)
                valid += m.valid ? 1 : 0;
            // With no valid position the map and the log stay untouched. Otherwise the whole list
            // is passed on, invalid entries included: 3 positions among 5 photographs are logged
            // as 3/5.
            if (valid == 0)
                return;
            target->mapWidget()->setMarkers(markers);
            owner->appendLog(
                QStringLiteral("已解析 %1/%2 张影像的 GPS 位置（见「地图」视图）").arg(valid).arg(markers.size()));
        });
}

void ResultPresenter::loadOrthoOverlay(ProjectSession* session)
{
    ViewportWidget* viewport = projects.viewportOf(session);
    if (!viewport)
        return;
    // This reference points into the hash, so nothing may insert into or remove from `mapRequests`
    // while it is in use.
    MapRequests& requests = mapRequests[viewport];
    const ProjectRecord& project = session->project;
    const QString dom = project.domTileDir();
    // Called even when both folders are empty, so the map does not keep folders from an earlier
    // state.
    viewport->mapWidget()->setTileDirs(dom, project.dsmTileDir());
    if (!dom.isEmpty()) {
        // The map shows the local tiles; an overlay still on its way would cover them.
        requests.overlay.supersede();
        return;
    }
    const QString png = project.orthoPngPath();
    const QString tfw = project.orthoTfwPath();
    // The preview and its world file are both required; the projection text and the TIFF may be
    // missing.
    if (png.isEmpty() || tfw.isEmpty())
        return;
    const QString prj = project.orthoPrjPath();
    const QString tif = project.orthoTifPath();
    // The overlay lies where the project's output system puts it (asked of the CRS database
    // here, on the GUI thread); UTM about the projection text's meridian otherwise.
    const TmParams projection = overlayProjectionFor(project.outputEpsg);
    const QPointer<ViewportWidget> target(viewport);
    requests.overlay.run(
        this, [png, tfw, prj, tif, projection] { return loadOverlayImage(png, tfw, prj, tif, projection); },
        [this, target](const OverlayResult& overlay) {
            if (!target || !projects.isOpenView(target) || !overlay.valid)
                return;
            target->mapWidget()->setOverlay(overlay.image, overlay.west, overlay.north, overlay.east, overlay.south);
        });
}

// An unknown kind or no current project emits nothing, so the panel keeps its rows. The payload's
// meaning depends on the kind: a photograph path, a camera id or a result key; control points
// ignore it and use the session's own list.
void ResultPresenter::showSelectionInfo(const QString& kind, const QString& payload)
{
    ProjectSession* s = projects.currentSession();
    const std::optional<SelectionKind> selected = selectionKindFromKey(kind);
    if (!s || !selected)
        return;
    const ProjectRecord& project = s->project;
    InfoRows rows;
    switch (*selected) {
    case SelectionKind::Image:
        rows = imageInfoRows(payload, project.stageTaskFilePath(QStringLiteral("at")));
        break;
    case SelectionKind::Camera:
        rows = cameraInfoRows(payload, project.stageTaskFilePath(QStringLiteral("at")), cachedAtResult(project));
        break;
    case SelectionKind::Gcp:
        rows = gcpInfoRows(s->controlPoints);
        break;
    case SelectionKind::Result:
        rows = resultInfoRows(payload, project);
        break;
    case SelectionKind::Group:
        // A folder of photographs: the panel keeps what it shows.
        return;
    }
    emit selectionInfoReady(selectionInfoTitle(kind), rows);
}

void ResultPresenter::onImageActivated(const QString& path)
{
    ViewportWidget* viewport = projects.currentViewport();
    if (!viewport)
        return;
    // The photograph goes through the orthophoto call with 0 metres per pixel, as a perspective
    // picture has no single ground scale.
    viewport->showOrtho(path, 0);
    emit statusMessage(QStringLiteral("影像：%1").arg(path));
}

// The key is looked up before anything opens; an unknown one is ignored without a message.
void ResultPresenter::onResultActivated(const QString& key)
{
    ProjectSession* s = projects.currentSession();
    const std::optional<ResultKind> kind = resultKindFromKey(key);
    if (s && kind)
        openResult(s, *kind);
}

void ResultPresenter::onViewportPhotoPicked(ViewportWidget* viewport, const QString& imagePath)
{
    // Every attached view is connected here, so picks from background tabs are dropped. The null
    // test comes first because a null view would equal a null current view.
    if (viewport && viewport == projects.currentViewport())
        emit photoPicked(imagePath);
}

void ResultPresenter::onViewportTilesStats(ViewportWidget* viewport, const QString& text)
{
    if (viewport && viewport == projects.currentViewport())
        emit statusMessage(text);
}

void ResultPresenter::onMeasureModeSelected(MeasureMode mode)
{
    ViewportWidget* viewport = projects.currentViewport();
    if (!viewport)
        return;
    viewport->imageView()->setMeasureMode(int(mode));
    // Measuring takes place in the image view, so choosing a mode brings its page forward;
    // switching measuring off leaves the page as it is.
    if (mode != MeasureMode::None)
        viewport->showPage(ViewportWidget::kImagePage);
}
