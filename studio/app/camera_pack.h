#pragma once
// The camera step's pack: the GUI thread's nested wait for "vorn-engine pack" of the project's
// "at" stage under a progress dialog whose cancel button kills the engine, and the camera groups
// read back from the packed stage task file (workflow/camera_groups.h).

#include "workflow/camera_groups.h"

#include <QList>

class ProjectRecord;
class ProjectSession;
class QWidget;

// Packs the project's "at" stage with the engine and reads the groups back. Every failure has
// been told to the user (title "相机参数") when the list comes back empty; a cancelled wait tells
// nothing. While the engine packs, `session` (when given: the project's own session) holds its
// runs, so the run queue does not start the project over the same task files.
QList<CameraGroupInfo> readCameraGroupsViaPack(QWidget* parent, ProjectRecord& project,
                                               ProjectSession* session = nullptr);
