// The engine-output reader on arbitrary bytes: the input goes through the client's line splitter
// in reads of a size taken from its first byte, each line is handed to an idle engine client as
// the engine's output would be, its event objects are searched for once more on their own, and
// each line's "total" goes through the job's progress arithmetic with every stage index. The run
// history is not touched (no working directory).
#include "core/algorithm_client.h"
#include "core/engine_output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    AlgorithmClient client;
    const int stageIndex = size > 0 ? static_cast<int>(data[0] % 5) - 1 : -1;
    const qsizetype read = size > 0 ? 1 + data[0] % 97 : 1;
    EngineLineSplitter splitter;
    const auto take = [&](QByteArrayView line) {
        const QByteArray bytes = line.toByteArray();
        client.handleEventLine(bytes);
        for (const QJsonObject& event : engineEventObjects(line))
            jobProgress(static_cast<float>(event.value(QStringLiteral("total")).toDouble()), stageIndex, 3);
        jobProgress(static_cast<float>(QJsonDocument::fromJson(bytes).object().value(QStringLiteral("total")).toDouble()),
                    stageIndex, 3);
    };
    for (qsizetype at = 0; at < in.size(); at += read)
        splitter.feed(in.sliced(at, qMin(read, in.size() - at)), take);
    splitter.finish(take);
    return 0;
}
