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
    // The first half is the project file, the rest the POS store.
    const qsizetype half = in.size() / 2;
    QDir(root.path()).removeRecursively();
    QDir().mkpath(root.path() + "/.kvcache");
    put(root.path() + "/tessaly.project.json", in.left(half));
    put(root.path() + "/.kvcache/pos.json", in.mid(half));

    ProjectRecord record;
    if (record.load(root.path())) {
        (void)record.buildTaskSpec();
        (void)record.save();
    }
    return 0;
}
