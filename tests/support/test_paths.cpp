/*
 * Builds the paths the tests use from three roots, for programs, sources and build tree. A root
 * comes from its environment variable, or from a macro fixed at compile time when that variable is
 * unset or empty. The variables are read again on every call, so a change made during a run takes
 * effect at once.
 */
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testing_support {

QString binDir()
{
    const QByteArray env = qgetenv("TESSALY_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(TESSALY_BIN_DIR_DEFAULT) : QString::fromLocal8Bit(env);
}

QString enginePath()
{
    return binDir() + QStringLiteral("/vorn-engine");
}

QString projDbPath()
{
    return binDir() + QStringLiteral("/data/proj.db");
}

QString sourceDir()
{
    const QByteArray env = qgetenv("TESSALY_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(TESSALY_SOURCE_DIR_DEFAULT) : QString::fromLocal8Bit(env);
}

QString buildDir()
{
    const QByteArray env = qgetenv("TESSALY_BUILD_DIR");
    return env.isEmpty() ? QStringLiteral(TESSALY_BUILD_DIR_DEFAULT) : QString::fromLocal8Bit(env);
}

QString exiftoolConfigPath()
{
    return sourceDir() + QStringLiteral("/tools/exiftool/tessaly-xmp.config");
}

QString testDataPath(const QString& relative)
{
    return sourceDir() + QStringLiteral("/tests/data/") + relative;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The result is not checked here: without the folder, the open below fails and the caller gets
    // false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file and an empty one both come back as an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace testing_support
