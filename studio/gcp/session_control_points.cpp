/*
 * Turns a session's stored control points into the file its run reads, in three steps that each
 * depend on the one before: load the points, read the image keys, write. The first step that fails
 * ends the work with its own outcome, and the EPSG code and point count are filled in only on
 * success.
 */
#include "gcp/session_control_points.h"

#include "common/task_files.h"
#include "scene/crs_database.h"
#include "scene/gcp_set.h"
#include "scene/image_key_map.h"

ControlPointFileResult writeSessionControlPoints(const ProjectSession& session, const QString& path)
{
    ControlPointFileResult result;
    const ProjectRecord& project = session.project;
    GcpSet points;
    points.load(project.gcpJsonPath());
    if (points.points.isEmpty()) {
        result.outcome = ControlPointFileResult::NoPoints;
        return result;
    }
    const ImageKeyMap keys = readImageKeyMap(stageTaskFilePath(project.workingDir(), QStringLiteral("at")));
    if (keys.isEmpty()) {
        result.outcome = ControlPointFileResult::NoImageMap;
        return result;
    }
    const CrsDatabase& crs = CrsDatabase::instance();
    const int epsg = project.outputEpsg;
    // The geographic flag and the name are looked up from the same code that is written, so the
    // three agree.
    if (!points.writeControlPointFile(path, epsg, crs.isGeographicEpsg(epsg), crs.lookupEpsg(epsg).name, keys)) {
        result.outcome = ControlPointFileResult::WriteFailed;
        return result;
    }
    result.outcome = ControlPointFileResult::Written;
    result.epsg = epsg;
    result.pointCount = static_cast<int>(points.points.size());
    return result;
}
