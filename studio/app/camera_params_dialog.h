#pragma once
// The camera step before a triangulation: the user confirms, and may edit, the interior
// orientation of every camera group (one tab each) as the engine's pack step found it, and may
// keep focal length, principal point or distortion fixed in the adjustment. Confirmed values
// become the project's camera overrides, which every later task spec carries to the engine.

#include "workflow/camera_groups.h"

#include <QDialog>
#include <QList>

class ProjectRecord;
class ProjectSession;
class QCheckBox;
class QDoubleSpinBox;
class QTabWidget;

// The widgets of one camera tab (owned by the tab's page).
struct CameraPageControls {
    QDoubleSpinBox* fx = nullptr;
    QDoubleSpinBox* fy = nullptr;
    QDoubleSpinBox* cx = nullptr;
    QDoubleSpinBox* cy = nullptr;
    QList<QDoubleSpinBox*> distortion; // k1, k2, k3, p1, p2
    QCheckBox* lockFocal = nullptr;
    QCheckBox* lockPrincipalPoint = nullptr;
    QCheckBox* lockDistortion = nullptr;
};

class CameraParamsDialog : public QDialog {
    Q_OBJECT
public:
    CameraParamsDialog(QWidget* parent, const QList<CameraGroupInfo>& groups);
    ~CameraParamsDialog() override;

    QWidget* buildCameraPage(int index);
    // Back to the values and locks the pack step gave the group.
    void resetPage(int index);
    // The groups with the values and locks as edited; everything else as the pack step read it.
    QList<CameraGroupInfo> collectOverrides() const;

private:
    QList<CameraGroupInfo> groups;
    QList<CameraPageControls> pages;
    QTabWidget* tabWidget = nullptr;
};

// The whole camera step for a project: packs it, shows the dialog and on confirmation replaces
// the project's camera overrides and saves the project. True only when the user confirmed and
// the project file was written; a failed save is told to the user (the overrides then stay in
// the record for the next save). `session`, when given, is the project's session: its runs are
// held until the step is over.
bool openCameraParams(QWidget* parent, ProjectRecord& project, ProjectSession* session = nullptr);
