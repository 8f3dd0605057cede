#pragma once
// The photographs of a folder tree: every file whose name ends in .jpg, .jpeg, .png, .tif or
// .tiff in any letter case, in the folder and all its subfolders, in the order the walk meets
// them. Hidden files are left out and links to folders are not followed. Reentrant; the import
// dialog runs it on the global thread pool.
//
// A name is not a photograph: each file's first bytes are read, and only JPEG, PNG or TIFF
// content is taken (whatever its extension says); the others are skipped, each with its reason,
// so that the import can say which it left out.

#include <QList>
#include <QString>
#include <QStringList>

QStringList findImageFiles(const QString& folder);

struct SkippedImageFile {
    QString path;
    QString reason;
};

struct ImageFileCheck {
    QStringList photos; // readable photographs, in the order given
    QList<SkippedImageFile> skipped;
};

// Empty when the file starts as a JPEG, PNG or TIFF does, else why it is no photograph.
QString imageHeaderProblem(const QString& path);
// Reads the header of each file. Reentrant.
ImageFileCheck checkImageFiles(const QStringList& paths);
// The folder walk with each file's header read. Reentrant.
ImageFileCheck scanImageFolder(const QString& folder);
// The same on the global thread pool, the calling thread's event loop turning until it is done.
ImageFileCheck scanImageFolderWaiting(const QString& folder);

// Log lines for the skipped files: "已跳过 N 个无法读取的文件", then one line per file (at most
// kListedSkippedFiles, then how many more). Empty when none was skipped.
constexpr int kListedSkippedFiles = 50;
QStringList skippedFilesLog(const QList<SkippedImageFile>& skipped);

// "未在所选文件夹中找到影像：<folder>".
QString noPhotographsText(const QString& folder);
// What the log says of a folder the photographs were taken from: that it held none (when so),
// then the skipped files. Empty for an empty folder path (no folder was given).
QStringList folderImportLog(const QString& folder, const ImageFileCheck& scan);
