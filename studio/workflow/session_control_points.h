#pragma once
// Writes "control_point.json" for a session's run right after its pack step: the session's
// points, each mark named by the engine's image key from the "at" stage task file, in the
// project's output CRS as the CRS database describes it (without a database: as a projected
// system of unknown name).

#include "core/session_services.h"

#include <QString>

ControlPointFileResult writeSessionControlPoints(const GcpSet& points, const ProjectRecord& project,
                                                 const CrsDatabase* crs, const QString& path);
