#include "report/at_quality_report.h"

// Not built yet: no page is written, which callers treat as "no report".
QString buildAtQualityReport(QString workingDir)
{
    Q_UNUSED(workingDir);
    return {};
}
