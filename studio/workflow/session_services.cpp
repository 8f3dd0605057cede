/*
 * Fills the session services with the two functions and the shared CRS database, opening it only
 * when it is not open yet and an engine folder is given.
 */
#include "workflow/session_services.h"

#include "report/at_quality_report.h"
#include "scene/crs_database.h"
#include "workflow/session_control_points.h"

SessionServices studioSessionServices(const QString& engineFolder)
{
    CrsDatabase& crs = CrsDatabase::instance();
    if (!engineFolder.isEmpty() && !crs.isOpen())
        crs.open(engineFolder + QStringLiteral("/data/proj.db"));
    SessionServices services;
    services.writeControlPoints = writeSessionControlPoints;
    services.buildReport = buildAtQualityReport;
    services.crs = &crs;
    return services;
}
