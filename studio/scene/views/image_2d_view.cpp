#include "scene/views/image_2d_view.h"

Image2DView::Image2DView(QWidget* parent) : QGraphicsView(parent) {}
Image2DView::~Image2DView() = default;
void Image2DView::loadImage(const QString&, double) {}
bool Image2DView::hasImage() const { return false; }
void Image2DView::setMeasureEnabled(bool) {}
void Image2DView::setMeasureMode(int) {}
