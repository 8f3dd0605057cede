#pragma once
// The photographs of a folder tree: every file whose name ends in .jpg, .jpeg, .png, .tif or
// .tiff in any letter case, in the folder and all its subfolders, in the order the walk meets
// them. Hidden files are left out and links to folders are not followed. Reentrant; the import
// dialog runs it on the global thread pool.

#include <QString>
#include <QStringList>

QStringList findImageFiles(const QString& folder);
