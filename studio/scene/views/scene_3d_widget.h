#pragma once
// The 3D scene view: the triangulation's cameras and tie points, a mesh or a point cloud, drawn
// with OpenGL 3.3 core programs under the orbit camera.

#include "scene/at_scene.h"
#include "scene/mesh_data.h"
#include "scene/point_cloud_data.h"

#include <QOpenGLWidget>

class Scene3DWidget : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit Scene3DWidget(QWidget* parent = nullptr);
    ~Scene3DWidget() override;

    void setAtScene(const scene::AtScene& atScene);
    void setMesh(const scene::MeshData& mesh);
    void setPointCloud(const scene::PointCloudData& cloud);

signals:
    void photoPicked(const QString& imagePath);
};
