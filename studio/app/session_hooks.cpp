/*
 * Opens the CRS database and registers two functions with ProjectSession.
 */
#include "app/session_hooks.h"

#include "core/project_session.h"
#include "gcp/session_control_points.h"
#include "report/at_quality_report.h"
#include "scene/crs_database.h"

void installSessionHooks(const QString& engineFolder)
{
    // An open database is kept, and an empty folder skips only this step.
    if (!engineFolder.isEmpty() && !CrsDatabase::instance().isOpen())
        CrsDatabase::instance().open(engineFolder + QStringLiteral("/data/proj.db"));
    ProjectSession::setControlPointWriter(writeSessionControlPoints);
    ProjectSession::setReportBuilder(buildAtQualityReport);
}
