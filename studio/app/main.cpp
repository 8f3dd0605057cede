#include "core/project_session.h"
#include "report/at_quality_report.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // Sessions live in core, which links no report code: hand them the report builder.
    ProjectSession::setReportBuilder(buildAtQualityReport);
    return 0;
}
