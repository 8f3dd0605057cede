// The engine-output reader on arbitrary bytes: each line of the input is handed to the engine
// client as the engine's output would be, with a job's stage list in place so the progress
// arithmetic runs with every index. The run history is not touched (no working directory).
#include "core/algorithm_client.h"

#include <QList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    AlgorithmClient client;
    client.stages = {QStringLiteral("at"), QStringLiteral("opt_at"), QStringLiteral("r3d")};
    client.stageIndex = size > 0 ? static_cast<int>(data[0] % 5) - 1 : -1;
    for (const QByteArray& line : in.split('\n'))
        client.handleEventLine(line);
    return 0;
}
