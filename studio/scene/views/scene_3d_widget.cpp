#include "scene/views/scene_3d_widget.h"

Scene3DWidget::Scene3DWidget(QWidget* parent) : QOpenGLWidget(parent) {}
Scene3DWidget::~Scene3DWidget() = default;
void Scene3DWidget::setAtScene(const scene::AtScene&) {}
void Scene3DWidget::setMesh(const scene::MeshData&) {}
void Scene3DWidget::setPointCloud(const scene::PointCloudData&) {}
