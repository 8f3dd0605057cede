// Importing a survey: walking a folder tree of 10,000 photographs into a project, beside a bare
// directory walk of the same tree; and aligning a POS file of 10,000 lines with those
// photographs (the matching alone, and the dialog's whole preview with its table).
#include "app/pos_align_dialog.h"
#include "core/project_record.h"
#include "workflow/image_folder_walk.h"
#include "workflow/pos_alignment.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>


namespace {

constexpr int kPhotos = 10000;

// /tmp/tessaly-bench/import-tree: 10 flights x 10 blocks x 100 photographs (empty files; the
// walk looks at names only), extensions in mixed case, and a few files that are no photographs.
QString photoTree()
{
    const QString root = QDir::tempPath() + QStringLiteral("/tessaly-bench/import-tree");
    if (QFile::exists(root + QStringLiteral("/.complete")))
        return root;
    static const char* const kExt[] = {"JPG", "jpg", "Jpeg", "TIF"};
    for (int i = 0; i < kPhotos; ++i) {
        const QString dir = QStringLiteral("%1/flight%2/block%3").arg(root).arg(i / 1000).arg((i / 100) % 10);
        if (i % 100 == 0) {
            QDir().mkpath(dir);
            QFile note(dir + QStringLiteral("/notes.txt"));
            note.open(QIODevice::WriteOnly);
        }
        QFile f(QStringLiteral("%1/TS_%2.%3").arg(dir).arg(i, 5, 10, QLatin1Char('0')).arg(QLatin1String(kExt[i % 4])));
        f.open(QIODevice::WriteOnly);
    }
    QFile done(root + QStringLiteral("/.complete"));
    done.open(QIODevice::WriteOnly);
    return root;
}

QString posFile(const QStringList& photos)
{
    const QString path = QDir::tempPath() + QStringLiteral("/tessaly-bench/import-pos.txt");
    if (QFile::exists(path))
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("# name lon lat h se sn sh\n");
    int i = 0;
    for (const QString& p : photos) {
        // Names as survey software writes them: other folder spelling, no extension on some.
        const QString name = (i % 3 == 0) ? QDir(p).dirName() : QFileInfo(p).completeBaseName();
        f.write(QStringLiteral("%1,%2,%3,%4,0.02,0.02,0.05\n")
                    .arg(name)
                    .arg(114.05 + i * 1e-5, 0, 'f', 8)
                    .arg(22.55 + i * 1e-5, 0, 'f', 8)
                    .arg(100 + i % 7)
                    .toUtf8());
        ++i;
    }
    return path;
}

void BM_BareDirectoryWalk(benchmark::State& state)
{
    const QString root = photoTree();
    for (auto _ : state) {
        int n = 0;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}

void BM_ImportPhotoFolder(benchmark::State& state)
{
    const QString root = photoTree();
    for (auto _ : state) {
        ProjectRecord project;
        const int added = project.addImages(findImageFiles(root));
        if (added != kPhotos)
            state.SkipWithError("the walk missed photographs");
        benchmark::DoNotOptimize(added);
    }
}

void BM_AlignPosFile(benchmark::State& state)
{
    const QStringList photos = findImageFiles(photoTree());
    const QString pos = posFile(photos);
    PosColumns columns;
    columns.sigmaEast = 4;
    columns.sigmaNorth = 5;
    columns.sigmaHeight = 6;
    for (auto _ : state) {
        const PosAlignment a = alignPosFile(pos, photos, columns);
        if (a.entries.size() != kPhotos)
            state.SkipWithError("lines did not match");
        benchmark::DoNotOptimize(a.records);
    }
}

void BM_PosAlignDialogPreview(benchmark::State& state)
{
    const QStringList photos = findImageFiles(photoTree());
    const QString pos = posFile(photos);
    for (auto _ : state) {
        PosAlignDialog dialog(nullptr, pos, photos); // the constructor runs the preview once
        benchmark::DoNotOptimize(dialog.entries.size());
    }
}

} // namespace

BENCHMARK(BM_BareDirectoryWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPhotoFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignPosFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosAlignDialogPreview)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
