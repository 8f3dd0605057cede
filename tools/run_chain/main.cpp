// run_chain: makes a project from a folder of photographs (or opens the project that folder
// already holds, keeping its settings), runs pack, at, opt_at and r3d through the studio's engine
// client and session, prints the session log as it grows and where the products are. Exit
// status 0 when the run finished, 1 when it failed, was stopped or the project could not be
// opened, 2 on a usage error.
//
//   run_chain PHOTO_DIR PROJECT_DIR [--task TYPE] [--engine PATH]

#include "core/algorithm_client.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "core/studio_settings.h"
#include "workflow/session_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QStringDecoder>
#include <QTextStream>

#include <cstdio>

#include <dirent.h>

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

bool isPhotoName(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == "jpg" || suffix == "jpeg" || suffix == "png" || suffix == "tif" || suffix == "tiff";
}

// The photographs of a folder by name. The folder is read byte for byte: a name that is not
// valid UTF-8 cannot be named through a decoded text, so Qt's own listing leaves it out without
// a word; here it lands in `skipped` (its bad bytes shown as U+FFFD) for the log to name.
QStringList photographsIn(const QString& folder, QStringList* skipped)
{
    QStringList photos;
    const QString absolute = QDir(folder).absolutePath();
    DIR* dir = ::opendir(QFile::encodeName(absolute).constData());
    if (!dir)
        return photos;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = decoder(raw);
        if (!isPhotoName(name))
            continue;
        if (decoder.hasError()) {
            skipped->append(name);
            continue;
        }
        const QString path = absolute + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            photos << path;
    }
    ::closedir(dir);
    photos.sort();
    skipped->sort();
    return photos;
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
    bool taskGiven = false;
    QString engine;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--task") && i + 1 < args.size()) {
            taskType = args[++i];
            taskGiven = true;
        }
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
    if (!engine.isEmpty())
        StudioSettings::setEnginePath(QFileInfo(engine).absoluteFilePath());
    // Control points, the quality report and the CRS database reach the sessions as they do in
    // the studio.
    const QString located = locateEngine();
    const SessionServices services = studioSessionServices(located.isEmpty() ? QString() : QFileInfo(located).absolutePath());

    QStringList skipped;
    const QStringList photos = photographsIn(positional[0], &skipped);
    if (photos.isEmpty()) {
        QTextStream(stderr) << "run_chain: no photographs in " << positional[0] << "\n";
        return 1;
    }

    ProjectRecord record;
    const QString projectDir = QDir(positional[1]).absolutePath();
    if (!findProjectFile(projectDir).isEmpty()) {
        // An existing project keeps its name, options, camera overrides and control points; a
        // corrupt project file is refused and left as it is.
        QString error;
        if (!record.load(projectDir, &error)) {
            QTextStream(stderr) << "run_chain: " << error << "\n";
            return 1;
        }
        if (taskGiven)
            record.taskType = taskType;
    } else if (!record.initNew(projectDir, QFileInfo(projectDir).fileName(), taskType)) {
        QTextStream(stderr) << "run_chain: cannot create the project in " << projectDir << "\n";
        return 1;
    }
    record.addImages(photos);
    if (!record.save()) {
        QTextStream(stderr) << "run_chain: cannot save the project in " << projectDir << "\n";
        return 1;
    }
    out() << "project " << projectDir << " (" << record.taskType << ", " << record.images.size() << " photographs)"
          << Qt::endl;

    SessionManager manager(services);
    ProjectSession* session = manager.createSession(record);
    // What the session logged while it was made (a migration note, unreadable control points).
    for (const QString& line : session->log())
        out() << line << Qt::endl;
    QObject::connect(session, &ProjectSession::logAppended, [](const QString& line) { out() << line << Qt::endl; });
    for (const QString& name : skipped)
        session->appendLog(QStringLiteral("已跳过文件名不是有效 UTF-8 的照片：%1").arg(name));
    // The session announces the quality report with one last resultsChanged after runFinished.
    QObject::connect(session, &ProjectSession::runFinished, &app, [session, &app] {
        if (session->state() != ProjectSession::Finished) {
            app.exit(1);
            return;
        }
        QObject::connect(session, &ProjectSession::resultsChanged, &app, [&app] { app.exit(0); });
    });
    QMetaObject::invokeMethod(&app, [&manager, session] { manager.requestRun(session); }, Qt::QueuedConnection);
    const int rc = app.exec();

    const ProjectRecord& p = session->project;
    out() << "state: " << QMetaEnum::fromType<ProjectSession::State>().valueToKey(session->state()) << Qt::endl;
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
