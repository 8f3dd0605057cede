#pragma once
// The slippy map: online base maps, the project's local DOM/DSM pyramids, the photographs as
// markers and the orthophoto as an overlay. Base tiles come through a disk cache that is
// preferred over the network (an answer that does not decode is taken out of it again);
// decoded tiles of every source share one memory cache, bounded by count and by bytes, that
// never drops the tiles of the frame being drawn. A fit asked while the map is hidden is done
// again when it is first shown, at its real size.

#include "scene/lat_lon.h"
#include "scene/views/map_tile_key.h"
#include "scene/views/map_tiles.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPainter;

class MapWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTileCacheBound = 600;
    static constexpr qint64 kTileCacheBytes = qint64(160) << 20;  // decoded pixels, 160 MiB
    // No tile answer is larger; one past this is aborted.
    static constexpr qint64 kMaxTileReplyBytes = qint64(4) << 20;
    // Local pyramid files read in one paint; the rest follow in the next paints.
    static constexpr int kLocalReadsPerPaint = 48;
    static constexpr int kMinZoom = 2;
    static constexpr int kMaxZoom = 19;

    explicit MapWidget(QWidget* parent = nullptr);
    ~MapWidget() override;

    void setTileDirs(const QString& domDir, const QString& dsmDir);
    void setMarkers(const QList<scene::LatLon>& markers);
    // A null image clears the overlay. Bounds in degrees.
    void setOverlay(const QImage& image, double west, double north, double east, double south);
    void fitToContent();

    int zoom() const { return m_zoom; }
    // World pixel, at the current zoom, shown at the widget's centre.
    QPointF centre() const { return m_centre; }
    int tileCacheCount() const { return int(m_tileCache.size()); }
    qint64 tileCacheBytes() const { return m_tileCacheBytes; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct CachedTile {
        QPixmap pixmap;
        qint64 frame = 0;  // the last paint that used or asked for it
    };

    int currentSource() const;
    void requestTile(const MapTileKey& key);
    void onTileReply(const MapTileKey& key, QNetworkReply* reply);
    QString tileUrl(int z, int x, int y) const;
    void paintLocalTiles(QPainter& painter);
    QPointF lonLatToWorld(double lon, double lat) const;
    QPointF toScreen(double lat, double lon, bool shift) const;
    const QPixmap* cachedTile(const MapTileKey& key);
    static qint64 pixmapBytes(const QPixmap& pixmap);
    void insertTile(const MapTileKey& key, const QPixmap& pixmap);

    QNetworkAccessManager* m_network = nullptr;
    QComboBox* m_sourceCombo = nullptr;
    QCheckBox* m_overlayCheck = nullptr;
    QComboBox* m_layerCombo = nullptr;
    QHash<MapTileKey, CachedTile> m_tileCache;
    qint64 m_tileCacheBytes = 0;
    QHash<MapTileKey, bool> m_pending;
    int m_zoom = 4;
    QPointF m_centre;
    QPoint m_lastMousePos;
    QList<scene::LatLon> m_markers;
    QImage m_overlayImage;
    double m_overlayWest = 0, m_overlayNorth = 0, m_overlayEast = 0, m_overlaySouth = 0;
    bool m_overlayValid = false;
    QString m_domDir;
    QString m_dsmDir;
    int m_levelMin = 0;
    int m_levelMax = -1;
    double m_tilesWest = 0, m_tilesNorth = 0, m_tilesEast = 0, m_tilesSouth = 0;
    bool m_tilesValid = false;

    MapTileHosts m_hosts;
    qint64 m_paintFrame = 0;
    int m_localReadsLeft = 0;
    bool m_refitOnShow = false;
    // The latest base-tile answer failed; cleared by one that arrives.
    bool m_baseFetchFailed = false;
};
