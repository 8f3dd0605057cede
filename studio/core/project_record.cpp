/*
 * Keeps a project's settings and converts them to two JSON forms: the project file that load() and
 * save() exchange with the disk, and the task spec that buildTaskSpec() makes for the engine.
 * load() fills a local record and assigns it to *this only at the end, so a failed load changes
 * nothing. On the way it updates older projects, first their files and then their values, because
 * the position lookup needs the POS store in its current place. A stored setting has to appear in
 * both load() and save(), or it is lost at the next save.
 */
#include "core/project_record.h"

#include "common/task_files.h"
#include "common/whole_file.h"
#include "core/json_fields.h"
#include "core/project_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace {

// save() writes this number as crs_schema. A file with a lower number, or with none, is a
// candidate for the CRS migration in load().
constexpr int kCrsSchema = 2;
constexpr int kWgs84 = 4326;
constexpr int kNormalFeatures = 20000;
constexpr int kDenseFeatures = 40000;

// A numeric feature_density wins and is folded to 0 or 1, so 0.5 gives 0 and 3 gives 1.
// feature_level counts only without it, and with neither key the result is 0.
int loadFeatureDensity(const QJsonObject& at)
{
    const QJsonValue density = at.value(QLatin1String("feature_density"));
    if (density.isDouble())
        return density.toDouble() >= 1.0 ? 1 : 0;
    // Older projects counted feature levels from 1; level 2 and up was the dense setting.
    return jsonInt(at, "feature_level", 1) >= 2 ? 1 : 0;
}

// A name not listed here passes through unchanged, which covers the current names as well as
// unknown ones.
QString migratedTaskType(const QString& type)
{
    if (type == QLatin1String("reconstruction_3d"))
        return QStringLiteral("at_ortho_mesh");
    if (type == QLatin1String("ortho_2d"))
        return QStringLiteral("at_ortho");
    if (type == QLatin1String("aerial_triangulation"))
        return QStringLiteral("at");
    return type;
}

QList<CameraOverride> loadCameraOverrides(const QJsonArray& array)
{
    QList<CameraOverride> overrides;
    for (const QJsonValue& element : array) {
        const QJsonObject o = element.toObject();
        CameraOverride c;
        c.group = jsonString(o, "group");
        // An element that is not an object reads as an empty one, so it has no group and is
        // dropped here too.
        if (c.group.isEmpty())
            continue;
        // A value that is not a number becomes 0.0 instead of being skipped, because a parameter
        // is known by its position: [3000, null, 2000] must keep 2000 as the third value.
        for (const QJsonValue& p : o.value(QLatin1String("parameters")).toArray())
            c.parameters.append(p.isDouble() ? p.toDouble() : 0.0);
        c.lockFlags = jsonInt(o, "lock_flags", 0);
        overrides.append(c);
    }
    return overrides;
}

QJsonArray cameraOverridesJson(const QList<CameraOverride>& overrides)
{
    QJsonArray array;
    for (const CameraOverride& c : overrides) {
        QJsonArray parameters;
        for (double p : c.parameters)
            parameters.append(p);
        array.append(QJsonObject{{"group", c.group}, {"parameters", parameters}, {"lock_flags", c.lockFlags}});
    }
    return array;
}

// An older project kept the POS store beside the project file; the cache folder is its place now.
// The move replaces the cached copy in one step, so a failed move loses neither file.
void moveLegacyPosStore(const ProjectRecord& record)
{
    const QString legacy = childPath(record.projectDir, QStringLiteral("pos.json"));
    if (!QFileInfo(legacy).isFile())
        return;
    // The rename does not create folders, so the cache folder has to exist first.
    QDir().mkpath(record.cacheDir());
    std::error_code error;
    // On Linux std::filesystem::rename replaces an existing target, which QFile::rename refuses to
    // do. The overload with an error code does not throw on a failed rename; the legacy file then
    // stays and the next load tries again.
    std::filesystem::rename(std::filesystem::path(legacy.toStdString()),
                            std::filesystem::path(record.posJsonPath().toStdString()), error);
}

// A legacy task text is rewritten scrambled under its new name, and dropped once the new one is
// there; one that does not parse stays where it is.
void migrateTaskText(const QString& folder, const QString& oldName, const QString& newName)
{
    const QString oldPath = childPath(folder, oldName);
    if (!QFileInfo::exists(oldPath))
        return;
    const QString newPath = childPath(folder, newName);
    // When both names exist the new file wins. This also completes an earlier migration that wrote
    // the new text but could not remove the old one.
    if (QFileInfo::exists(newPath)) {
        QFile::remove(oldPath);
        return;
    }
    const QJsonDocument doc = readJsonFile(oldPath);
    // The old text is removed only after the new one has been written, so a failed write leaves it
    // for the next load.
    if (!doc.isNull() && writeScrambledJson(newPath, doc))
        QFile::remove(oldPath);
}

} // namespace

QString projectFileName()
{
    return QStringLiteral("tessaly.project.json");
}

QString legacyProjectFileName()
{
    return QStringLiteral("project.vorn.json");
}

QString findProjectFile(const QString& folder)
{
    const QDir dir(folder);
    // The current name comes first, so a legacy file left in the folder does not hide the project
    // file that save() writes.
    for (const QString& name : {projectFileName(), legacyProjectFileName()}) {
        const QString path = dir.absoluteFilePath(name);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

void renameLegacyFile(const QString& folder, const QString& from, const QString& to)
{
    const QString oldPath = childPath(folder, from);
    const QString newPath = childPath(folder, to);
    if (!QFileInfo::exists(oldPath) || QFileInfo::exists(newPath))
        return;
    // The new name may contain a subfolder, as .kvcache/optatroi.json does, and the rename needs
    // that folder to exist.
    QDir().mkpath(QFileInfo(newPath).absolutePath());
    QFile::rename(oldPath, newPath);
}

bool ProjectRecord::initNew(const QString& folder, const QString& projectName, const QString& type)
{
    if (!QDir().mkpath(folder))
        return false;
    ProjectRecord fresh;
    fresh.name = projectName;
    fresh.taskType = type;
    fresh.projectDir = QDir(folder).absolutePath();
    // The pending notice is carried over the reset. The record is replaced before save() runs, so
    // it already describes the new project even when saving fails.
    fresh.pendingNote = pendingNote;
    *this = fresh;
    return save();
}

bool ProjectRecord::load(const QString& folder, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    const QString file = findProjectFile(folder);
    if (file.isEmpty())
        return fail(QStringLiteral("文件夹中没有项目文件：%1").arg(QDir::toNativeSeparators(folder)));
    QByteArray bytes;
    QString unreadable;
    if (!readWholeFile(file, kProjectFileMaxBytes, &bytes, &unreadable))
        return fail(QStringLiteral("无法读取项目文件：%1（%2）").arg(QDir::toNativeSeparators(file), unreadable));
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("项目文件已损坏，不是有效的 JSON 对象：%1").arg(QDir::toNativeSeparators(file)));
    const QJsonObject root = doc.object();

    // Everything that can make the load fail lies above this point; from here on files may be
    // renamed and missing values take their fallbacks.
    ProjectRecord r;
    r.projectDir = QDir(folder).absolutePath();
    // The content has already been read, so a rename that fails does not affect this load, and
    // findProjectFile() still accepts the legacy name next time.
    if (QFileInfo(file).fileName() == legacyProjectFileName())
        QFile::rename(file, childPath(r.projectDir, projectFileName()));
    // Needs projectDir, and must come before posEpsg() further down, which reads pos.json from the
    // cache folder.
    moveLegacyPosStore(r);
    r.migrateLegacyFiles();

    r.name = jsonString(root, "name", QFileInfo(r.projectDir).fileName());
    r.taskType = migratedTaskType(jsonString(root, "task_type", QStringLiteral("at_ortho_mesh")));
    r.posFile = jsonString(root, "pos_file");
    r.gcpFile = jsonString(root, "gcp_file");
    for (const QJsonValue& image : root.value(QLatin1String("images")).toArray())
        r.images.append(image.toString());

    const QJsonObject at = jsonObject(root, "at_options");
    r.sceneMode = jsonInt(at, "scene_mode", 0);
    r.rollingShutter = jsonBool(at, "rolling_shutter", false);
    r.featureDensity = loadFeatureDensity(at);
    r.matchMode = jsonInt(at, "match_mode", 0);
    r.atMode = jsonInt(at, "at_mode", 0);

    // These fallbacks apply to files that lack the key and are not all the same as the member
    // initialisers: osgb, las and tile_2d are off here but on in a new record.
    const QJsonObject recon = jsonObject(root, "recon_options");
    r.quality = jsonInt(recon, "quality", 2);
    r.osgb = jsonBool(recon, "osgb", false);
    r.b3dm = jsonBool(recon, "b3dm", true);
    r.las = jsonBool(recon, "las", false);
    r.obj = jsonBool(recon, "obj", false);
    r.geotiff = jsonBool(recon, "geotiff", true);
    r.tile2d = jsonBool(recon, "tile_2d", false);
    r.orthoCmPerPixel = jsonDouble(recon, "ortho_cm_per_pixel", 0.0);
    r.waterFlatten = jsonBool(recon, "water_flatten", false);
    r.smartHoleFill = jsonBool(recon, "smart_hole_fill", false);
    r.sheetOutput = jsonBool(recon, "sheet_output", false);
    // Files without crs_options codes may hold a single code under recon_options, which then
    // serves as both input and output. With 4547 there, both become 4547 and the migration below
    // has nothing to move.
    const int legacyEpsg = jsonInt(recon, "epsg", kWgs84);

    const QJsonObject crs = jsonObject(root, "crs_options");
    r.inputEpsg = jsonInt(crs, "input_epsg", legacyEpsg);
    r.outputEpsg = jsonInt(crs, "output_epsg", legacyEpsg);
    r.inputVertical = jsonInt(crs, "input_vertical", 0);
    r.outputVertical = jsonInt(crs, "output_vertical", 0);

    // In the older scheme the input CRS was that of the control points, which is the output CRS
    // now; the photographs' own CRS comes from the data.
    if (jsonInt(crs, "crs_schema", 1) < kCrsSchema && r.inputEpsg != kWgs84 && r.outputEpsg == kWgs84) {
        // Example: input 4547, output 4326 and no crs_schema give an output of 4547 and a notice
        // naming 4547. ProjectSession logs the notice and saves the project, and the schema number
        // in the saved file keeps this branch from running again.
        r.pendingNote = QStringLiteral("坐标系设置已按新规则迁移：原「输入坐标系」EPSG:%1 视为控制点坐标系，"
                                       "改为成果/控制点坐标系；影像 POS 坐标系改由数据决定")
                            .arg(r.inputEpsg);
        r.outputEpsg = r.inputEpsg;
        // The height setting moves along with the code, but an output height that was already
        // chosen is kept.
        if (r.inputVertical != 0 && r.outputVertical == 0)
            r.outputVertical = r.inputVertical;
    }
    // Must follow the migration, which still needs the input code from the file. From here on the
    // input side is what the POS store says, whatever the file held.
    r.inputEpsg = r.posEpsg();
    r.inputVertical = 0;

    r.cameraOverrides = loadCameraOverrides(root.value(QLatin1String("camera_overrides")).toArray());
    r.lastRunState = jsonString(root, "last_run_state");
    *this = r;
    return true;
}

bool ProjectRecord::save() const
{
    if (projectDir.isEmpty())
        return false;
    QJsonArray imageArray;
    for (const QString& image : images)
        imageArray.append(image);
    const QJsonObject at{{"scene_mode", sceneMode},
                         {"rolling_shutter", rollingShutter},
                         {"feature_density", featureDensity},
                         {"match_mode", matchMode},
                         {"at_mode", atMode}};
    const QJsonObject recon{{"quality", quality},
                            {"osgb", osgb},
                            {"b3dm", b3dm},
                            {"las", las},
                            {"obj", obj},
                            {"geotiff", geotiff},
                            {"tile_2d", tile2d},
                            {"ortho_cm_per_pixel", orthoCmPerPixel},
                            {"water_flatten", waterFlatten},
                            {"smart_hole_fill", smartHoleFill},
                            {"sheet_output", sheetOutput}};
    // The input code is taken from the POS store at the moment of saving, not from inputEpsg, so a
    // store imported since the load is reflected in the file.
    const QJsonObject crs{{"crs_schema", kCrsSchema},
                          {"input_epsg", posEpsg()},
                          {"output_epsg", outputEpsg},
                          {"input_vertical", 0},
                          {"output_vertical", outputVertical}};
    const QJsonObject root{{"name", name},
                           {"task_type", taskType},
                           {"pos_file", posFile},
                           {"gcp_file", gcpFile},
                           {"images", imageArray},
                           {"at_options", at},
                           {"recon_options", recon},
                           {"crs_options", crs},
                           {"camera_overrides", cameraOverridesJson(cameraOverrides)},
                           {"last_run_state", lastRunState}};

    // The project folder must exist already: saving never brings back a folder that was removed.
    return saveWholeFile(childPath(projectDir, projectFileName()), QJsonDocument(root).toJson(QJsonDocument::Indented),
                         nullptr, MissingFolder::Fail);
}

int ProjectRecord::addImages(const QStringList& paths)
{
    // A set keeps adding tens of thousands of photographs linear rather than quadratic.
    QSet<QString> known(images.cbegin(), images.cend());
    int added = 0;
    for (const QString& path : paths) {
        // QDir is used only to make the path absolute and tidy; the photograph need not exist. The
        // paths a/../b.jpg and b.jpg become the same entry, and a path repeated within one call is
        // added once.
        const QString absolute = QDir(path).absolutePath();
        if (known.contains(absolute))
            continue;
        known.insert(absolute);
        images.append(absolute);
        ++added;
    }
    return added;
}

bool ProjectRecord::isMeshTask() const
{
    return taskType == QLatin1String("at_mesh") || taskType == QLatin1String("at_ortho_mesh");
}

bool ProjectRecord::isOrthoTask() const
{
    return taskType == QLatin1String("at_ortho") || taskType == QLatin1String("at_ortho_mesh");
}

// Can run at every load, because each step does nothing once its old file is gone. When both names
// exist, a task text loses its old file, while renameLegacyFile() leaves both files in place.
void ProjectRecord::migrateLegacyFiles() const
{
    const QString w = workingDir();
    if (w.isEmpty())
        return;
    migrateTaskText(w, QStringLiteral("task_spec.json"), QStringLiteral("task.json"));
    for (const QString& stage : {QStringLiteral("at"), QStringLiteral("opt_at"), QStringLiteral("r3d")})
        migrateTaskText(w, legacyStageTaskFileName(stage), stageTaskFileName(stage));
    // atBinaryPath() and atResultPath() still try the old names, so a rename that fails here does
    // not hide the result.
    renameLegacyFile(w, QStringLiteral("vornat.bin"), QStringLiteral("kvat01.bin"));
    renameLegacyFile(w, QStringLiteral("atresult.bin"), QStringLiteral("kvat02.bin"));
    renameLegacyFile(w, QStringLiteral("optatroi.json"), QStringLiteral(".kvcache/optatroi.json"));
    renameLegacyFile(w, QStringLiteral("optatpose.bin"), QStringLiteral(".kvcache/optatpose.bin"));
}

QJsonObject ProjectRecord::buildTaskSpec() const
{
    QJsonObject spec;
    spec.insert("api_version", 1);
    spec.insert("function", QStringLiteral("pack"));
    spec.insert("working_dir", workingDir());
    spec.insert("project_name", name);
    spec.insert("images", QJsonArray::fromStringList(images));
    spec.insert("resolution_level", quality);
    spec.insert("reconstruct_mode", sceneMode);
    spec.insert("shutter_mode", rollingShutter ? 1 : 0);
    spec.insert("num_features", featureDensity == 1 ? kDenseFeatures : kNormalFeatures);
    // The output code is the only one placed in the spec; the code of the positions is kept in the
    // POS store itself.
    spec.insert("epsg", outputEpsg);
    // The engine reads the cached POS store, not the text file the user imported.
    const QString pos = posJsonPath();
    if (!pos.isEmpty() && QFileInfo::exists(pos))
        spec.insert("pos_file", pos);

    const bool mesh = isMeshTask();
    const bool ortho = isOrthoTask();
    // A format is requested only when the task type allows it: at_ortho with the osgb option on
    // still sends osgb as false, and the type at requests no product. pnts has no setting of its
    // own and follows b3dm.
    spec.insert("products", QJsonObject{{"osgb", mesh && osgb},
                                        {"obj", mesh && obj},
                                        {"las", mesh && las},
                                        {"geotiff", ortho && geotiff},
                                        {"b3dm", mesh && b3dm},
                                        {"pnts", mesh && b3dm},
                                        {"tile_2D", ortho && tile2d},
                                        {"xyz", false}});

    // The key is left out when there are no overrides, so a spec that has it holds at least one
    // camera group.
    if (!cameraOverrides.isEmpty())
        spec.insert("camera_overrides", cameraOverridesJson(cameraOverrides));

    spec.insert("ext", QJsonObject{{"match_mode", matchMode},
                                   {"at_mode", atMode},
                                   {"ortho_cm_per_pixel", orthoCmPerPixel},
                                   {"water_flatten", waterFlatten},
                                   {"smart_hole_fill", smartHoleFill},
                                   {"sheet_output", sheetOutput}});
    return spec;
}

QJsonObject ProjectRecord::buildTaskSpec(const QString& /*stage*/) const
{
    return buildTaskSpec();
}
