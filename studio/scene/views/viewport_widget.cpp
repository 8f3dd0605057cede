#include "scene/views/viewport_widget.h"

#include "scene/views/image_2d_view.h"
#include "scene/views/map_widget.h"
#include "scene/views/scene_3d_widget.h"
#include "scene/views/tiles_3d_view.h"

ViewportWidget::ViewportWidget(QWidget* parent)
    : QWidget(parent)
    , m_scene3d(new Scene3DWidget(this))
    , m_tiles(new Tiles3DView(this))
    , m_imageView(new Image2DView(this))
    , m_mapWidget(new MapWidget(this))
{
}

ViewportWidget::~ViewportWidget() = default;
void ViewportWidget::showPage(int) {}
void ViewportWidget::showAtScene(const scene::AtScene& atScene) { m_scene3d->setAtScene(atScene); }
void ViewportWidget::showMesh(const scene::MeshData& mesh) { m_scene3d->setMesh(mesh); }
void ViewportWidget::showPointCloud(const scene::PointCloudData& cloud) { m_scene3d->setPointCloud(cloud); }
void ViewportWidget::showOrtho(const QString& path, double metresPerPixel) { m_imageView->loadImage(path, metresPerPixel); }
bool ViewportWidget::showTileset(const QString& path) { return m_tiles->loadTileset(path); }
