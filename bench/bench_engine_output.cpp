// The engine client's output splitter fed 50, 200 and 800 MB without a line end in reads of
// 64 KiB, as a pipe delivers them: the time per byte must stay the same whatever the length
// (compare bytes_per_second across the three). Beside it, the same stream with a line every
// 100 bytes, and the old reading (asking the whole buffer for a line end on every read) on 8,
// 16 and 32 MB, whose time grows with the square of the length.
#include "core/engine_output.h"

#include <benchmark/benchmark.h>


namespace {

constexpr qsizetype kRead = 64 * 1024;

QByteArray readOf(bool withLines)
{
    QByteArray block(kRead, 'x');
    if (withLines) {
        for (qsizetype i = 99; i < block.size(); i += 100)
            block[i] = '\n';
    }
    return block;
}

void feedStream(benchmark::State& state, bool withLines)
{
    const qint64 total = state.range(0) << 20;
    const QByteArray block = readOf(withLines);
    qint64 lines = 0;
    for (auto _ : state) {
        EngineLineSplitter splitter;
        const auto take = [&lines](QByteArrayView line) { lines += line.size(); };
        for (qint64 done = 0; done < total; done += kRead)
            splitter.feed(block, take);
        splitter.finish(take);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_SplitterWithoutLineEnds(benchmark::State& state) { feedStream(state, false); }
void BM_SplitterLinesOf100Bytes(benchmark::State& state) { feedStream(state, true); }

// The reading the client did before: every read appended to the device's buffer, then
// canReadLine() searched it from its start.
void BM_OldCanReadLinePeer(benchmark::State& state)
{
    const qint64 total = state.range(0) << 20;
    const QByteArray block = readOf(false);
    for (auto _ : state) {
        QByteArray pending;
        qint64 found = 0;
        for (qint64 done = 0; done < total; done += kRead) {
            pending.append(block);
            found += pending.indexOf('\n') >= 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * total);
}

} // namespace

BENCHMARK(BM_SplitterWithoutLineEnds)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterLinesOf100Bytes)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OldCanReadLinePeer)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
