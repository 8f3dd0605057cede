// Listing the recent projects: the start page's refresh and the open-project dialog (which loads
// every listed project file) with 50 recent projects of 2,000 photographs each, against the
// floors they stand on in the same run: the database query alone and loading the 50 files alone.
#include "app/open_project_dialog.h"
#include "app/start_page.h"
#include "core/project_record.h"
#include "workflow/recent_projects_db.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

// Fills a scratch recent list with generated projects, then times the two screens that show it and
// the bare operations beneath them. main() points Qt's data folders at a temporary directory,
// creates the application and makes the projects before any benchmark runs. The database rows and
// the saved project files are the state the benchmarks share, and they only read it.
constexpr int kProjects = 50;
constexpr int kPhotos = 2000;

// Filled by makeProjects() and walked by the file-loading peer, so it must be complete before the
// benchmarks start.
QStringList g_projectDirs;

void makeProjects(const QString& root)
{
    for (int p = 0; p < kProjects; ++p) {
        const QString dir = root + QStringLiteral("/projects/survey_%1").arg(p, 2, 10, QLatin1Char('0'));
        QStringList photos;
        photos.reserve(kPhotos);
        for (int i = 0; i < kPhotos; ++i)
            photos << QStringLiteral("/data/flights/f%1/TS_%2.JPG").arg(p).arg(i, 4, 10, QLatin1Char('0'));
        ProjectRecord record;
        record.initNew(dir, QStringLiteral("Survey %1").arg(p), QStringLiteral("at_ortho_mesh"));
        record.addImages(photos);
        // Projects 0, 3, 6 and so on up to 48 are marked finished, 17 of the 50, so the lists hold
        // both kinds.
        record.lastRunState = p % 3 == 0 ? QStringLiteral("finished") : QString();
        record.save();
        RecentProjectsDb::upsert(record.name, record.projectDir);
        g_projectDirs << record.projectDir;
    }
}

void BM_StartPageRefresh(benchmark::State& state)
{
    // Built once outside the loop, so only the refresh is timed.
    StartPage page;
    for (auto _ : state) {
        page.refresh();
        benchmark::DoNotOptimize(page.recentList->count());
    }
    state.counters["rows"] = page.recentList->count();
}

void BM_RecentListQueryPeer(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RecentProjectsDb::list().size());
}

void BM_OpenProjectDialog(benchmark::State& state)
{
    int rows = 0;
    for (auto _ : state) {
        // Made anew in each pass, because constructing the dialog is the work being measured.
        OpenProjectDialog dialog;
        rows = dialog.list->count();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}

void BM_LoadProjectFilesPeer(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QString& dir : g_projectDirs) {
            // A fresh record for each file, so nothing carries over from the project before.
            ProjectRecord record;
            benchmark::DoNotOptimize(record.load(dir));
        }
    }
}

} // namespace

BENCHMARK(BM_StartPageRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentListQueryPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProjectDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectFilesPeer)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A scratch data folder: the benchmark never touches the user's recent list.
    QTemporaryDir scratch;
    // Set before anything asks Qt for a data or configuration path, and so before makeProjects()
    // writes its entries.
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both names become part of Qt's per-application data paths, so they have to be in place
    // before the projects are made.
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    makeProjects(scratch.path());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
