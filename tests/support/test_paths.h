#pragma once
// Where the tests find the built programs and the source tree, and a per-test scratch folder.

#include <QString>
#include <QTemporaryDir>

namespace testing_support {

// The folder holding vorn-engine, libcorva.so, tessaly-studio and data/proj.db.
QString binDir();
QString enginePath();
QString projDbPath();
QString sourceDir();
// The build tree (screenshots and scratch files of the tests go below it).
QString buildDir();
// The exiftool configuration that declares our XMP namespace ("-config" comes first on exiftool's line).
QString exiftoolConfigPath();
// A file under tests/data of the source tree.
QString testDataPath(const QString& relative);

// Writes bytes to a file, making its folder; false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace testing_support
