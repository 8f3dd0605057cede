#pragma once
// The content of the main window's project dock: the project tree, the information table and the
// settings summary in a vertical splitter, and below them a one-line footer with the machine's
// load (from a `SystemMonitor`) and the free space of the project's volume. The main window binds
// the dock to the current tab's session (or none); the dock refreshes itself when that session
// reports new results.
//
// Finding which result products exist walks the result folders (a 3D Tiles search can meet a
// hundred thousand files), so it runs on the global thread pool, and at most one walk runs at a
// time (a request during a walk starts one more afterwards). Before the walk answers, the tree
// shows at once: the answer found right away on the GUI thread when the project's working folder
// holds at most `kQuickAvailabilityEntries` files and folders, else the last answer known for
// that project (kept per project, so switching tabs shows it); a click meanwhile on a result that
// the walk then finds opens it. GUI thread only.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

class InfoPanel;
class ProjectRecord;
class ProjectSession;
class ProjectTreePanel;
class QLabel;
class SummaryPanel;
class SystemMonitor;

// Which result products of a project exist on disk.
struct ResultAvailability {
    QString projectDir;  // the project the answer is for
    bool at = false;
    bool model = false;
    bool pointcloud = false;
    bool ortho = false;
};

// Asks the file system for each product of the record; safe on any thread.
ResultAvailability findResultAvailability(const ProjectRecord& record);

// Up to this many files and folders in a project's working folder, its results are looked up at
// once on the GUI thread (a few milliseconds on a local disk).
constexpr int kQuickAvailabilityEntries = 2000;
// Whether the folder holds at most `limit` files and folders in all its subfolders; the count
// stops at the first one beyond. A missing folder holds none.
bool fewEntriesBelow(const QString& folder, int limit);

// The footer line: the known load parts and the disk text, joined with " · "; unknown values
// (negative percentages, no video memory total) are left out.
QString dockFooterText(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb,
                       const QString& diskText);
// "<volume root>: 剩余 <n>G" with the available bytes in whole GiB (rounded).
QString diskFreeLabel(const QString& volumeRoot, qint64 availableBytes);

class ProjectDockPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProjectDockPanel(QWidget* parent = nullptr);
    ~ProjectDockPanel() override;

    ProjectTreePanel* treePanel() const { return tree; }
    InfoPanel* infoPanel() const { return info; }
    SummaryPanel* summaryPanel() const { return summary; }
    QLabel* footerLabel() const { return footer; }
    ProjectSession* boundSession() const;

    // The last free-space text; empty when not known.
    QString diskText;

public slots:
    // Binds the dock to a session (null: none) and refreshes it.
    void setSession(ProjectSession* session);
    // Rebuilds the tree and the summary from the bound session, clears the information table and
    // asks for the result availability.
    void refresh();
    // Marks each result item of the tree from the product files on disk (answer on the pool).
    void updateResultAvailability();
    void onMonitorSampled(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb);
    void updateMonitorText(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb);
    // Recomputes `diskText` for the bound session's project folder.
    void diskFreeText();

signals:
    // The result items now show what the latest finished walk found.
    void resultAvailabilityUpdated();

private:
    void startAvailabilityWalk();
    void onAvailabilityFound(const ResultAvailability& found);
    void applyAvailability(const ResultAvailability& found);

    QPointer<ProjectSession> session;
    ProjectTreePanel* tree = nullptr;
    InfoPanel* info = nullptr;
    SummaryPanel* summary = nullptr;
    SystemMonitor* monitor = nullptr;
    QLabel* footer = nullptr;

    bool availabilityWalking = false;   // a walk is on the pool
    bool availabilityPending = false;   // asked again while a walk was running
    QHash<QString, ResultAvailability> knownAvailability; // the last answer per project folder
};
