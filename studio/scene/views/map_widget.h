#pragma once
// The slippy map: online base maps, the project's local DOM/DSM pyramids, the photographs as
// markers and the orthophoto as an overlay.

#include "scene/lat_lon.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

class MapWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MapWidget(QWidget* parent = nullptr);
    ~MapWidget() override;

    void setTileDirs(const QString& domDir, const QString& dsmDir);
    void setMarkers(const QList<scene::LatLon>& markers);
    // A null image clears the overlay. Bounds in degrees.
    void setOverlay(const QImage& image, double west, double north, double east, double south);
    void fitToContent();
};
