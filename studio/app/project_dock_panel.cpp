/*
 * Fills the project dock from the bound session and keeps the tree's result marks in step with the
 * product files on disk. Binding a session, or its resultsChanged signal, leads to refresh, which
 * rebuilds the tree and then asks for availability. That request shows a provisional answer and
 * either starts a background walk or notes that another one is owed. The walk reports to
 * onAvailabilityFound, which stores the answer under its project folder and marks the tree.
 * Separately, the samples of the monitor rewrite the footer.
 */
#include "app/project_dock_panel.h"

#include "app/info_panel.h"
#include "app/project_tree_panel.h"
#include "app/summary_panel.h"
#include "core/background_task.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "scene/gcp_set.h"
#include "scene/views/system_monitor.h"
#include "workflow/view_kinds.h"

#include <QDirIterator>
#include <QLabel>
#include <QSplitter>
#include <QStorageInfo>
#include <QStringList>
#include <QVBoxLayout>

// An empty path from the record counts as "no such product". The answer carries the project
// folder, so that one arriving late can be matched against the session bound by then.
ResultAvailability findResultAvailability(const ProjectRecord& record)
{
    ResultAvailability found;
    found.projectDir = record.projectDir;
    found.at = !record.atResultPath().isEmpty();
    // The first product that exists decides; the later searches are not made.
    found.model = !record.objPath().isEmpty() || !record.refineMeshPath().isEmpty()
        || !record.b3dmTilesetPath().isEmpty();
    found.pointcloud = !record.lasPath().isEmpty() || !record.pntsTilesetPath().isEmpty();
    found.ortho = !record.orthoPngPath().isEmpty();
    return found;
}

bool fewEntriesBelow(const QString& folder, int limit)
{
    if (folder.isEmpty())
        return true;
    // Hidden and system entries count too. Without the FollowSymlinks flag, a symbolic link to a
    // folder is counted but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        // With a limit of 2000, the 2001st entry ends the search, so a huge folder costs no more
        // than a slightly too large one.
        if (++count > limit)
            return false;
    }
    return true;
}

// For CPU 12, memory 40, GPU -1 and 1536 of 8192 MB video memory the line starts "CPU 12% · 内存 40%
// · 显存 1.5G". The total is not printed; it just tells whether the used amount is known.
QString dockFooterText(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb,
                       const QString& diskText)
{
    QStringList parts;
    if (cpuPercent >= 0)
        parts << QStringLiteral("CPU %1%").arg(cpuPercent);
    if (memPercent >= 0)
        parts << QStringLiteral("内存 %1%").arg(memPercent);
    if (gpuPercent >= 0)
        parts << QStringLiteral("GPU %1%").arg(gpuPercent);
    if (vramTotalMb > 0)
        parts << QStringLiteral("显存 %1G").arg(vramUsedMb / 1024.0, 0, 'f', 1);
    if (!diskText.isEmpty())
        parts << diskText;
    return parts.join(QStringLiteral(" · "));
}

QString diskFreeLabel(const QString& volumeRoot, qint64 availableBytes)
{
    // 53687091200 bytes divided by 2^30 give 50, shown as "50G"; less than half a GiB shows as
    // "0G".
    const double gib = static_cast<double>(availableBytes) / double(1ull << 30);
    return QStringLiteral("%1: 剩余 %2G").arg(volumeRoot).arg(gib, 0, 'f', 0);
}

ProjectDockPanel::ProjectDockPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    tree = new ProjectTreePanel(splitter);
    info = new InfoPanel(splitter);
    summary = new SummaryPanel(splitter);
    splitter->addWidget(tree);
    splitter->addWidget(info);
    splitter->addWidget(summary);
    // Spare height is shared 5 : 3 : 2 between tree, information table and summary.
    splitter->setStretchFactor(0, 5);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);
    layout->addWidget(splitter, 1);

    footer = new QLabel(this);
    footer->setObjectName(QStringLiteral("dockFooter"));
    footer->setFixedHeight(22);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: %2; border-top: 1px solid %3;")
                              .arg(QStringLiteral("#8b8f99"), QStringLiteral("#20232a"), QStringLiteral("#32363f")));
    layout->addWidget(footer);

    // The monitor samples once inside its constructor, before this connection: the footer fills at
    // its first timer tick.
    monitor = new SystemMonitor(this);
    connect(monitor, &SystemMonitor::sampled, this, &ProjectDockPanel::onMonitorSampled);
}

ProjectSession* ProjectDockPanel::boundSession() const
{
    // The QPointer turns null by itself when the session is destroyed, so callers must expect null
    // even without a setSession(nullptr).
    return session;
}

// A walk still running holds only its own copy of the record; its answer goes nowhere.
ProjectDockPanel::~ProjectDockPanel() = default;

void ProjectDockPanel::setSession(ProjectSession* next)
{
    // Cuts just the links from the old session to this dock. Binding the same session again
    // therefore does not make refresh run twice per signal.
    if (session)
        disconnect(session, nullptr, this, nullptr);
    session = next;
    if (session)
        connect(session, &ProjectSession::resultsChanged, this, &ProjectDockPanel::refresh);
    refresh();
}

// The tree must be rebuilt before availability is asked for: rebuilding creates new result items
// in the "absent" colour, and the marks are then set on those items.
void ProjectDockPanel::refresh()
{
    info->clear();
    if (!session) {
        tree->rebuild(nullptr, 0);
        summary->refresh(nullptr);
        return;
    }
    const ProjectRecord& record = session->project;
    // The session's own set: the one the next run uses.
    tree->rebuild(&record, static_cast<int>(session->controlPoints.points.size()));
    summary->refresh(&record);
    updateResultAvailability();
}

void ProjectDockPanel::updateResultAvailability()
{
    if (!session)
        return;
    // Until the walk answers, the tree shows the answer found now for a small project, else the
    // last one known for this project.
    const QString dir = session->project.projectDir;
    // The quick answer does not replace the walk, which is still requested below; it spares the
    // user the wait for it.
    const bool answeredNow = fewEntriesBelow(session->project.workingDir(), kQuickAvailabilityEntries);
    if (answeredNow)
        knownAvailability.insert(dir, findResultAvailability(session->project));
    // A project without a stored answer gets one with all products false.
    applyAvailability(knownAvailability.value(dir, ResultAvailability{dir}));
    tree->setAvailabilityPending(!answeredNow);

    // Several requests during one walk merge into a single further walk, because the flag does not
    // count them.
    if (availabilityWalking) {
        availabilityPending = true;
        return;
    }
    startAvailabilityWalk();
}

void ProjectDockPanel::startAvailabilityWalk()
{
    // Cleared before the walk starts, so that a request made from now on is recognised as newer
    // than this walk. The walk works on a copy of the record and does not touch the session.
    availabilityPending = false;
    availabilityWalking = true;
    runInBackground(this, [record = ProjectRecord(session->project)] { return findResultAvailability(record); },
                    [this](const ResultAvailability& found) { onAvailabilityFound(found); });
}

void ProjectDockPanel::onAvailabilityFound(const ResultAvailability& found)
{
    // Reset before the early returns; otherwise an answer arriving with no session bound would
    // block later walks.
    availabilityWalking = false;
    if (!session)
        return;
    // Files may have changed during the walk: its answer is stale, ask again.
    if (availabilityPending) {
        // The new walk reads the session bound now, so switching tabs during a walk also ends with
        // the right project being searched.
        startAvailabilityWalk();
        return;
    }
    if (found.projectDir != session->project.projectDir)
        return;
    knownAvailability.insert(found.projectDir, found);
    applyAvailability(found);
    // Comes after the marks are set, because ending the pending state replays a kept click, and
    // that looks at the mark of the clicked result.
    tree->setAvailabilityPending(false);
    emit resultAvailabilityUpdated();
}

void ProjectDockPanel::applyAvailability(const ResultAvailability& found)
{
    tree->setResultAvailable(resultKindKey(ResultKind::At), found.at);
    tree->setResultAvailable(resultKindKey(ResultKind::Model), found.model);
    tree->setResultAvailable(resultKindKey(ResultKind::PointCloud), found.pointcloud);
    tree->setResultAvailable(resultKindKey(ResultKind::Ortho), found.ortho);
    // No Gaussian splat product is ever shown.
    tree->setResultAvailable(resultKindKey(ResultKind::Gaussian), false);
}

void ProjectDockPanel::onMonitorSampled(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb,
                                        double vramTotalMb)
{
    updateMonitorText(cpuPercent, memPercent, gpuPercent, vramUsedMb, vramTotalMb);
}

void ProjectDockPanel::updateMonitorText(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb,
                                         double vramTotalMb)
{
    // Must run first: it sets the diskText member that the next line reads. The free space is thus
    // asked for anew at each sample.
    diskFreeText();
    footer->setText(dockFooterText(cpuPercent, memPercent, gpuPercent, vramUsedMb, vramTotalMb, diskText));
}

void ProjectDockPanel::diskFreeText()
{
    // Cleared up front, so each early return below leaves "not known" and not the value of an
    // earlier project.
    diskText.clear();
    if (!session || session->project.projectDir.isEmpty())
        return;
    const QStorageInfo volume(session->project.projectDir);
    if (!volume.isValid() || !volume.isReady())
        return;
    diskText = diskFreeLabel(volume.rootPath(), volume.bytesAvailable());
}
