#pragma once
// The modal window in which the user manages a project's ground control points and marks them
// on the photographs: the point table, candidate photographs ranked for the selected point, the
// mark view and thumbnail strip, the coordinate system, text import and plausibility warnings.
// It edits the caller's set in place and saves nothing; the caller saves on acceptance.

#include "gcp/gcp_candidates.h"
#include "gcp/gcp_image_geo.h"
#include "scene/at_result.h"

#include <QDialog>
#include <QFutureWatcher>

#include <atomic>
#include <memory>

class GcpMarkView;
class GcpSet;
class GcpThumbStrip;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class GcpEditorDialog : public QDialog
{
    Q_OBJECT
public:
    GcpEditorDialog(QWidget* parent, GcpSet* gcps, const QStringList& imagePaths, int epsg, const QString& atResultPath,
                    const QString& cacheDir);
    ~GcpEditorDialog() override;

    int epsg() const { return epsgCode; }
    bool positionsLoaded() const { return geoLoaded; }
    // The points or the coordinate system differ from what the dialog opened with.
    bool hasUnsavedChanges() const;

    // Esc, the window's close button and "取消": with unsaved changes, asks whether to save
    // them first ("保存" accepts, "不保存" discards, "取消" keeps the dialog open).
    void reject() override;

    // Operations the buttons and views reach; public so a test can drive them the same way.
    void importPoints();
    void addPoint();
    void removePoint();
    void chooseCrs();
    void swapEastNorth();
    void setCrs(int code);
    void rebuildTable(int row);
    QString currentCandidatePath() const;
    void refreshCandidates(bool keepSelection);
    void selectCandidateByPath(const QString& path);

protected:
    // Enter in the point table ends the cell's edit only; it never saves and closes the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onCellEdited(QTreeWidgetItem* item, int column);
    void onUsageChanged(int row, int index);
    void showCandidateImage();
    void onMarkPlaced(const QPointF& pixel);
    void onMarkCleared();
    void startGeoLoad();
    void onGeoLoaded();
    void computeGeoStats();
    void updateCandidateStatus();
    void checkPlausibility();
    GcpPoint* currentPoint();
    int currentRow() const;
    void showObservationCount(int row);
    GcpCrs crs() const;

    GcpSet* gcps;
    QList<GcpPoint> openedPoints; // the set as the dialog opened with it
    int openedEpsg = 4326;
    QStringList imagePaths;
    QString cacheDir;
    int epsgCode = 4326;
    bool isGeographic = true;
    TmParams tmParams;
    scene::AtResult atResult;
    QList<scene::ImageGeo> imageGeo;
    GeoStats geo;
    bool geoLoaded = false;
    QFutureWatcher<QList<scene::ImageGeo>>* geoWatcher = nullptr;
    std::shared_ptr<std::atomic_bool> geoCancel;

    QTreeWidget* pointTable = nullptr;
    QListWidget* candidateList = nullptr;
    GcpMarkView* markView = nullptr;
    GcpThumbStrip* thumbStrip = nullptr;
    QLabel* hintLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* crsLabel = nullptr;
    QWidget* warningPanel = nullptr;
    QLabel* warningLabel = nullptr;
    QPushButton* swapButton = nullptr;
    QString currentImagePath;
    bool updating = false;
    bool fillingCandidates = false;
};
