// remember_project: adds a project folder to the studio's recent-projects list (name and folder
// from its project file), so the start page lists it. Exit status 0 when it was added, 1 when
// the folder holds no readable project, 2 on a usage error.
//
//   remember_project PROJECT_DIR

#include "core/project_record.h"
#include "workflow/recent_projects_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: remember_project PROJECT_DIR\n";
        return 2;
    }
    ProjectRecord record;
    if (!record.load(QDir(args[0]).absolutePath())) {
        QTextStream(stderr) << "remember_project: no project in " << args[0] << "\n";
        return 1;
    }
    RecentProjectsDb::upsert(record.name, record.projectDir);
    for (const RecentProjectRow& row : RecentProjectsDb::list()) {
        if (row.dir == record.projectDir) {
            QTextStream(stdout) << "recent project: " << row.name << " (" << QDir::toNativeSeparators(row.dir) << ")\n";
            return 0;
        }
    }
    QTextStream(stderr) << "remember_project: the recent-projects list could not be written\n";
    return 1;
}
