#pragma once
// Writes "control_point.json" for a session's run right after its pack step: the project's
// points from its "gcp.json", each mark named by the engine's image key from the "at" stage
// task file, in the project's output CRS as the CRS database describes it.

#include "core/project_session.h"

#include <QString>

ControlPointFileResult writeSessionControlPoints(const ProjectSession& session, const QString& path);
