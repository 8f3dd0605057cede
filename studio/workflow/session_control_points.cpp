/*
 * Writes a session's control points to a file and reports the outcome. The checks run in order, no
 * points, then no image map, then a failed write, and the first that applies decides the outcome.
 * Only a written file sets epsg and pointCount in the result.
 */
#include "workflow/session_control_points.h"

#include "common/task_files.h"
#include "core/project_record.h"
#include "scene/crs_database.h"
#include "scene/gcp_set.h"
#include "scene/image_key_map.h"

ControlPointFileResult writeSessionControlPoints(const GcpSet& points, const ProjectRecord& project,
                                                 const CrsDatabase* crs, const QString& path)
{
    ControlPointFileResult result;
    if (points.points.isEmpty()) {
        result.outcome = ControlPointFileResult::NoPoints;
        return result;
    }
    // The map comes from the "at" stage task file, so that file has to exist before this call.
    const ImageKeyMap keys = readImageKeyMap(stageTaskFilePath(project.workingDir(), QStringLiteral("at")));
    if (keys.isEmpty()) {
        result.outcome = ControlPointFileResult::NoImageMap;
        return result;
    }
    const int epsg = project.outputEpsg;
    // A null crs means not geographic and an empty name.
    const bool geographic = crs && crs->isGeographicEpsg(epsg);
    const QString crsName = crs ? crs->lookupEpsg(epsg).name : QString();
    if (!points.writeControlPointFile(path, epsg, geographic, crsName, keys)) {
        result.outcome = ControlPointFileResult::WriteFailed;
        return result;
    }
    result.outcome = ControlPointFileResult::Written;
    result.epsg = epsg;
    result.pointCount = static_cast<int>(points.points.size());
    return result;
}
