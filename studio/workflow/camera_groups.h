#pragma once
// The camera groups of a project as the engine sees them: the camera step packs the project's
// "at" stage with the engine ("vorn-engine pack") and reads the camera table of the packed stage
// task file, which gives every group's starting focal length, principal point, distortion and
// lock flags. The reading of that table is a pure function; the pack step itself, a wait under a
// progress dialog, is the camera step's (app/camera_pack.h).

#include "core/project_session.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

// Keeps a session's runs back for as long as it lives (the camera step writes the project's task
// files and overrides outside the run pipeline); a session closed meanwhile is simply forgotten.
class SessionRunHold {
public:
    explicit SessionRunHold(ProjectSession* session);
    ~SessionRunHold();
    SessionRunHold(const SessionRunHold&) = delete;
    SessionRunHold& operator=(const SessionRunHold&) = delete;

private:
    QPointer<ProjectSession> session_;
};

// One camera group of the packed "at" stage.
struct CameraGroupInfo {
    QString group;       // the engine's identifier of the group (folder and camera key)
    QString cameraName;
    QString exifId;      // camera model from the photographs' metadata
    int width = 0;
    int height = 0;
    int focalSource = 0; // 1 XMP / vendor, 2 built-in table, 3 EXIF mm, 4 35 mm equivalent, 5 estimate
    QList<double> parameters; // always 9: fx, fy, cx, cy (pixels), k1, k2, k3, p1, p2
    int lockFlags = 0;   // bit 0 focal length, bit 1 principal point, bit 2 distortion fixed
};

// Text of a focal source code; "未知" for any code outside 1 to 5.
QString focalSourceDescription(int focalSource);

// The groups of a packed stage object's "camera_meta_data", in file order. Missing texts are
// empty, missing numbers 0, the parameters cut or padded with 0 to nine; the focal length is made
// isotropic (fx = fy = their mean), and a vendor-calibrated group (source 1) without lock flags
// starts with all three blocks locked.
QList<CameraGroupInfo> cameraGroupsFromStage(const QJsonObject& stage);

// Title of the camera tab of group `index`: the group's last path component, else the camera
// name, else "相机 N" (N counting from 1).
QString cameraTabTitle(const CameraGroupInfo& group, int index);
