#pragma once
// The triangulation quality report: one HTML page written to the working directory's
// "output/report/at_quality_report.html". Touches only files of the working directory, so it
// runs on a thread of the global thread pool.

#include <QString>

// Returns the page's path, or an empty string when there is no triangulation result, it holds
// no photograph, or the page cannot be written.
QString buildAtQualityReport(QString workingDir);
