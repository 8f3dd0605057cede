// The feedback bundle's zip writer on a 100 MB bundle of logs and crash dumps, deflating at level
// 9, beside zlib's own compress2 at the same level over the same bytes and beside Debian's
// `zip -9` over the same files, in one run. Counters: ratio (archive / input) and MB/s of input.
#include "feedback/zip_writer.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <zlib.h>

#include <random>

namespace {

// An engine log: timestamped lines of a run, numbers varying as they do.
void writeLog(std::FILE* f, std::size_t bytes, unsigned seed)
{
    // The fixed seed gives the same numbers on each run of a build, so timings compare over equal
    // input.
    std::mt19937 g(seed);
    std::size_t written = 0;
    char line[256];
    for (unsigned i = 0; written < bytes; ++i) {
        // `i` counts tenths of a second: i = 6125 gives minute 6125 / 600 = 10 and second 612 % 60
        // = 12, so 11:10:12. The milliseconds are random and need not rise within a second. The
        // longest line fills about half the buffer, so `n` is also the number of bytes stored.
        const int n = std::snprintf(line, sizeof line,
            "2026-12-26 11:%02u:%02u.%03u [corva] block %u tile %u matched %u features, residual %.4f px, %s\n",
            (i / 600) % 60, (i / 10) % 60, unsigned(g() % 1000), unsigned(g() % 40), unsigned(g() % 4096),
            unsigned(20000 + g() % 20000),
            (g() % 100000) / 100000.0, (g() % 7) ? "ok" : "retry with relaxed threshold");
        std::fwrite(line, 1, static_cast<std::size_t>(n), f);
        written += static_cast<std::size_t>(n);
    }
}

// A crash dump: a header, stack and module records, and memory pages that are partly zeros,
// partly pointers, partly noise.
void writeDump(std::FILE* f, std::size_t bytes, unsigned seed)
{
    std::mt19937_64 g(seed);
    std::fwrite("MDMP", 1, 4, f);
    std::size_t written = 4;
    std::vector<std::uint64_t> page(512);
    while (written < bytes) {
        const unsigned kind = g() % 4;
        // The kind is drawn once for the whole page: zeros, pointer-like words with the same high
        // bits and divisible by 8, values below 256, or 64-bit noise.
        for (auto& w : page)
            w = kind == 0 ? 0 : kind == 1 ? (0x00007f0000000000ull | (g() & 0xFFFFFF8ull)) : kind == 2 ? (g() & 0xFF) : g();
        std::fwrite(page.data(), 8, page.size(), f);
        // A page is 512 x 8 = 4,096 bytes. As the four header bytes count too, a 22 MiB dump takes
        // 5,632 pages and ends 4 bytes over.
        written += page.size() * 8;
    }
}

// `paths` and `bytes` run in step: entry i of one names the file whose content is entry i of the
// other.
struct Bundle {
    QStringList paths;
    QList<QByteArray> bytes;
    qint64 total = 0;
};

const Bundle& bundle()
{
    static const Bundle b = [] {
        Bundle out;
        const std::size_t mib = 1u << 20;
        // 30 + 2 + 3 x 22 = 98 MiB, about 103 MB. Each file has its own seed, so none repeats
        // another's content.
        out.paths << QString::fromStdString(bench_support::generated("fb_log.txt", [&](std::FILE* f) { writeLog(f, 30 * mib, 1); }));
        out.paths << QString::fromStdString(bench_support::generated("fb_session.log", [&](std::FILE* f) { writeLog(f, 2 * mib, 2); }));
        for (unsigned i = 0; i < 3; ++i)
            out.paths << QString::fromStdString(bench_support::generated("fb_crash_" + std::to_string(i) + ".dmp",
                                                                          [&](std::FILE* f) { writeDump(f, 22 * mib, 10 + i); }));
        for (const QString& p : out.paths) {
            QFile file(p);
            file.open(QIODevice::ReadOnly);
            out.bytes << file.readAll();
            out.total += out.bytes.last().size();
        }
        return out;
    }();
    return b;
}

void report(benchmark::State& state, qint64 archive)
{
    state.counters["ratio"] = double(archive) / double(bundle().total);
    state.counters["input_MB"] = double(bundle().total) / 1e6;
    // Counts input bytes, not archive bytes, so the three rates compare directly whatever the
    // ratios are.
    state.SetBytesProcessed(state.iterations() * bundle().total);
}

void BM_ZipWriterDeflate9(benchmark::State& state)
{
    qint64 size = 0;
    for (auto _ : state) {
        ZipWriter writer(0);
        for (qsizetype i = 0; i < bundle().bytes.size(); ++i)
            writer.addEntry(QFileInfo(bundle().paths[i]).fileName(), bundle().bytes[i], QDateTime::currentDateTime());
        size = writer.finish().size();
    }
    report(state, size);
}

void BM_ZlibCompress2Level9(benchmark::State& state)
{
    qint64 size = 0;
    for (auto _ : state) {
        size = 0;
        for (const QByteArray& b : bundle().bytes) {
            // `length` goes in as the buffer's capacity, the worst case for this input, and comes
            // back as the compressed size. The sum holds bare zlib streams, without the headers
            // and directory of an archive.
            uLongf length = compressBound(static_cast<uLong>(b.size()));
            QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
            compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(b.constData()),
                      static_cast<uLong>(b.size()), 9);
            size += static_cast<qint64>(length);
        }
    }
    report(state, size);
}

void BM_ZipCommand9(benchmark::State& state)
{
    const QString out = QFileInfo(bundle().paths.first()).absolutePath() + "/fb_bundle_by_zip.zip";
    qint64 size = 0;
    for (auto _ : state) {
        // zip updates an archive that already exists, so the old one must go for a pass to start
        // from nothing.
        QFile::remove(out);
        QProcess zip;
        zip.start("zip", QStringList{"-9", "-q", "-j", out} + bundle().paths);
        // -1 lifts QProcess's default limit of 30 seconds.
        zip.waitForFinished(-1);
        size = QFileInfo(out).size();
    }
    report(state, size);
}

} // namespace

BENCHMARK(BM_ZipWriterDeflate9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZlibCompress2Level9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Wall time matters here: the compression runs in a child process, whose CPU time is not part of
// this thread's.
BENCHMARK(BM_ZipCommand9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
