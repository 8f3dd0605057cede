// run_chain: makes a project from a folder of photographs, runs pack, at, opt_at and r3d through
// the studio's engine client and session, prints the session log as it grows and where the
// products are. Exit status 0 when the run finished, 1 when it failed or was stopped, 2 on a
// usage error.
//
//   run_chain PHOTO_DIR PROJECT_DIR [--task TYPE] [--engine PATH]

#include "app/session_hooks.h"
#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int usage()
{
    QTextStream(stderr) << "usage: run_chain PHOTO_DIR PROJECT_DIR [--task TYPE] [--engine PATH]\n"
                           "  TYPE: at, at_ortho, at_mesh, at_ortho_mesh (default)\n";
    return 2;
}

void printProduct(const char* label, const QString& path)
{
    out() << "  " << label << ": " << (path.isEmpty() ? QStringLiteral("(none)") : QDir::toNativeSeparators(path))
          << Qt::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    QStringList args = QCoreApplication::arguments().mid(1);
    QString taskType = QStringLiteral("at_ortho_mesh");
    QString engine;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--task") && i + 1 < args.size())
            taskType = args[++i];
        else if (args[i] == QLatin1String("--engine") && i + 1 < args.size())
            engine = args[++i];
        else if (args[i].startsWith(QLatin1String("--")))
            return usage();
        else
            positional << args[i];
    }
    if (positional.size() != 2)
        return usage();
    static const QStringList kTypes = {QStringLiteral("at"), QStringLiteral("at_ortho"), QStringLiteral("at_mesh"),
                                       QStringLiteral("at_ortho_mesh")};
    if (!kTypes.contains(taskType))
        return usage();
    if (!engine.isEmpty()) {
        QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
        settings.setValue(QStringLiteral("engine/path"), QFileInfo(engine).absoluteFilePath());
    }
    // Control points and the quality report reach the sessions as they do in the studio.
    const QString located = locateEngine();
    installSessionHooks(located.isEmpty() ? QString() : QFileInfo(located).absolutePath());

    const QDir photoDir(positional[0]);
    QStringList photos;
    for (const QFileInfo& info : photoDir.entryInfoList(QDir::Files, QDir::Name)) {
        const QString suffix = info.suffix().toLower();
        if (suffix == "jpg" || suffix == "jpeg" || suffix == "png" || suffix == "tif" || suffix == "tiff")
            photos << info.absoluteFilePath();
    }
    if (photos.isEmpty()) {
        QTextStream(stderr) << "run_chain: no photographs in " << positional[0] << "\n";
        return 1;
    }

    ProjectRecord record;
    const QString projectDir = QDir(positional[1]).absolutePath();
    if (!record.initNew(projectDir, QFileInfo(projectDir).fileName(), taskType)) {
        QTextStream(stderr) << "run_chain: cannot create the project in " << projectDir << "\n";
        return 1;
    }
    record.addImages(photos);
    if (!record.save()) {
        QTextStream(stderr) << "run_chain: cannot save the project in " << projectDir << "\n";
        return 1;
    }
    out() << "project " << projectDir << " (" << taskType << ", " << photos.size() << " photographs)" << Qt::endl;

    SessionManager manager;
    ProjectSession* session = manager.createSession(record);
    QObject::connect(session, &ProjectSession::logAppended, [](const QString& line) { out() << line << Qt::endl; });
    // The session announces the quality report with one last resultsChanged after runFinished.
    QObject::connect(session, &ProjectSession::runFinished, &app, [session, &app] {
        if (session->state != ProjectSession::Finished) {
            app.exit(1);
            return;
        }
        QObject::connect(session, &ProjectSession::resultsChanged, &app, [&app] { app.exit(0); });
    });
    QMetaObject::invokeMethod(&app, [&manager, session] { manager.requestRun(session); }, Qt::QueuedConnection);
    const int rc = app.exec();

    const ProjectRecord& p = session->project;
    out() << "state: " << QMetaEnum::fromType<ProjectSession::State>().valueToKey(session->state) << Qt::endl;
    out() << "working directory: " << QDir::toNativeSeparators(p.workingDir()) << Qt::endl;
    out() << "products:" << Qt::endl;
    printProduct("triangulation", p.atResultPath());
    printProduct("OBJ mesh", p.objPath());
    printProduct("3D Tiles mesh", p.b3dmTilesetPath());
    printProduct("LAS point cloud", p.lasPath());
    printProduct("3D Tiles points", p.pntsTilesetPath());
    printProduct("orthophoto", p.orthoTifPath());
    printProduct("orthophoto tiles", p.domTileDir());
    printProduct("surface model tiles", p.dsmTileDir());
    printProduct("run history", QFileInfo::exists(p.workingDir() + "/run_history.json")
                                    ? p.workingDir() + "/run_history.json"
                                    : QString());
    return rc;
}
