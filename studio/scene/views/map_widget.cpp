/*
 * Draws a pannable, zoomable map: base tiles from the network, then a local tile pyramid or a
 * single overlay picture, then markers. The view is m_zoom plus m_centre, the world pixel at the
 * middle of the widget, so m_centre has meaning only for the current zoom and the two must change
 * together. Painting drives loading: paintEvent asks for tiles it lacks, onTileReply stores them
 * and triggers another paint. Network and local tiles share one memory cache, kept apart by the
 * source in the key. Each paint has a frame number, which tells the cache what is in use.
 */
#include "scene/views/map_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QShowEvent>
#include <QStandardPaths>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kDiskCacheBytes = 536870912;  // 512 MiB
const char kUserAgent[] = "Tessaly/0.2 (Qt)";
const char kOfflineNote[] = "无法获取底图，请检查网络";
// More than the largest WGS-84 to GCJ-02 offset, in degrees: local tiles this far outside the
// view may still be shifted into it.
constexpr double kShiftMarginDeg = 0.01;

int clampTile(double v, qint64 n)
{
    // Negated so that NaN as well as negative values becomes 0.
    if (!(v >= 0))
        return 0;
    // The limit is applied before the cast, so a huge value cannot overflow the int. With n 4, a
    // value of 7 gives 3.
    return int(std::min<double>(v, double(n - 1)));
}

} // namespace

MapWidget::MapWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, which is all that panning
    // needs.
    setMouseTracking(false);
    setAutoFillBackground(false);

    m_network = new QNetworkAccessManager(this);
    auto* cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                             + QStringLiteral("/maptiles"));
    cache->setMaximumCacheSize(kDiskCacheBytes);
    m_network->setCache(cache);
    m_hosts = MapTileHosts::fromSettings();

    m_sourceCombo = new QComboBox(this);
    m_sourceCombo->setObjectName(QStringLiteral("mapSourceCombo"));
    m_sourceCombo->addItems({QStringLiteral("高德影像"), QStringLiteral("高德路网"), QStringLiteral("OpenStreetMap")});
    m_sourceCombo->setFixedWidth(140);
    m_sourceCombo->move(10, 10);

    m_overlayCheck = new QCheckBox(QStringLiteral("正射叠加"), this);
    m_overlayCheck->setObjectName(QStringLiteral("mapOverlayCheck"));
    m_overlayCheck->setChecked(true);
    m_overlayCheck->move(160, 12);
    // Stays hidden until setOverlay or setTileDirs brings something to switch on and off.
    m_overlayCheck->hide();

    m_layerCombo = new QComboBox(this);
    m_layerCombo->setObjectName(QStringLiteral("mapLayerCombo"));
    m_layerCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_layerCombo->setFixedWidth(110);
    m_layerCombo->move(250, 10);
    m_layerCombo->hide();

    // A repaint is enough: the new source gives new keys, so paintEvent finds or requests the
    // right tiles and the old ones are not mixed in.
    connect(m_sourceCombo, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(m_overlayCheck, &QCheckBox::toggled, this, [this] { update(); });
    connect(m_layerCombo, &QComboBox::currentIndexChanged, this, [this] { update(); });

    // The zoom must be set before the centre, because lonLatToWorld reads m_zoom.
    m_zoom = 4;
    m_centre = lonLatToWorld(105, 35);
}

MapWidget::~MapWidget()
{
    // Replies still running are aborted when the manager goes with the children; by then the
    // caches are gone, so their finished signals must not reach onTileReply.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

int MapWidget::currentSource() const
{
    // A combo with no selection reports -1, which counts as the first source.
    return std::max(0, m_sourceCombo->currentIndex());
}

QPointF MapWidget::lonLatToWorld(double lon, double lat) const
{
    return lonLatToWorldAt(lon, lat, m_zoom);
}

// Set shift for WGS-84 positions when the base map is in GCJ-02, otherwise they land beside their
// place on the map. The position equal to m_centre lands in the middle of the widget.
QPointF MapWidget::toScreen(double lat, double lon, bool shift) const
{
    if (shift) {
        const scene::LatLon s = wgs84ToGcj02(lat, lon);
        lat = s.lat;
        lon = s.lon;
    }
    return lonLatToWorld(lon, lat) - m_centre + QPointF(width() / 2.0, height() / 2.0);
}

QString MapWidget::tileUrl(int z, int x, int y) const
{
    return mapTileUrl(m_hosts, currentSource(), z, x, y);
}

// Looking a tile up also marks it as used by the current frame, which protects it from
// insertTile's clearing. The pointer leads into the cache itself, so use it before the next insert
// or erase.
const QPixmap* MapWidget::cachedTile(const MapTileKey& key)
{
    const auto it = m_tileCache.find(key);
    if (it == m_tileCache.end())
        return nullptr;
    it->frame = m_paintFrame;
    return &it->pixmap;
}

qint64 MapWidget::pixmapBytes(const QPixmap& pixmap)
{
    // A 256 x 256 tile at 32 bits counts 262144 bytes. Depths under 8 bits count as one byte per
    // pixel.
    return pixmap.isNull() ? 0 : qint64(pixmap.width()) * pixmap.height() * std::max(pixmap.depth(), 8) / 8;
}

// The cache is bounded, by count and by bytes, by dropping what the current frame does not
// use, never the tiles of the frame itself: a frame that needs more than the bound keeps them
// all, so a reply cannot empty the cache under it and start the same requests over again.
void MapWidget::insertTile(const MapTileKey& key, const QPixmap& pixmap)
{
    const qint64 bytes = pixmapBytes(pixmap);
    if (m_tileCache.size() > kTileCacheBound || m_tileCacheBytes + bytes > kTileCacheBytes) {
        for (auto it = m_tileCache.begin(); it != m_tileCache.end();) {
            if (it->frame != m_paintFrame) {
                m_tileCacheBytes -= pixmapBytes(it->pixmap);
                it = m_tileCache.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A replaced tile gives its bytes back first, so the running total stays equal to what is
    // held. If the clearing above already dropped it, nothing is found and nothing is subtracted
    // twice.
    if (const auto old = m_tileCache.constFind(key); old != m_tileCache.constEnd())
        m_tileCacheBytes -= pixmapBytes(old->pixmap);
    m_tileCache.insert(key, CachedTile{pixmap, m_paintFrame});
    m_tileCacheBytes += bytes;
}

void MapWidget::requestTile(const MapTileKey& key)
{
    // Every paint asks again for a tile that is still on its way; this keeps it to one request.
    if (m_pending.contains(key))
        return;
    const QString url = tileUrl(key.z, key.x, key.y);
    // A refused host leaves no pending mark, since no reply would come to remove it.
    if (url.isEmpty())
        return;
    m_pending.insert(key, true);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = m_network->get(request);
    // A tile is a few kilobytes: an answer past the bound is no tile and is not held.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxTileReplyBytes || total > kMaxTileReplyBytes)
            reply->abort();
    });
    // The key is captured by value, so a late reply is stored under the tile it was asked for even
    // if zoom or source has changed since. Having this widget as receiver is what lets the
    // destructor cut the connection.
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { onTileReply(key, reply); });
}

void MapWidget::onTileReply(const MapTileKey& key, QNetworkReply* reply)
{
    // Deleted later because the reply is still emitting its finished signal here.
    reply->deleteLater();
    // Cleared on success and failure alike; a mark left behind would block the tile from being
    // asked for again.
    m_pending.remove(key);
    // A failed or undecodable tile leaves its square empty until a later paint asks again.
    const bool failed = reply->error() != QNetworkReply::NoError;
    const QImage image = failed ? QImage() : decodeMapTile(reply->readAll());
    if (image.isNull()) {
        // What does not decode must not be served again from the disk cache: the next ask goes
        // to the server, which may have healed.
        if (m_network->cache())
            m_network->cache()->remove(reply->url());
        // Only the first failure repaints, to show the note. A repaint on each one would request
        // the tile again, fail again and loop for as long as the network is down.
        if (key.source < 100 && !m_baseFetchFailed) {
            m_baseFetchFailed = true;
            update();
        }
        return;
    }
    if (key.source < 100)
        m_baseFetchFailed = false;
    insertTile(key, QPixmap::fromImage(image));
    update();
}

void MapWidget::paintEvent(QPaintEvent*)
{
    // From here on only tiles touched by this paint carry the current number; the rest may be
    // dropped by insertTile.
    m_paintFrame += 1;
    m_localReadsLeft = kLocalReadsPerPaint;

    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 28, 35));

    const int source = currentSource();
    // The world is n tiles wide and high at this zoom: 16 at zoom 4.
    const qint64 n = qint64(1) << m_zoom;
    const double cx = m_centre.x(), cy = m_centre.y();
    const double w = width(), h = height();
    // Columns are left unbounded, as the world repeats sideways; rows are held to 0 .. n - 1, as
    // nothing lies beyond the top and bottom edges.
    const int x0 = int(std::floor((cx - w / 2) / 256)), x1 = int(std::floor((cx + w / 2) / 256));
    const int y0 = int(std::max<double>(0, std::floor((cy - h / 2) / 256)));
    const int y1 = int(std::min<double>(double(n - 1), std::floor((cy + h / 2) / 256)));
    int baseDrawn = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Wraps the column into the world: with n 4, column -1 becomes 3 and column 5 becomes
            // 1. The drawing position below keeps the unwrapped x, so the repeated tile appears in
            // its own place.
            const MapTileKey key{m_zoom, int(((x % n) + n) % n), y, source};
            if (const QPixmap* tile = cachedTile(key)) {
                painter.drawPixmap(QRectF(x * 256.0 - cx + w / 2, y * 256.0 - cy + h / 2, 256, 256), *tile,
                                   QRectF(tile->rect()));
                ++baseDrawn;
            } else {
                requestTile(key);
            }
        }
    }

    // Offline the base map is only the dark fill: say so rather than leave it looking broken.
    if (baseDrawn == 0 && m_baseFetchFailed) {
        painter.setPen(QColor(200, 200, 200, 200));
        painter.setFont(font());
        painter.drawText(rect().adjusted(0, 44, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(kOfflineNote));
    }

    const bool shift = shiftsToGcj02(source);
    if (m_overlayCheck->isChecked()) {
        // A valid pyramid takes precedence; the single picture is drawn only without one.
        if (m_tilesValid) {
            paintLocalTiles(painter);
        } else if (m_overlayValid) {
            // Only the two corners are shifted, and the picture is stretched evenly between them.
            const QPointF nw = toScreen(m_overlayNorth, m_overlayWest, shift);
            const QPointF se = toScreen(m_overlaySouth, m_overlayEast, shift);
            painter.setOpacity(0.85);
            painter.drawImage(QRectF(nw, se), m_overlayImage);
            // Restored so that the markers and the credit line are not drawn see-through.
            painter.setOpacity(1);
        }
    }

    if (!m_markers.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(10, 30, 50), 1));
        painter.setBrush(QColor(80, 200, 255, 210));
        for (const scene::LatLon& m : m_markers) {
            if (!m.valid)
                continue;
            const QPointF p = toScreen(m.lat, m.lon, shift);
            // The 10 px margin keeps markers whose centre is just outside but whose disc still
            // reaches in.
            if (p.x() < -10 || p.y() < -10 || p.x() > w + 10 || p.y() > h + 10)
                continue;
            painter.drawEllipse(p, 3.5, 3.5);
        }
    }

    painter.setPen(QColor(200, 200, 200, 150));
    painter.setFont(font());
    painter.drawText(rect().adjusted(0, 0, -8, -6), Qt::AlignRight | Qt::AlignBottom,
                     source == kOpenStreetMap ? QStringLiteral("© OpenStreetMap contributors")
                                              : QStringLiteral("© 高德地图"));
}

// Draws the part of the chosen pyramid layer that lies under the widget. The columns and rows are
// the overlap of the pyramid's box and the view, both counted in tiles of the level used. Files
// are read during the paint, up to a limit, and what is left over is taken up by a following
// paint.
void MapWidget::paintLocalTiles(QPainter& painter)
{
    const int layer = m_layerCombo->currentData().toInt();
    const QString folder = layer == 101 ? m_dsmDir : m_domDir;
    if (folder.isEmpty())
        return;
    const int keySource = layer == 101 ? 101 : 100;
    // Outside the pyramid's levels the nearest one is drawn scaled: at zoom 20 with levels up to
    // 18, each tile covers 1024 px.
    const int z = std::max(m_levelMin, std::min(m_levelMax, m_zoom));
    const qint64 n = qint64(1) << z;
    const bool shift = shiftsToGcj02(currentSource());

    // Rows grow southwards, so the north edge gives the first row and the south edge the last.
    int colFirst = clampTile(std::floor((m_tilesWest + 180) / 360 * n), n);
    int colLast = clampTile(std::floor((m_tilesEast + 180) / 360 * n), n);
    int rowFirst = clampTile(std::floor(latToTileY(m_tilesNorth, z)), n);
    int rowLast = clampTile(std::floor(latToTileY(m_tilesSouth, z)), n);

    // Only the pyramid tiles under the widget are looked at: a deep level over a wide box holds
    // far more tiles than one paint may walk.
    const double scale = std::ldexp(1.0, z - m_zoom) / 256;
    // The shift margin in tiles, plus one whole tile: at level 15 it is 0.01 / 360 * 32768 + 1,
    // about 1.9.
    const double margin = kShiftMarginDeg / 360 * n + 1;
    // The scale turns world pixels of the view's zoom into tiles of level z: for zoom 20 and level
    // 18 it is 1/1024.
    const double left = (m_centre.x() - width() / 2.0) * scale - margin;
    const double right = (m_centre.x() + width() / 2.0) * scale + margin;
    const double top = (m_centre.y() - height() / 2.0) * scale - margin;
    const double bottom = (m_centre.y() + height() / 2.0) * scale + margin;
    // When the view misses the pyramid's box, first may pass last and the loops below do nothing.
    colFirst = std::max(colFirst, clampTile(std::floor(left), n));
    colLast = std::min(colLast, clampTile(std::floor(right), n));
    rowFirst = std::max(rowFirst, clampTile(std::floor(top), n));
    rowLast = std::min(rowLast, clampTile(std::floor(bottom), n));

    bool readsLeftOver = false;
    painter.setOpacity(0.9);
    for (int y = rowFirst; y <= rowLast; ++y) {
        for (int x = colFirst; x <= colLast; ++x) {
            const QPointF nw = toScreen(tileYToLat(y, z), tileXToLon(x, z), shift);
            // The south-east corner is the north-west corner of the diagonal neighbour, so
            // adjacent tiles meet without gaps, shifted or not.
            const QPointF se = toScreen(tileYToLat(y + 1, z), tileXToLon(x + 1, z), shift);
            const QRectF target(nw, se);
            if (!target.intersects(QRectF(rect())))
                continue;
            const MapTileKey key{z, x, y, keySource};
            const QPixmap* tile = cachedTile(key);
            if (!tile) {
                // Once the reads are used up the loop goes on, so tiles already in the cache are
                // still drawn in this paint.
                if (m_localReadsLeft <= 0) {
                    readsLeftOver = true;
                    continue;
                }
                --m_localReadsLeft;
                // A missing (or oversized) file is cached as a null tile so it is not tried at
                // every paint.
                insertTile(key, QPixmap::fromImage(decodeMapTileFile(
                                    QStringLiteral("%1/%2/%3/%4.png").arg(folder).arg(z).arg(x).arg(y))));
                // Looked up again, because the insert may have moved or dropped entries.
                tile = cachedTile(key);
            }
            if (tile && !tile->isNull())
                painter.drawPixmap(target, *tile, QRectF(tile->rect()));
        }
    }
    painter.setOpacity(1);
    // Queued so that the next paint starts after this one has returned; in between, the event loop
    // can handle input.
    if (readsLeftOver)
        QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void MapWidget::setTileDirs(const QString& domDir, const QString& dsmDir)
{
    m_domDir = domDir;
    m_dsmDir = dsmDir;
    // Reset first, so a folder without a usable descriptor leaves no pyramid rather than the
    // previous one's box and levels.
    m_tilesValid = false;
    m_levelMin = 0;
    m_levelMax = -1;
    // The keys do not carry the folder, so tiles of the earlier folders would otherwise be drawn
    // for the new ones. This also forgets the null tiles that stand for missing files. Base-map
    // tiles stay.
    for (auto it = m_tileCache.begin(); it != m_tileCache.end();) {
        if (it.key().source >= 100) {
            m_tileCacheBytes -= pixmapBytes(it->pixmap);
            it = m_tileCache.erase(it);
        } else {
            ++it;
        }
    }

    // One descriptor gives the box and levels for both layers; the DOM's is used whenever a DOM
    // folder is given.
    const TilePyramidDescriptor d = readTilePyramidDescriptor(!domDir.isEmpty() ? domDir : dsmDir);
    if (d.valid) {
        m_tilesWest = d.west;
        m_tilesSouth = d.south;
        m_tilesEast = d.east;
        m_tilesNorth = d.north;
        m_levelMin = d.levelMin;
        m_levelMax = d.levelMax;
        m_tilesValid = true;
    }

    // The item data, 100 or 101, is what paintLocalTiles reads to choose the folder and the key
    // source.
    m_layerCombo->clear();
    if (m_tilesValid) {
        if (!domDir.isEmpty())
            m_layerCombo->addItem(QStringLiteral("DOM 切片"), 100);
        if (!dsmDir.isEmpty())
            m_layerCombo->addItem(QStringLiteral("DSM 切片"), 101);
    }
    // Wide enough for its names in the studio's font ("DOM 切片" is cut at 110 px).
    m_layerCombo->setFixedWidth(std::max(110, m_layerCombo->sizeHint().width()));
    m_layerCombo->setVisible(m_tilesValid && m_layerCombo->count() > 1);
    m_overlayCheck->setVisible(m_tilesValid || m_overlayValid);
    if (m_tilesValid)
        fitToContent();
    update();
}

void MapWidget::setMarkers(const QList<scene::LatLon>& markers)
{
    // New markers move the view to the content, even if the user had panned. With no valid marker,
    // overlay or pyramid the view stays as it was.
    m_markers = markers;
    fitToContent();
    update();
}

void MapWidget::setOverlay(const QImage& image, double west, double north, double east, double south)
{
    m_overlayImage = image;
    m_overlayWest = west;
    m_overlayNorth = north;
    m_overlayEast = east;
    m_overlaySouth = south;
    // A null image turns the overlay off; the checkbox then remains only if a pyramid needs it.
    m_overlayValid = !image.isNull();
    m_overlayCheck->setVisible(m_overlayValid || m_tilesValid);
    update();
}

void MapWidget::fitToContent()
{
    // A hidden page has no real size yet: fit now at what it has, and again when it is shown.
    m_refitOnShow = !isVisible();
    // The box starts inside out, so the first position widened sets all four sides.
    double minLon = 180, maxLon = -180, minLat = 90, maxLat = -90;
    bool found = false;
    // The box of what is drawn: shifted as the drawing shifts it.
    const bool shift = shiftsToGcj02(currentSource());
    const auto widen = [&](double lat, double lon) {
        if (shift) {
            const scene::LatLon s = wgs84ToGcj02(lat, lon);
            lat = s.lat;
            lon = s.lon;
        }
        minLon = std::min(minLon, lon);
        maxLon = std::max(maxLon, lon);
        minLat = std::min(minLat, lat);
        maxLat = std::max(maxLat, lat);
    };
    for (const scene::LatLon& m : m_markers) {
        if (m.valid) {
            widen(m.lat, m.lon);
            found = true;
        }
    }
    if (m_overlayValid) {
        widen(m_overlayNorth, m_overlayWest);
        widen(m_overlaySouth, m_overlayEast);
        found = true;
    }
    if (m_tilesValid) {
        widen(m_tilesNorth, m_tilesWest);
        widen(m_tilesSouth, m_tilesEast);
    }
    if (!found && !m_tilesValid)
        return;

    // Tries the deepest zoom first and takes the first at which the content fills less than 80 %
    // of the widget each way: under 800 px in a width of 1000. A single marker has no extent and
    // so gets kMaxZoom once the widget has a size.
    for (int z = kMaxZoom; z >= kMinZoom; --z) {
        // Set before the conversions, which read m_zoom.
        m_zoom = z;
        const QPointF a = lonLatToWorld(minLon, maxLat);
        const QPointF b = lonLatToWorld(maxLon, minLat);
        if (b.x() - a.x() < 0.8 * width() && b.y() - a.y() < 0.8 * height()) {
            m_centre = (a + b) / 2;
            update();
            return;
        }
    }
    // Content too large for even the smallest zoom is centred there and runs over the edges.
    m_zoom = kMinZoom;
    m_centre = (lonLatToWorld(minLon, maxLat) + lonLatToWorld(maxLon, minLat)) / 2;
    update();
}

void MapWidget::wheelEvent(QWheelEvent* event)
{
    const int next = std::clamp(m_zoom + (event->angleDelta().y() > 0 ? 1 : -1), kMinZoom, kMaxZoom);
    // At either zoom limit nothing changes, and a pending refit stays pending.
    if (next == m_zoom)
        return;
    const double f = std::ldexp(1.0, next - m_zoom);
    const QPointF offset = event->position() - QPointF(width() / 2.0, height() / 2.0);
    // Keeps the place under the pointer still. With centre 1000, offset 100 and f 2 the new centre
    // is 2100; the pointer is then over 2200, which is the old 1100 at twice the scale.
    m_centre = (offset + m_centre) * f - offset;
    m_zoom = next;
    m_refitOnShow = false;  // the user chose the view
    update();
}

void MapWidget::mousePressEvent(QMouseEvent* event)
{
    // The starting point for the first step of a drag.
    m_lastMousePos = event->position().toPoint();
}

void MapWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton)))
        return;
    const QPoint pos = event->position().toPoint();
    // Subtracted so the map follows the hand: dragging 10 px right moves the centre 10 world
    // pixels left.
    m_centre -= QPointF(pos - m_lastMousePos);
    m_lastMousePos = pos;
    // As after a wheel step, a later show must not undo the view the user chose.
    m_refitOnShow = false;
    update();
}

void MapWidget::resizeEvent(QResizeEvent*)
{
    // The centre stays at the middle of the widget, so a repaint at the new size is enough.
    update();
}

void MapWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The widget counts as visible by now, so fitToContent clears the flag and later shows leave
    // the view alone.
    if (m_refitOnShow)
        fitToContent();
}
