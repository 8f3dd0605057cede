#include "scene/views/map_widget.h"

MapWidget::MapWidget(QWidget* parent) : QWidget(parent) {}
MapWidget::~MapWidget() = default;
void MapWidget::setTileDirs(const QString&, const QString&) {}
void MapWidget::setMarkers(const QList<scene::LatLon>&) {}
void MapWidget::setOverlay(const QImage&, double, double, double, double) {}
void MapWidget::fitToContent() {}
