// Loading a project whose project file and POS store hold arbitrary bytes, then saving it and
// building its task spec.
#include "core/project_record.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Up to the first NUL the project file, after it the POS store.
    const qsizetype cut = in.indexOf('\0');
    const QByteArray projectFile = cut < 0 ? in : in.left(cut);
    const QByteArray posStore = cut < 0 ? QByteArray() : in.mid(cut + 1);
    QDir(root.path()).removeRecursively();
    QDir().mkpath(root.path() + "/.kvcache");
    put(root.path() + "/tessaly.project.json", projectFile);
    put(root.path() + "/.kvcache/pos.json", posStore);

    ProjectRecord record;
    if (record.load(root.path())) {
        (void)record.buildTaskSpec();
        (void)record.save();
    }
    return 0;
}
