// The studio's task-file reader on arbitrary bytes: plain-or-scrambled recognition, then JSON.
#include "common/task_files.h"

#include <QJsonDocument>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray text = decodeTaskTextIfScrambled(in);
    (void)QJsonDocument::fromJson(text);
    return 0;
}
