// The export job copying a product tree of 100,000 small files, and one of a single 1 GB file,
// beside `cp -r` of the same tree, each into a fresh target. The job writes every file under a
// temporary name and renames it into place, which is what it pays for never tearing a file.
#include "workflow/export_job.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

// Compares runExportJob with cp -r on two generated source trees, one of many small files and one
// holding a single 1 GiB file. Both trees live under one temporary root, are built by main before
// the first benchmark and are removed when the program ends. Each iteration first calls
// freshTarget, which clears the shared target folder outside the timed part, so neither side
// copies over earlier output.
constexpr int kSmallFiles = 100000;
constexpr int kFilesPerFolder = 1000;
constexpr qint64 kLargeBytes = qint64(1) << 30;

struct Trees {
    QString root;
    QString smallWork; // working directory whose output/model/b3dm holds the small files
    QString largeWork; // working directory whose output/pointcloud/las holds the large file

    Trees()
    {
        root = QDir::tempPath() + QStringLiteral("/tessaly_bench_export_%1").arg(getpid());
        smallWork = root + QStringLiteral("/small");
        largeWork = root + QStringLiteral("/large");
        const QByteArray content(2048, 'b');
        for (int i = 0; i < kSmallFiles; ++i) {
            // Integer division groups the files by thousands: file 12345 goes into tiles/12. The
            // folder is made at its first file, here 12000, before the other 999 need it.
            const QString folder = smallWork + QStringLiteral("/output/model/b3dm/tiles/%1").arg(i / kFilesPerFolder);
            if (i % kFilesPerFolder == 0)
                QDir().mkpath(folder);
            QFile f(folder + QStringLiteral("/%1.b3dm").arg(i));
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
                std::abort();
        }
        QDir().mkpath(largeWork + QStringLiteral("/output/pointcloud/las"));
        QFile big(largeWork + QStringLiteral("/output/pointcloud/las/cloud.las"));
        if (!big.open(QIODevice::WriteOnly))
            std::abort();
        // 128 blocks of 8 MiB make exactly 1 GiB.
        const QByteArray block(8 << 20, 'l');
        for (qint64 written = 0; written < kLargeBytes; written += block.size())
            big.write(block);
    }
    ~Trees() { QDir(root).removeRecursively(); }
};

const Trees& trees()
{
    static Trees t;
    return t;
}

// Must be called inside the benchmark loop, since it pauses and resumes the running timer. The
// sync writes out what earlier copies left in memory, so that this work does not fall into the
// next timing. The returned folder does not exist yet.
QString freshTarget(benchmark::State& state)
{
    state.PauseTiming();
    const QString target = trees().root + QStringLiteral("/target");
    QDir(target).removeRecursively();
    ::sync();
    state.ResumeTiming();
    return target;
}

void exportJob(benchmark::State& state, const QString& work, bool small)
{
    for (auto _ : state) {
        ExportJob job;
        job.workingDir = work;
        job.targetDir = freshTarget(state);
        job.b3dm = small;
        job.las = !small;
        const QString summary = runExportJob(job);
        // The summary has to name exactly the one product asked for; any other text counts as a
        // failed export.
        if (summary != (small ? QStringLiteral("3D Tiles") : QStringLiteral("LAS")))
            state.SkipWithError("export failed");
    }
}

void copyTree(benchmark::State& state, const QString& source, const QString& subfolder)
{
    for (auto _ : state) {
        const QString target = freshTarget(state);
        // The target must exist, but target + subfolder must not: cp then creates it as the copy
        // itself, instead of nesting the source folder inside it.
        QDir().mkpath(target);
        // The time includes starting the cp process. A crash or a failed start returns a negative
        // value, so it is reported as well.
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), source, target + subfolder}) != 0)
            state.SkipWithError("cp failed");
    }
}

void BM_ExportSmallFiles(benchmark::State& state)
{
    exportJob(state, trees().smallWork, true);
    state.counters["files"] = kSmallFiles;
}
void BM_CpSmallFilesPeer(benchmark::State& state)
{
    copyTree(state, trees().smallWork + QStringLiteral("/output/model/b3dm"), QStringLiteral("/b3dm"));
    state.counters["files"] = kSmallFiles;
}
void BM_ExportLargeFile(benchmark::State& state)
{
    exportJob(state, trees().largeWork, false);
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}
void BM_CpLargeFilePeer(benchmark::State& state)
{
    copyTree(state, trees().largeWork + QStringLiteral("/output/pointcloud/las"), QStringLiteral("/las"));
    state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

} // namespace

BENCHMARK(BM_CpSmallFilesPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpLargeFilePeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    trees();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
