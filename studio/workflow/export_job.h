#pragma once
// One export of a project's products into a folder of the user's choice: the triangulation as
// XML, the 3D Tiles, OBJ, OSGB and LAS trees, the orthophoto and the quality report. Runs on a
// thread of the global pool with its own copy of every input and touches no widget.
//
// Every file is written beside its destination under a temporary name and renamed over it only
// when all its bytes are there, so a failed copy leaves an older export's file as it was.
// Nothing is ever written outside the target folder, and a target that is, lies inside or
// holds the project's working directory is refused.

#include <QString>

struct ExportJob {
    QString atXmlPath;    // an existing XML triangulation result, else empty
    QString atResultPath; // the binary result when one exists, else the XML path
    QString cacheDir;
    QString projectName;
    QString workingDir;
    QString targetDir;
    int epsg = 0; // 0: the block's own local east-north-up frame
    bool exportAt = false;
    bool tiePoints = true;
    bool b3dm = false;
    bool obj = false;
    bool osgb = false;
    bool las = false;
    bool ortho = false;
    bool report = false;
};

// Files of one copy step: how many arrived whole and how many did not.
struct CopyCount {
    int copied = 0;
    int failed = 0;
    int files() const { return copied + failed; }
};

// The summary line: exported items joined by "、" in a fixed order (or "没有可导出的内容"),
// then "；失败：" and the failed items. A product counts as exported only when every one of its
// files was copied.
QString runExportJob(const ExportJob& job);

// outputBase + outSub, else (when that holds no file) productsBase + prodSub, into target +
// dstSub.
CopyCount copyProductTree(const QString& outSub, const QString& prodSub, const QString& dstSub, const ExportJob& job);
// Every file below source (hidden ones excepted), keeping relative paths. `root` is the folder
// no destination may leave (the destination itself when empty).
CopyCount copyTreeFiles(const QString& source, const QString& destination, const QString& root = QString());
// Only the files directly in source.
CopyCount copyFlatFiles(const QString& source, const QString& destination, const QString& root = QString());

// Copies `source` over `destination` through a temporary file in the destination's folder;
// the old destination stays untouched unless every byte arrived. False on any failure.
bool copyFileReplacing(const QString& source, const QString& destination);

// The refusal text when the target is, lies inside or holds the working directory (symbolic
// links resolved; the target need not exist yet); empty when the target is acceptable.
QString exportTargetConflict(const QString& targetDir, const QString& workingDir);

// The project name as one safe file-name part: separators, "..", control characters and
// characters no file system takes replaced by "_", cut so that name + suffix fits 255 bytes.
QString safeExportFileName(const QString& projectName, const QString& suffix);

// Whether `path` lies inside `root` (both cleaned; `root` itself does not count).
bool pathLiesInside(const QString& path, const QString& root);
