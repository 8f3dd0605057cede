#pragma once
// One project as a plain value: its settings, photographs, options, camera overrides and last
// run state, stored as "tessaly.project.json" in the project folder. Loading migrates older
// projects and their engine files; saving replaces the project file whole or not at all.
// The path queries find each product in the project's working directory: every query tries fixed
// candidates in order and returns the first that exists, or an empty string. Queries never
// create folders. GUI thread (and the export task); no locking.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One camera group's starting intrinsics for the adjustment.
struct CameraOverride {
    // Lock bits: keep these parameters fixed in the adjustment.
    enum LockFlag { LockFocal = 1, LockPrincipalPoint = 2, LockDistortion = 4 };

    QString group;             // camera group name; never empty in a loaded record
    QList<double> parameters;  // fx, fy, cx, cy (pixels), k1, k2, k3, p1, p2
    int lockFlags = 0;

    bool operator==(const CameraOverride&) const = default;
};

class ProjectRecord {
public:
    QString name;
    QString projectDir;    // absolute; not stored in the file
    QString taskType;      // "at", "at_ortho", "at_mesh", "at_ortho_mesh", "at_gaussian"
    QString posFile;
    QString gcpFile;
    QString lastRunState;  // "running", "finished", "failed", "cancelled" or empty
    QString pendingNote;   // one-off notice for the session log; memory only
    QStringList images;

    // Triangulation options.
    int sceneMode = 0;  // 0 normal, 1 orbit, 2 inspection
    bool rollingShutter = false;
    int featureDensity = 0;  // 0 normal (20000 features), 1 dense (40000)
    int matchMode = 0;
    int atMode = 0;

    // Reconstruction options.
    int quality = 2;  // 1 high, 2 medium, 3 low
    bool osgb = true;
    bool b3dm = true;
    bool las = true;
    bool obj = false;
    bool geotiff = true;
    bool tile2d = true;
    double orthoCmPerPixel = 0.0;  // 0: automatic by ground sampling distance
    bool waterFlatten = false;
    bool smartHoleFill = false;
    bool sheetOutput = false;

    // CRS options.
    int inputEpsg = 4326;  // derived from the POS store, never chosen
    int outputEpsg = 4326;
    int inputVertical = 0;
    int outputVertical = 0;  // 0 ellipsoidal height, 1 normal height

    QList<CameraOverride> cameraOverrides;

    // Makes the folder (with parents) when missing, resets the record to a new project and saves
    // it. False when the folder cannot be made (record unchanged) or the save fails.
    bool initNew(const QString& folder, const QString& projectName, const QString& type);
    // Reads the folder's project file, migrating older projects and engine files first.
    // False, with the record and every file untouched, when there is no project file or it is
    // not a JSON object; `error` (when given) then holds the message for the user.
    bool load(const QString& folder, QString* error = nullptr);
    // Replaces "tessaly.project.json" in projectDir whole. False when projectDir is empty or
    // anything in opening, writing or committing fails; the previous file then stays as it was.
    bool save() const;
    // Appends each path, made absolute and cleaned, unless it is already in images (exact,
    // case-sensitive). Returns how many were appended.
    int addImages(const QStringList& paths);

    bool isMeshTask() const;   // "at_mesh" or "at_ortho_mesh"
    bool isOrthoTask() const;  // "at_ortho" or "at_ortho_mesh"

    // Moves the engine files of older projects to their current names and places.
    void migrateLegacyFiles() const;

    // Folders and files of the project.
    QString workingDir() const;   // projectDir + "/internal" when that exists, else projectDir
    QString cacheDir() const;     // W + "/.kvcache", not checked
    QString posJsonPath() const;  // cacheDir() + "/pos.json", not checked
    QString gcpJsonPath() const;  // projectDir + "/gcp.json", not checked
    QString stageTaskFilePath(const QString& stage) const;  // never empty when W is not

    // Products; empty when missing.
    QString atBinaryPath() const;
    QString atResultPath() const;
    QString atXmlPath() const;
    QString orthoTifPath() const;
    QString orthoTfwPath() const;
    QString orthoPrjPath() const;
    QString orthoPngPath() const;
    QString domTileDir() const;
    QString dsmTileDir() const;
    QString lasPath() const;
    QString objPath() const;
    QString refineMeshPath() const;
    QString pntsTilesetPath() const;
    QString b3dmTilesetPath() const;

    // EPSG code of the photograph positions: the positive "epsg" of the POS store ("pos.json"),
    // else 4326 from the photographs' EXIF GPS. The source text is "pos.json" or "EXIF".
    int posEpsg(QString* source = nullptr) const;

    // The task spec of a run, without "gdal_folder" and "task" (the engine client adds both).
    QJsonObject buildTaskSpec() const;
    // Same spec; the stage is not read (callers pass it for their own bookkeeping).
    QJsonObject buildTaskSpec(const QString& stage) const;
};

QString projectFileName();        // "tessaly.project.json"
QString legacyProjectFileName();  // "project.vorn.json"
// Absolute path of the folder's project file (current name first, then the legacy one), else empty.
QString findProjectFile(const QString& folder);
// Both names relative to the folder; when the old entry exists and the new one does not, makes
// the new one's parent folder and renames. Errors are ignored.
void renameLegacyFile(const QString& folder, const QString& from, const QString& to);
