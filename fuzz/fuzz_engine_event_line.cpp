// The engine-output reader on arbitrary bytes: each line of the input is handed to an idle engine
// client as the engine's output would be, and each line's "total" goes through the job's progress
// arithmetic with every stage index. The run history is not touched (no working directory).
#include "core/algorithm_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    AlgorithmClient client;
    const int stageIndex = size > 0 ? static_cast<int>(data[0] % 5) - 1 : -1;
    for (const QByteArray& line : in.split('\n')) {
        client.handleEventLine(line);
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        jobProgress(static_cast<float>(event.value(QStringLiteral("total")).toDouble()), stageIndex, 3);
    }
    return 0;
}
