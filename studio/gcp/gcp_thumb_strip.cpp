/*
 * Lists photographs as framed icons and loads their thumbnails in the background when they come
 * near the visible part. Filling, scrolling, resizing and showing all restart one timer; when it
 * fires, a scan takes images from the memory cache or queues a load on the pool. A finished load
 * returns through a watcher, enters the cache and is painted on whatever item now has that path.
 * The path links items, cache and pending loads, so refilling the strip does not disturb loads
 * already under way.
 */
#include "gcp/gcp_thumb_strip.h"

#include "scene/exif_metadata.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QScrollBar>
#include <QtConcurrent>

#include <algorithm>

namespace {
constexpr int kIconWidth = 150;
constexpr int kIconHeight = 100;
constexpr int kLazyDelayMs = 60;
constexpr int kPoolThreads = 3;
// Item data: the photograph's path, its frame state, and whether a scan still has to deal with the
// item.
constexpr int kRolePath = Qt::UserRole;
constexpr int kRoleState = Qt::UserRole + 1;
constexpr int kRoleLoaded = Qt::UserRole + 2;
}

GcpThumbStrip::GcpThumbStrip(const QString& dir, QWidget* parent) : QListWidget(parent), thumbsDir(dir)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setIconSize(QSize(kIconWidth, kIconHeight));
    setGridSize(QSize(164, 134));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideMiddle);
    setWordWrap(false);
    setStyleSheet(QStringLiteral("QListWidget { background:#1c1e22; border:none; }QListWidget::item { color:#c8c8c8; }"
                                 "QListWidget::item:selected { background:#2d4f7c; color:white; }"));
    // Saving a thumbnail does not create its folder, so it must exist before the first load.
    QDir().mkpath(thumbsDir);
    // The limit is in bytes, matching the cost given on insertion.
    memoryCache.setMaxCost(kMemoryCacheBytes);
    pool.setMaxThreadCount(kPoolThreads);
    // Each start() restarts the wait, so a scan runs once, 60 ms after the last scroll step, and
    // not for each step.
    lazyTimer.setSingleShot(true);
    lazyTimer.setInterval(kLazyDelayMs);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { lazyTimer.start(); });
    connect(this, &QListWidget::currentItemChanged, this, &GcpThumbStrip::onCurrentItemChanged);
    connect(&lazyTimer, &QTimer::timeout, this, &GcpThumbStrip::loadVisibleThumbnails);
}

GcpThumbStrip::~GcpThumbStrip()
{
    // Loads that have not started are dropped; only the ones running are waited for, so closing
    // the editor does not wait for thousands of queued photographs.
    for (QFutureWatcher<QImage>* w : std::as_const(watchers))
        w->disconnect(this);
    // The watchers were disconnected first, so no finished load calls back into a strip being
    // destroyed; emptying the queue before waiting leaves just the running loads.
    pool.clear();
    pool.waitForDone();
}

QString GcpThumbStrip::cacheFilePath(const QString& dir, const QString& path)
{
    // Cleaning and lower-casing come before hashing, so "a/./B.jpg" and "a/b.jpg" share one file.
    // The hash also gives a fixed-length name without path separators.
    const QByteArray key = QDir::cleanPath(path).toLower().toUtf8();
    return dir + QLatin1Char('/') + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".jpg");
}

QImage GcpThumbStrip::loadThumbnail(const QString& path, const QString& file)
{
    // A missing or unreadable file gives a null image, and the thumbnail is then made anew.
    QImage cached(file);
    if (!cached.isNull())
        return cached;
    QImage image = readExifThumbnail(path);
    if (image.isNull()) {
        QImageReader reader(path);
        // The strip shows the photograph in the sensor's frame, as the mark view and the EXIF thumbnail do.
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            // The larger ratio is used, so the reduced decode covers the target box in both
            // directions. A 4000 x 4000 photograph decodes at 300 x 300 and is then fitted to 200
            // x 200 below.
            const double s = std::max(double(kThumbHeight) / size.height(), double(kThumbWidth) / size.width());
            reader.setScaledSize(QSize(std::max(1, int(size.width() * s)), std::max(1, int(size.height() * s))));
        }
        image = reader.read();
    }
    if (image.isNull())
        return image;
    // Only shrinks: an EXIF preview smaller than the box is kept at its own size.
    if (image.width() > kThumbWidth || image.height() > kThumbHeight)
        image = image.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.save(file, "JPEG", 85);
    return image;
}

// Draws on a QImage, and a null image gives the dotted placeholder, so the same routine serves
// loaded, waiting and failed items.
QImage GcpThumbStrip::renderIcon(const QImage& image, int state)
{
    QImage icon(kIconWidth, kIconHeight, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(36, 38, 43));
    QPainter p(&icon);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (image.isNull()) {
        p.setPen(QColor(90, 90, 90));
        p.drawText(icon.rect(), Qt::AlignCenter, QStringLiteral("…"));
    } else {
        // The 144 x 94 box leaves 3 pixels on each side of the icon for the frame. A 300 x 200
        // thumbnail becomes 141 x 94.
        const QImage fitted = image.scaled(144, 94, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage((kIconWidth - fitted.width()) / 2, (kIconHeight - fitted.height()) / 2, fitted);
    }
    if (state == 0)
        p.setPen(QPen(QColor(QStringLiteral("#50fa7b")), 3));
    else if (state == 1)
        p.setPen(QPen(QColor(QStringLiteral("#f1fa8c")), 3));
    else
        p.setPen(QPen(QColor(60, 62, 68), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, 147, 97);
    return icon;
}

QIcon GcpThumbStrip::placeholderIcon(int state)
{
    // Any state other than 0 or 1 shares slot 2, which also keeps the index within the array.
    const int key = state == 0 || state == 1 ? state : 2;
    if (placeholders[key].isNull())
        placeholders[key] = QIcon(QPixmap::fromImage(renderIcon(QImage(), key)));
    return placeholders[key];
}

void GcpThumbStrip::setEntries(const QList<ThumbEntry>& entries)
{
    // Clearing and refilling can change the current item; the flag keeps those changes from being
    // emitted as pathActivated.
    syncing = true;
    clear();
    // The items were just deleted, so the map must not keep their pointers.
    itemByPath.clear();
    for (const ThumbEntry& e : entries) {
        QString text = QFileInfo(e.path).fileName();
        if (!e.note.isEmpty())
            text += QStringLiteral("  ") + e.note;
        auto* item = new QListWidgetItem(text, this);
        item->setData(kRolePath, e.path);
        item->setData(kRoleState, e.state);
        item->setData(kRoleLoaded, false);
        item->setToolTip(e.path);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setSizeHint(QSize(162, 132));
        // Photographs without a thumbnail yet share one placeholder per state, so refilling a
        // strip of thousands paints only the thumbnails it already has.
        const QImage* cached = memoryCache.object(e.path);
        item->setIcon(cached ? QIcon(QPixmap::fromImage(renderIcon(*cached, e.state))) : placeholderIcon(e.state));
        itemByPath.insert(e.path, item);
    }
    syncing = false;
    lazyTimer.start();
}

void GcpThumbStrip::loadVisibleThumbnails()
{
    // Nothing is lost by skipping a hidden strip: showEvent starts the timer again.
    if (!isVisible())
        return;
    ++scans;
    const QRect view = viewport()->rect();
    // Extends the visible area by one viewport width on both sides, so short scrolls find their
    // thumbnails ready.
    const QRect area = view.adjusted(-view.width(), 0, view.width(), 0);
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        if (it->data(kRoleLoaded).toBool() || !visualItemRect(it).intersects(area))
            continue;
        const QString path = it->data(kRolePath).toString();
        // A load already under way will paint the item itself; asking again would decode the
        // photograph twice.
        if (pendingPaths.contains(path))
            continue;
        if (const QImage* cached = memoryCache.object(path)) {
            it->setIcon(QIcon(QPixmap::fromImage(renderIcon(*cached, it->data(kRoleState).toInt()))));
            it->setData(kRoleLoaded, true);
        } else {
            request(path);
        }
    }
}

// Does not look for a cached image or a pending load; the scan rules out both before calling.
void GcpThumbStrip::request(const QString& path)
{
    pendingPaths.insert(path);
    auto* watcher = new QFutureWatcher<QImage>(this);
    watchers.insert(watcher);
    // Connected before the future is set, so a load that finishes at once is still noticed.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path] { onThumbnailLoaded(watcher, path); });
    const QString file = cacheFilePath(thumbsDir, path);
    // The worker gets copies of both strings and calls a static function, so it never touches the
    // widget from another thread.
    watcher->setFuture(QtConcurrent::run(&pool, [path, file] { return loadThumbnail(path, file); }));
}

void GcpThumbStrip::onThumbnailLoaded(QFutureWatcher<QImage>* watcher, const QString& path)
{
    watchers.remove(watcher);
    pendingPaths.remove(path);
    const QImage image = watcher->result();
    watcher->deleteLater();
    // The cache owns the copy and may drop it at any time, so the icon below is painted from the
    // local image.
    if (!image.isNull())
        memoryCache.insert(path, new QImage(image), image.sizeInBytes());
    // The strip may have been refilled meanwhile; a path no longer listed has no item, but its
    // image stays cached for later.
    if (QListWidgetItem* it = itemByPath.value(path)) {
        it->setIcon(QIcon(QPixmap::fromImage(renderIcon(image, it->data(kRoleState).toInt()))));
        // Set for a failed load too, so an unreadable photograph is not requested again by every
        // scan until the strip is refilled.
        it->setData(kRoleLoaded, true);
    }
}

void GcpThumbStrip::onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    if (syncing || !current)
        return;
    emit pathActivated(current->data(kRolePath).toString());
}

void GcpThumbStrip::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    lazyTimer.start();
}

void GcpThumbStrip::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    lazyTimer.start();
}
