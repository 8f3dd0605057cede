#pragma once
// The photograph and orthophoto view, with its measuring tools (point, distance, area). Points
// are kept in pixels of the shown picture; with a ground scale the results are in metres and a
// north compass is drawn. Pictures are read at most 8192 px on their longer side, and the ground
// scale follows, so measurements stay true. They are decoded on the global thread pool: the view
// says it is reading until the picture arrives, and a later load replaces an earlier one still
// being read.

#include <QGraphicsView>
#include <QList>
#include <QPointF>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QGraphicsPathItem;
class QImage;
class QGraphicsPixmapItem;
class QGraphicsSimpleTextItem;

class Image2DView : public QGraphicsView
{
    Q_OBJECT
public:
    static constexpr int kMaxPictureSide = 8192;

    explicit Image2DView(QWidget* parent = nullptr);
    ~Image2DView() override;

    // metresPerPixel 0 or less: measurements in pixels. Returns at once: the picture is shown,
    // and loaded emitted, once it is decoded; a file that cannot be read leaves the view empty,
    // says so in the view and through loadFailed. Only the latest call's picture is ever shown.
    void loadImage(const QString& path, double metresPerPixel);
    bool hasImage() const;
    // A picture asked for is still being decoded.
    bool isLoading() const { return loading; }
    void setMeasureEnabled(bool on);
    // 0 off, 1 point, 2 distance, 3 area.
    void setMeasureMode(int mode);
    int measureMode() const { return mode; }

    QString formatLength(double pixels) const;
    QString formatArea(double squarePixels) const;
    double viewRotation() const;
    // Ground size of one shown pixel (after any scaling on reading); 0 or less: no scale.
    double metresPerPixel() const { return mpp; }
    // The message of the last failed load; empty after a good one.
    const QString& loadError() const { return error; }

signals:
    void measureUpdated(const QString& text);
    void loaded();
    void loadFailed(const QString& message);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPicture(QImage picture, double scale, const QString& path);
    void updateMeasureOverlay(std::optional<QPointF> pointer);
    void clearFigure();
    bool hasScale() const { return mpp > 0; }
    Qt::CursorShape idleCursor() const { return measuring ? Qt::CrossCursor : Qt::ArrowCursor; }

    QGraphicsPixmapItem* imageItem = nullptr;
    double mpp = 0.0;
    bool panning = false;
    QPoint lastPanPos;
    bool measuring = false;
    int mode = 0;
    bool finished = false;
    QList<QPointF> points;
    QGraphicsPathItem* outlineItem = nullptr;
    QGraphicsSimpleTextItem* labelItem = nullptr;
    QString error;
    bool loading = false;
    // The newest load asked for; a pool task whose load was replaced before it started skips
    // the decode, and a finished one that is not the newest is dropped.
    std::shared_ptr<std::atomic<quint64>> latestLoad = std::make_shared<std::atomic<quint64>>(0);
    // A picture loaded while the view was hidden was fitted to a size it never had; it is
    // fitted again once the view is on screen with its real size.
    bool fitPending = false;
};

// The result texts, for a ground size of a pixel (0 or less: no scale).
QString formatMeasureLength(double pixels, double metresPerPixel);
QString formatMeasureArea(double squarePixels, double metresPerPixel);
// Shoelace area of a closed polygon, in the squared units of its points.
double polygonArea(const QList<QPointF>& points);
