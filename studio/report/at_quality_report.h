#pragma once
// The triangulation quality report: one self-contained HTML page (inline SVG charts, no outside
// resource) written to the working directory's "output/report/at_quality_report.html". Touches
// only files of the working directory, so it runs on a thread of the global thread pool.

#include <QString>

// Returns the page's path, or an empty string when there is no triangulation result, it holds
// no photograph, or the page cannot be written. The page is replaced whole or not at all, so
// two reports of one working directory at once leave one of the two pages, never a mix.
QString buildAtQualityReport(const QString& workingDir);

// The file name of the triangulation result the report reads in the working directory, the
// first that exists; empty when none does.
QString qualityReportResultFile(const QString& workingDir);
