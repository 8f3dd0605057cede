/*
 * Shows one picture in a pannable, zoomable view and measures points, lengths and areas on it. A
 * load clears the scene, reads and converts the picture on the thread pool, then builds the pixmap
 * back on the GUI thread; a shared load counter decides whether a result is still wanted. Clicks
 * collect points in scene coordinates, which are pixels of the shown picture, and the overlay is
 * rebuilt from them after each change. The metres-per-pixel value is corrected for the reader's
 * downscaling before it turns those pixels into metres.
 */
#include "scene/views/image_2d_view.h"

#include "scene/views/capped_image_reader.h"
#include "scene/views/view_overlays.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

constexpr double kZoomStep = 1.2;
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 200;
constexpr double kMarkHalfSide = 3;  // screen pixels
constexpr double kLabelOffset = 10;  // screen pixels
constexpr double kSquareMetresPerMu = 666.67;
const QColor kOutlineColour(80, 200, 255);
const QColor kLabelColour(255, 255, 160);
const QColor kBackground(19, 23, 30);

// The picture in the form a pixmap keeps it: 32-bit, opaque when no pixel is see-through. Done
// on the pool, since turning it into a pixmap would otherwise scan (and for other formats
// convert) up to 8192 x 8192 pixels on the GUI thread.
QImage pixmapReady(QImage image)
{
    if (image.isNull())
        return image;
    if (!image.hasAlphaChannel())
        return image.format() == QImage::Format_RGB32 ? image : std::move(image).convertToFormat(QImage::Format_RGB32);
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The scan ends at the first see-through pixel, so only an opaque picture is read to its last
    // row.
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return image;
    }
    // Fully opaque: premultiplied and plain colours are the same bits.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

} // namespace

// A scale of zero or less means unknown and keeps the result in pixels. At 0.5 m per pixel, 1500
// pixels give "750.00 m" and 2500 give "1.250 km".
QString formatMeasureLength(double pixels, double metresPerPixel)
{
    if (metresPerPixel <= 0)
        return QStringLiteral("%1 px").arg(QString::number(pixels, 'f', 1));
    const double m = pixels * metresPerPixel;
    if (m >= 1000)
        return QStringLiteral("%1 km").arg(QString::number(m / 1000, 'f', 3));
    return QStringLiteral("%1 m").arg(QString::number(m, 'f', 2));
}

// The scale counts once per axis, hence twice here. At 0.5 m per pixel, 200000 square pixels are
// 50000 m², shown as "75.0 亩"; that unit serves from 10000 m² up to 1 km².
QString formatMeasureArea(double squarePixels, double metresPerPixel)
{
    if (metresPerPixel <= 0)
        return QStringLiteral("%1 px²").arg(QString::number(squarePixels, 'f', 0));
    const double a = squarePixels * metresPerPixel * metresPerPixel;
    if (a >= 1000000)
        return QStringLiteral("%1 km²").arg(QString::number(a / 1000000, 'f', 3));
    if (a >= 10000)
        return QStringLiteral("%1 亩").arg(QString::number(a / kSquareMetresPerMu, 'f', 1));
    return QStringLiteral("%1 m²").arg(QString::number(a, 'f', 1));
}

// Shoelace sum over the edges, the last point joined back to the first by the modulo. The corners
// (0, 0), (4, 0), (4, 3), (0, 3) sum to 24 and give 12. The absolute value makes the drawing
// direction irrelevant; an empty list gives 0.
double polygonArea(const QList<QPointF>& pts)
{
    const qsizetype n = pts.size();
    double twice = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF& a = pts[i];
        const QPointF& b = pts[(i + 1) % n];
        twice += a.x() * b.y() - b.x() * a.y();
    }
    return std::fabs(twice) / 2;
}

Image2DView::Image2DView(QWidget* parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(kBackground);
    setDragMode(QGraphicsView::NoDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setFrameShape(QFrame::NoFrame);
}

Image2DView::~Image2DView()
{
    // A read still queued for this view has nothing to show any more.
    latestLoad->store(~quint64(0));
}

QString Image2DView::formatLength(double pixels) const
{
    return formatMeasureLength(pixels, mpp);
}

QString Image2DView::formatArea(double squarePixels) const
{
    return formatMeasureArea(squarePixels, mpp);
}

double Image2DView::viewRotation() const
{
    const QTransform t = transform();
    // A uniform zoom multiplies both terms alike and cancels out, leaving the angle in degrees
    // between -180 and 180.
    return std::atan2(t.m12(), t.m11()) * 57.29577951308232;
}

bool Image2DView::hasImage() const
{
    return imageItem != nullptr;
}

void Image2DView::loadImage(const QString& path, double metresPerPixel)
{
    // Clearing the scene deletes its items, so the three pointers must be nulled with it; the
    // overlay code would otherwise delete the outline and label a second time.
    scene()->clear();
    imageItem = nullptr;
    outlineItem = nullptr;
    labelItem = nullptr;
    points.clear();
    finished = false;
    mpp = metresPerPixel;
    error.clear();
    loading = true;
    viewport()->update();

    // fetch_add returns the old count, so adding 1 gives this load its own number, which stays the
    // latest until another load or the destructor changes the counter.
    const quint64 load = latestLoad->fetch_add(1) + 1;
    // The worker holds the counter through its own shared pointer and never touches the view,
    // which may be destroyed while the read is still queued or running.
    const std::shared_ptr<std::atomic<quint64>> latest = latestLoad;
    auto* watcher = new QFutureWatcher<CappedImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load, path] {
        watcher->deleteLater();
        if (load != latestLoad->load())
            return; // a later load replaced this one
        CappedImage read = watcher->future().takeResult();
        showPicture(std::move(read.image), read.scale, path);
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path, latest, load] {
        // Checked once before the costly read, so superseded loads still in the queue end at once.
        // A read already under way runs to its end and its result is dropped in the finished
        // handler.
        if (load != latest->load())
            return CappedImage{};
        CappedImage read = readCappedImage(path, kMaxPictureSide);
        read.image = pixmapReady(std::move(read.image));
        return read;
    }));
}

void Image2DView::showPicture(QImage picture, double scale, const QString& path)
{
    loading = false;
    // A shown pixel covers more ground than a stored one. At 0.05 m per stored pixel and a scale
    // of 0.25, each shown pixel is 0.2 m.
    if (scale != 1.0 && mpp > 0)
        mpp /= scale;
    // Handed over as it is (pixmapReady made it so), so that a picture of up to 8192 x 8192 is
    // neither held twice nor scanned here.
    const QPixmap pixmap = picture.isNull() ? QPixmap() : QPixmap::fromImage(std::move(picture), Qt::NoFormatConversion);
    if (pixmap.isNull()) {
        // An empty view must not pass for a loaded one: say what could not be read.
        error = QStringLiteral("无法读取影像：%1").arg(QFileInfo(path).fileName());
        viewport()->update();
        emit loadFailed(error);
        return;
    }
    imageItem = scene()->addPixmap(pixmap);
    imageItem->setTransformationMode(Qt::SmoothTransformation);
    scene()->setSceneRect(imageItem->boundingRect());
    fitInView(imageItem, Qt::KeepAspectRatio);
    // A hidden view may not have its final size yet, so this fit may be wrong and is repeated once
    // the view is shown.
    fitPending = !isVisible();
    emit loaded();
}

void Image2DView::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    if (!fitPending)
        return;
    // The page's layout gives the view its size just after it shows.
    QTimer::singleShot(0, this, [this] {
        // The picture can be gone by now, as a new load clears it before this timer fires.
        if (fitPending && imageItem)
            fitInView(imageItem, Qt::KeepAspectRatio);
        fitPending = false;
    });
}

void Image2DView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // Follows the layout's resizes only until the first fit after showing is done; later resizes
    // leave the user's zoom alone.
    if (fitPending && imageItem && isVisible())
        fitInView(imageItem, Qt::KeepAspectRatio);
}

void Image2DView::clearFigure()
{
    points.clear();
    finished = false;
    updateMeasureOverlay(std::nullopt);
}

void Image2DView::setMeasureEnabled(bool on)
{
    setMeasureMode(on ? 2 : 0);
}

// Mode 0 is off, 1 reads out a single point, 3 measures an area and other values a length.
// Changing the mode drops the current figure, and the empty text tells listeners to clear their
// readout.
void Image2DView::setMeasureMode(int newMode)
{
    mode = newMode;
    measuring = mode != 0;
    viewport()->setCursor(idleCursor());
    clearFigure();
    emit measureUpdated(QString());
}

void Image2DView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && imageItem) {
        panning = true;
        lastPanPos = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() == Qt::LeftButton && measuring && imageItem) {
        // Point mode keeps just the newest click; in the other modes a click after a finished
        // figure starts a new one.
        if (finished || mode == 1) {
            points.clear();
            finished = false;
        }
        points.append(mapToScene(event->position().toPoint()));
        updateMeasureOverlay(std::nullopt);
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void Image2DView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (panning) {
        // The difference is old minus new, so the picture follows the hand: dragging 10 pixels
        // right lowers the horizontal scroll value by 10.
        const QPoint d = lastPanPos - pos;
        lastPanPos = pos;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + d.y());
        return;
    }
    if (measuring && !points.isEmpty() && !finished)
        updateMeasureOverlay(mapToScene(pos));
    QGraphicsView::mouseMoveEvent(event);
}

void Image2DView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && panning) {
        panning = false;
        viewport()->setCursor(idleCursor());
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void Image2DView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (imageItem && hasScale() && isOnCompass(viewport()->rect(), event->position())) {
        rotate(-viewRotation());
        viewport()->update();
        return;
    }
    if (measuring && !points.isEmpty()) {
        // The first press of the double click has already added the last point, so none is added
        // here.
        finished = true;
        updateMeasureOverlay(std::nullopt);
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void Image2DView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && measuring) {
        clearFigure();
        // Rebuilding the overlay without points emits nothing, so the readout has to be cleared
        // here.
        emit measureUpdated(QString());
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void Image2DView::wheelEvent(QWheelEvent* event)
{
    if (!imageItem)
        return;
    const double f = event->angleDelta().y() > 0 ? kZoomStep : 1 / kZoomStep;
    const double s = transform().m11();
    // Only steps further outward are refused. A fit can leave the scale beyond a limit, and the
    // wheel must still be able to bring it back.
    if ((s < kMinZoom && f < 1) || (s > kMaxZoom && f > 1))
        return;
    scale(f, f);
    // Mark and label sizes are computed for one zoom, so they are rebuilt after each change of it.
    if (!points.isEmpty())
        updateMeasureOverlay(std::nullopt);
}

void Image2DView::contextMenuEvent(QContextMenuEvent*)
{
    // The right button pans.
}

// Rebuilds outline and label from the points. A given pointer position adds a provisional last
// segment to the cursor, which is drawn and measured but not stored.
void Image2DView::updateMeasureOverlay(std::optional<QPointF> pointer)
{
    // Deleting a graphics item also takes it out of its scene.
    delete outlineItem;
    outlineItem = nullptr;
    delete labelItem;
    labelItem = nullptr;
    if (points.isEmpty())
        return;

    const bool following = pointer.has_value() && !finished;
    // An area needs a finished figure of three points or more; until then area mode shows the
    // length of the line drawn so far.
    const bool closedArea = mode == 3 && finished && points.size() >= 3;
    QPainterPath path;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (following)
        path.lineTo(*pointer);
    if (closedArea)
        path.closeSubpath();
    const double s = transform().m11();
    // Dividing by the zoom keeps the marks constant on screen: at zoom 0.5 the half side is 6
    // scene units, which is 3 screen pixels.
    const double half = kMarkHalfSide / s;
    for (const QPointF& p : points)
        path.addRect(QRectF(p.x() - half, p.y() - half, 2 * half, 2 * half));
    QPen pen(kOutlineColour, 2);
    // A cosmetic pen keeps its width of 2 at any zoom.
    pen.setCosmetic(true);
    outlineItem = scene()->addPath(path, pen, Qt::NoBrush);
    outlineItem->setZValue(10);

    QString text;
    if (mode == 1) {
        const QPointF& p = points.last();
        text = hasScale() ? QStringLiteral("(%1, %2) px ≈ (%3, %4) m")
                                .arg(QString::number(p.x(), 'f', 1), QString::number(p.y(), 'f', 1),
                                     QString::number(p.x() * mpp, 'f', 2), QString::number(p.y() * mpp, 'f', 2))
                          : QStringLiteral("(%1, %2) px").arg(QString::number(p.x(), 'f', 1), QString::number(p.y(), 'f', 1));
    } else if (closedArea) {
        text = formatArea(polygonArea(points));
    } else {
        double length = 0;
        for (qsizetype i = 1; i < points.size(); ++i)
            length += QLineF(points[i - 1], points[i]).length();
        if (following)
            length += QLineF(points.last(), *pointer).length();
        text = formatLength(length);
    }

    labelItem = scene()->addSimpleText(text);
    labelItem->setBrush(kLabelColour);
    // The inverse scale cancels the view's zoom, so the text keeps its size on screen.
    labelItem->setScale(1 / s);
    const QPointF anchor = following ? *pointer : points.last();
    labelItem->setPos(anchor + QPointF(kLabelOffset / s, kLabelOffset / s));
    labelItem->setZValue(11);
    emit measureUpdated(QStringLiteral("量测：%1").arg(text));
}

void Image2DView::drawForeground(QPainter* painter, const QRectF&)
{
    // A view that has never been given a picture has neither state set and stays blank.
    if (!imageItem && (loading || !error.isEmpty())) {
        painter->save();
        painter->resetTransform();
        painter->setPen(QColor(139, 143, 153));
        painter->drawText(viewport()->rect(), Qt::AlignCenter,
                          loading ? QStringLiteral("正在读取影像…") : error);
        painter->restore();
        return;
    }
    if (!imageItem || !hasScale())
        return;
    painter->save();
    // The painter arrives in scene coordinates; without the reset the compass would pan and zoom
    // with the picture.
    painter->resetTransform();
    drawCompass(*painter, viewport()->rect(), float(viewRotation()));
    painter->restore();
}
