#pragma once
// The control-point editor's large photograph pane: pans with the left button, zooms with the
// wheel about the pointer, reports a left click as a mark in image pixels and a right click as
// a request to clear it, and draws the mark's crosshair and the predicted position's ring at a
// fixed size on screen.

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPoint>
#include <QPointF>

class QGraphicsItemGroup;
class QGraphicsPixmapItem;

class GcpMarkView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit GcpMarkView(QWidget* parent = nullptr);
    ~GcpMarkView() override;

    // False (and an empty view) when the photograph cannot be loaded.
    bool setImage(const QString& path);
    bool hasImage() const { return imageItem != nullptr; }
    void setMark(const QPointF& point, bool visible);
    void setPredicted(const QPointF& point, bool visible);

    // A click is a press and release less than this many pixels apart (Manhattan distance).
    static constexpr int kClickSlop = 4;
    static constexpr double kZoomInFactor = 1.25;
    static constexpr double kZoomOutFactor = 0.8;
    static constexpr double kMinScale = 0.01;
    static constexpr double kMaxScale = 64;

signals:
    void markPlaced(const QPointF& pixel);
    void markCleared();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsScene scene;
    QGraphicsPixmapItem* imageItem = nullptr;
    QGraphicsItemGroup* markItem = nullptr;
    QGraphicsItemGroup* predictedItem = nullptr;
    bool panning = false;
    bool userZoomed = false;
    QPoint pressPos;
    QPoint lastPos;
};
