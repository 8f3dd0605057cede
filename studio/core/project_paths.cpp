/*
 * Finds a project's files on disk and reads the coordinate system of its photograph positions. The
 * product queries start from workingDir(), give an empty string when there is no project folder,
 * and otherwise try their candidate places in order of preference. Nothing is cached: each call
 * looks at the disk again, so an answer can change while a run writes files. ProjectSession relies
 * on this, since it plans the stages of a run from which results are found.
 */
#include "core/project_paths.h"
#include "common/whole_file.h"

#include "core/json_fields.h"
#include "core/project_record.h"
#include "common/task_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

namespace {

constexpr int kWgs84 = 4326;

// The first file under root (every subfolder, in the order the file system lists them) whose
// name matches the pattern; symbolic links to folders are not followed, so a loop cannot trap it.
QString firstFileBelow(const QString& root, const QString& pattern)
{
    if (!QFileInfo(root).isDir())
        return {};
    // Qt matches these name patterns without regard to case, so *.las also finds a file ending in
    // .LAS. Hidden makes the search list dot files and enter dot folders.
    QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QString firstFileIn(const QString& folder, const QString& pattern)
{
    if (!QFileInfo(folder).isDir())
        return {};
    QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden);
    return it.hasNext() ? it.next() : QString();
}

// Picks the tileset.json with the fewest slashes in its path, because tilesets can nest and the
// outermost one leads to the others. All candidates share the root, so the counts compare
// directly: root/tileset.json wins over root/a/tileset.json whichever is listed first. On a tie
// the first one listed stays.
QString shallowestTilesetBelow(const QString& root)
{
    if (!QFileInfo(root).isDir())
        return {};
    QString best;
    qsizetype bestDepth = 0;
    QDirIterator it(root, {QStringLiteral("tileset.json")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const qsizetype depth = path.count(QLatin1Char('/'));
        if (best.isEmpty() || depth < bestDepth) {
            best = path;
            bestDepth = depth;
        }
    }
    return best;
}

// The order of the names is the order of preference: when several of the files exist, the earliest
// name wins.
QString firstExisting(const QString& folder, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString path = existingOrEmpty(childPath(folder, QLatin1String(name)));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace

QString childPath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QString productImagePath(const QString& folder, const QString& name)
{
    // Without this check an empty folder would turn into /output/images/, a path at the root of
    // the file system.
    if (folder.isEmpty())
        return {};
    const QString current = existingOrEmpty(folder + QStringLiteral("/output/images/") + name);
    if (!current.isEmpty())
        return current;
    return existingOrEmpty(folder + QStringLiteral("/Products/tiff/") + name);
}

QString existingOrEmpty(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

QString tileDirIfIndexed(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo::exists(childPath(folder, QStringLiteral("2d_tile.json"))))
        return {};
    return folder;
}

QString ProjectRecord::workingDir() const
{
    if (projectDir.isEmpty())
        return {};
    // Looked up on each call: once an entry named internal appears, every path built on the
    // working directory moves into it, while gcp.json stays beside the project file.
    const QString internal = childPath(projectDir, QStringLiteral("internal"));
    return QFileInfo::exists(internal) ? internal : projectDir;
}

QString ProjectRecord::cacheDir() const
{
    const QString w = workingDir();
    return w.isEmpty() ? QString() : childPath(w, QStringLiteral(".kvcache"));
}

QString ProjectRecord::posJsonPath() const
{
    const QString cache = cacheDir();
    return cache.isEmpty() ? QString() : childPath(cache, QStringLiteral("pos.json"));
}

QString ProjectRecord::gcpJsonPath() const
{
    return projectDir.isEmpty() ? QString() : childPath(projectDir, QStringLiteral("gcp.json"));
}

QString ProjectRecord::stageTaskFilePath(const QString& stage) const
{
    const QString w = workingDir();
    // The leading :: reaches the free function of the same name; the bare name would find this
    // member instead.
    return w.isEmpty() ? QString() : ::stageTaskFilePath(w, stage);
}

QString ProjectRecord::atBinaryPath() const
{
    const QString w = workingDir();
    return w.isEmpty() ? QString() : firstExisting(w, {"kvat01.bin", "vornat.bin"});
}

QString ProjectRecord::atResultPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    // A binary result under any of these names wins over the XML one. When both are missing,
    // ProjectSession::stagesToRun() plans a triangulation.
    const QString binary = firstExisting(w, {"kvat02.bin", "atresult.bin", "optat.bin"});
    return binary.isEmpty() ? atXmlPath() : binary;
}

QString ProjectRecord::atXmlPath() const
{
    const QString w = workingDir();
    return w.isEmpty() ? QString() : firstExisting(w, {"opatat.xml", "vornatfile.xml"});
}

QString ProjectRecord::orthoTifPath() const
{
    return productImagePath(workingDir(), QStringLiteral("dom.tif"));
}

QString ProjectRecord::orthoTfwPath() const
{
    return productImagePath(workingDir(), QStringLiteral("dom.tfw"));
}

QString ProjectRecord::orthoPrjPath() const
{
    return productImagePath(workingDir(), QStringLiteral("dom.prj"));
}

QString ProjectRecord::orthoPngPath() const
{
    return productImagePath(workingDir(), QStringLiteral("dom.png"));
}

QString ProjectRecord::domTileDir() const
{
    const QString w = workingDir();
    return w.isEmpty() ? QString() : tileDirIfIndexed(w + QStringLiteral("/output/images/domtile"));
}

QString ProjectRecord::dsmTileDir() const
{
    const QString w = workingDir();
    return w.isEmpty() ? QString() : tileDirIfIndexed(w + QStringLiteral("/output/images/dsmtile"));
}

QString ProjectRecord::lasPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    // When several files match, the one the file system lists first is taken, so the choice
    // follows neither name nor date.
    const QString current = firstFileBelow(w + QStringLiteral("/output/pointcloud/las"), QStringLiteral("*.las"));
    return current.isEmpty() ? firstFileBelow(w + QStringLiteral("/Products/las"), QStringLiteral("*.las")) : current;
}

QString ProjectRecord::objPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    const QString current = firstFileBelow(w + QStringLiteral("/output/model/obj"), QStringLiteral("*.obj"));
    return current.isEmpty() ? firstFileBelow(w + QStringLiteral("/Products/obj"), QStringLiteral("*.obj")) : current;
}

QString ProjectRecord::refineMeshPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    // The search goes from the narrowest place to the widest. The last attempt walks the whole
    // working directory, which can take long on a large project.
    QString path = firstFileBelow(w + QStringLiteral("/.kvcache/reconstruction"), QStringLiteral("refinemesh.ply"));
    if (path.isEmpty())
        path = firstFileIn(w + QStringLiteral("/RefineMesh"), QStringLiteral("*_refinemesh.ply"));
    if (path.isEmpty())
        path = firstFileBelow(w, QStringLiteral("refine_mesh.ply"));
    return path;
}

QString ProjectRecord::pntsTilesetPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    // Each root is searched completely before the next one, and a tileset directly in the root
    // folder wins over a nested one.
    for (const char* root : {"/output/pointcloud/pnts", "/Products/pnts"}) {
        const QString folder = w + QLatin1String(root);
        QString path = existingOrEmpty(childPath(folder, QStringLiteral("tileset.json")));
        if (path.isEmpty())
            path = firstFileBelow(folder, QStringLiteral("tileset.json"));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QString ProjectRecord::b3dmTilesetPath() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return {};
    const QString fixed = existingOrEmpty(w + QStringLiteral("/output/model/b3dm/tileset.json"));
    if (!fixed.isEmpty())
        return fixed;
    // Products is looked at only when nothing at all turns up below /output.
    for (const char* root : {"/output", "/Products"}) {
        const QString path = shallowestTilesetBelow(w + QLatin1String(root));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

int ProjectRecord::posEpsg(QString* source) const
{
    int epsg = 0;
    const QString path = posJsonPath();
    if (!path.isEmpty()) {
        QByteArray bytes;
        // An unreadable or malformed store, a missing key and a value that is not a number all
        // leave epsg at 0. So a numeric 4547 is returned as it is, while the text "4547" or the
        // number -1 ends in 4326 with the source "EXIF".
        if (readWholeFile(path, kSideFileMaxBytes, &bytes))
            epsg = jsonInt(QJsonDocument::fromJson(bytes).object(), "epsg", 0);
    }
    if (epsg > 0) {
        if (source)
            *source = QStringLiteral("pos.json");
        return epsg;
    }
    if (source)
        *source = QStringLiteral("EXIF");
    return kWgs84;
}
