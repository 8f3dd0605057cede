// The OBJ reader on arbitrary bytes in memory: no crash, no over-read, bounded memory.
#include "scene/obj_reader.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDir folder(QDir::tempPath());
    (void)scene::readObjMeshFromBytes(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), folder);
    return 0;
}
