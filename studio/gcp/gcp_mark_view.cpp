/*
 * Shows one photograph in a graphics scene whose coordinates are the image's pixels, so a click
 * mapped to the scene is already a mark position. setImage has to succeed before setMark or
 * setPredicted draw anything, and it discards both overlays. The mouse handlers pan during the
 * drag and decide on release whether the gesture was a click; marks are reported by signal, and
 * drawing them is left to the caller. Until the user zooms, the picture is refitted on each
 * resize.
 */
#include "gcp/gcp_mark_view.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QMouseEvent>
#include <QPen>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace {
const QColor kMarkColour(QStringLiteral("#50fa7b"));
const QColor kPredictedColour(QStringLiteral("#f1fa8c"));
}

GcpMarkView::GcpMarkView(QWidget* parent) : QGraphicsView(parent)
{
    setScene(&scene);
    setBackgroundBrush(QColor(28, 30, 34));
    // Makes scale() in wheelEvent keep the image point under the pointer in place.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    // Panning is done by the mouse handlers below, which must also tell a drag from a click.
    setDragMode(QGraphicsView::NoDrag);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
}

GcpMarkView::~GcpMarkView()
{
    // The scene is a member: detach it before the view's own teardown looks at it.
    setScene(nullptr);
}

bool GcpMarkView::setImage(const QString& path)
{
    // Clearing deletes the items, so the three pointers must be reset at once; the setters test
    // them to decide whether to build an overlay.
    scene.clear();
    imageItem = nullptr;
    markItem = nullptr;
    predictedItem = nullptr;
    QImageReader reader(path);
    // Marks are pixel positions of the sensor's frame, the frame predictions use: no EXIF turn.
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        scene.setSceneRect(QRectF());
        return false;
    }
    imageItem = scene.addPixmap(QPixmap::fromImage(image));
    imageItem->setTransformationMode(Qt::SmoothTransformation);
    scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(image.size())));
    // A new photograph starts fitted, and resizing refits it until the wheel is used.
    userZoomed = false;
    fitInView(imageItem, Qt::KeepAspectRatio);
    return true;
}

void GcpMarkView::setMark(const QPointF& point, bool visible)
{
    if (!imageItem)
        return;
    // Built on first use after each setImage, then just moved and shown or hidden.
    if (!markItem) {
        markItem = new QGraphicsItemGroup;
        // The lines are measured in screen pixels whatever the zoom, while the position stays in
        // image pixels. The arms run from 4 to 16, leaving the marked spot itself uncovered.
        markItem->setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
        const QPen pen(kMarkColour, 2);
        for (const QLineF& l : {QLineF(-16, 0, -4, 0), QLineF(4, 0, 16, 0), QLineF(0, -16, 0, -4), QLineF(0, 4, 0, 16)}) {
            auto* line = new QGraphicsLineItem(l);
            line->setPen(pen);
            markItem->addToGroup(line);
        }
        scene.addItem(markItem);
    }
    markItem->setPos(point);
    markItem->setVisible(visible);
}

void GcpMarkView::setPredicted(const QPointF& point, bool visible)
{
    if (!imageItem)
        return;
    if (!predictedItem) {
        predictedItem = new QGraphicsItemGroup;
        // As with the crosshair, the ring keeps a radius of 14 screen pixels at any zoom.
        predictedItem->setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
        auto* ring = new QGraphicsEllipseItem(-14, -14, 28, 28);
        ring->setPen(QPen(kPredictedColour, 2));
        ring->setBrush(Qt::NoBrush);
        auto* dot = new QGraphicsEllipseItem(-1.5, -1.5, 3, 3);
        dot->setPen(Qt::NoPen);
        dot->setBrush(kPredictedColour);
        predictedItem->addToGroup(ring);
        predictedItem->addToGroup(dot);
        scene.addItem(predictedItem);
    }
    predictedItem->setPos(point);
    predictedItem->setVisible(visible);
}

void GcpMarkView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // pressPos stays put for the click test on release; lastPos advances with each move.
        pressPos = lastPos = event->position().toPoint();
        panning = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::RightButton && imageItem) {
        emit markCleared();
    }
    QGraphicsView::mousePressEvent(event);
}

void GcpMarkView::mouseMoveEvent(QMouseEvent* event)
{
    if (panning) {
        const QPoint pos = event->position().toPoint();
        // The scroll bars run against the pointer: moving from 100 to 110 lowers the value by 10,
        // and the picture follows the hand.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + lastPos.x() - pos.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + lastPos.y() - pos.y());
        lastPos = pos;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void GcpMarkView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && panning) {
        panning = false;
        viewport()->setCursor(Qt::ArrowCursor);
        const QPoint pos = event->position().toPoint();
        // Offsets of 1 and 2 add up to 3 and count as a click; 2 and 2 reach the limit of 4 and
        // count as a drag.
        if (std::abs(pos.x() - pressPos.x()) + std::abs(pos.y() - pressPos.y()) < kClickSlop && imageItem) {
            const QPointF pixel = mapToScene(pos);
            // The scene rectangle equals the image, so a click on the background around it places
            // no mark.
            if (scene.sceneRect().contains(pixel))
                emit markPlaced(pixel);
        }
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void GcpMarkView::wheelEvent(QWheelEvent* event)
{
    if (!imageItem) {
        event->ignore();
        return;
    }
    const double factor = event->angleDelta().y() > 0 ? kZoomInFactor : kZoomOutFactor;
    // The view is scaled equally in both directions, so m11 is the current zoom. A step that would
    // reach a limit is refused, not shortened: from 60, 1.25 would give 75, so the zoom stays at
    // 60.
    const double next = factor * transform().m11();
    if (next > kMinScale && next < kMaxScale) {
        userZoomed = true;
        scale(factor, factor);
    }
    event->accept();
}

void GcpMarkView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    if (imageItem && !userZoomed)
        fitInView(imageItem, Qt::KeepAspectRatio);
}
