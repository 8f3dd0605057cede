#pragma once
// The result side of the main window: which product of a project its view shows, the decodes of
// triangulation scenes, meshes and point clouds on the global pool (one at a time), 3D Tiles
// streamed directly, the photographs' GPS markers and the orthophoto on the map, the cache of
// full triangulation results, the info rows of what the project tree selected, and the small
// handlers that tie each project's view to the window. What it has to say goes out as signals.

#include "core/background_task.h"
#include "core/project_session.h"
#include "workflow/result_loading.h"
#include "workflow/selection_info.h"
#include "workflow/view_kinds.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class OpenProjects;
class ProjectRecord;
class ViewportWidget;

class ResultPresenter : public QObject {
    Q_OBJECT
public:
    ResultPresenter(const OpenProjects& projects, QObject* parent);

    // Wires a newly opened project and its view, and puts its markers and overlay on the map.
    void attach(ProjectSession* session, ViewportWidget* viewport);

    void openResult(ProjectSession* session, ResultKind kind);
    void onSessionResultsChanged(ProjectSession* session);
    void loadMapMarkers(ProjectSession* session);
    void loadOrthoOverlay(ProjectSession* session);
    // Null when the project has no readable triangulation result.
    QSharedPointer<scene::AtResult> cachedAtResult(const ProjectRecord& project);
    // A guarded decode is under way.
    bool isLoading() const { return loadingResult; }

    // The project tree and the analysis panel.
    void showSelectionInfo(const QString& kind, const QString& payload);
    void onImageActivated(const QString& path);
    void onResultActivated(const QString& key);
    void onMeasureModeSelected(MeasureMode mode);

signals:
    void statusMessage(const QString& text);
    // Rows for the info panel.
    void selectionInfoReady(const QString& title, const InfoRows& rows);
    // The current project's view picked a photograph.
    void photoPicked(const QString& imagePath);
    // New results of the current project, before its view changes.
    void currentResultsChanged();

private:
    friend class AppShellTestAccess;

    // The one-decode-at-a-time guard.
    bool beginLoading(const QString& what);
    void onViewportPhotoPicked(ViewportWidget* viewport, const QString& imagePath);
    void onViewportTilesStats(ViewportWidget* viewport, const QString& text);

    const OpenProjects& projects;
    bool loadingResult = false;
    AtResultCache atResultCache;
    // Per view: a newer marker or overlay request replaces what an older one would still bring.
    struct MapRequests {
        LatestRequest markers;
        LatestRequest overlay;
    };
    QHash<ViewportWidget*, MapRequests> mapRequests;
};
