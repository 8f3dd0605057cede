#pragma once
// The strip of photograph thumbnails under the control-point editor's mark view, in the order of
// the candidate list and framed by state (marked, candidate, other). Thumbnails are made lazily
// for what is near the visible part, on a pool of three threads, and kept in a 48 MiB memory
// cache and as small JPEG files.

#include <QCache>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

struct ThumbEntry {
    QString path;
    int state = 2;   // 0 marked, 1 candidate, 2 other
    QString note;
};

class GcpThumbStrip : public QListWidget
{
    Q_OBJECT
public:
    explicit GcpThumbStrip(const QString& thumbsDir, QWidget* parent = nullptr);
    ~GcpThumbStrip() override;

    void setEntries(const QList<ThumbEntry>& entries);
    void request(const QString& path);

    QListWidgetItem* itemForPath(const QString& path) const { return itemByPath.value(path); }
    // While set, selection changes made by the editor are not reported back.
    void setSyncing(bool on) { syncing = on; }
    bool isPending(const QString& path) const { return pendingPaths.contains(path); }
    int scansStarted() const { return scans; }

    // One file name per photograph, whatever the letter case or redundant "./" segments.
    static QString cacheFilePath(const QString& thumbsDir, const QString& path);
    // The thumbnail of a photograph: the cached file, else the EXIF preview, else a reduced
    // decode; fitted into 300 x 200 and stored as the cached file. Pool thread.
    static QImage loadThumbnail(const QString& path, const QString& file);
    static QImage renderIcon(const QImage& image, int state);

    static constexpr int kThumbWidth = 300;
    static constexpr int kThumbHeight = 200;
    static constexpr qint64 kMemoryCacheBytes = 48LL * 1024 * 1024;

signals:
    void pathActivated(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadVisibleThumbnails();
    void onThumbnailLoaded(QFutureWatcher<QImage>* watcher, const QString& path);
    void onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    QIcon placeholderIcon(int state);

    QString thumbsDir;
    QCache<QString, QImage> memoryCache;
    QHash<QString, QListWidgetItem*> itemByPath;
    QSet<QString> pendingPaths;
    QSet<QFutureWatcher<QImage>*> watchers;
    QThreadPool pool;
    QTimer lazyTimer;
    bool syncing = false;
    int scans = 0;
    QIcon placeholders[3];
};
