// Adding a flight of 20,000 photographs to a project, against the per-photo linear search it
// replaced, in the same run.
#include "core/project_record.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QStringList>

namespace {

// Measures adding a long list of new paths to an empty project, beside a plain list searched
// before every append. The paths are made outside the timed loops, and each iteration starts from
// an empty container. The running number makes every path unique, so no photograph is turned away
// as a duplicate.
QStringList flight(int count)
{
    QStringList paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i)
        paths.append(QStringLiteral("/survey/flight%1/TS_%2.JPG").arg(i % 7).arg(i, 5, 10, QLatin1Char('0')));
    return paths;
}

void BM_AddImages(benchmark::State& state)
{
    const QStringList paths = flight(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ProjectRecord r;
        benchmark::DoNotOptimize(r.addImages(paths));
    }
}

// With no duplicates each search runs through the whole list: 20,000 paths cost 20,000 * 19,999 /
// 2 = 199,990,000 comparisons.
int addImagesLinearPeer(QStringList& images, const QStringList& paths)
{
    int added = 0;
    for (const QString& path : paths) {
        const QString absolute = QDir(path).absolutePath();
        if (images.contains(absolute))
            continue;
        images.append(absolute);
        ++added;
    }
    return added;
}

void BM_AddImagesLinearPeer(benchmark::State& state)
{
    const QStringList paths = flight(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QStringList images;
        benchmark::DoNotOptimize(addImagesLinearPeer(images, paths));
    }
}

} // namespace

BENCHMARK(BM_AddImages)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddImagesLinearPeer)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
