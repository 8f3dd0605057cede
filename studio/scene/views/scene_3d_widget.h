#pragma once
// The 3D scene view: the triangulation's cameras and tie points, a mesh or a point cloud, drawn
// with OpenGL 3.3 core programs under the orbit camera. A click near a camera's centre names
// its photograph (photoPicked); a click on anything else drawn shows the world position there.
// Point clouds and meshes are drawn as float offsets from their double origin, and positions
// are shown with the origin added back.

#include "scene/at_scene.h"
#include "scene/mesh_data.h"
#include "scene/point_cloud_data.h"
#include "scene/views/orbit_view_controls.h"
#include "scene/views/scene_3d_painters.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <memory>
#include <vector>

class QOpenGLShaderProgram;

class Scene3DWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    static constexpr float kFieldOfViewDeg = 50.f;
    static constexpr float kPointSize = 2.f;

    explicit Scene3DWidget(QWidget* parent = nullptr);
    ~Scene3DWidget() override;

    void setAtScene(const scene::AtScene& atScene);
    void setMesh(const scene::MeshData& mesh);
    void setPointCloud(const scene::PointCloudData& cloud);

    const OrbitCamera& camera() const { return controls.camera; }
    int renderMode() const { return controls.renderMode; }
    const QString& pickLabel() const { return label; }
    // Projection times view of the current camera for the widget's present size.
    QMatrix4x4 viewProjection() const;

signals:
    void photoPicked(const QString& imagePath);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void uploadScene();
    void releaseGpu();
    void performPick(const QMatrix4x4& mvp);
    void applyOutcome(InputOutcome outcome);
    bool hasDrawing() const;

    scene::AtScene atScene;
    scene::PointCloudData pointCloud;
    scene::MeshData mesh;
    bool dirty = false;
    // Added back to the drawn float offsets when a position is shown.
    double origin[3] = {0.0, 0.0, 0.0};

    QOpenGLShaderProgram* pointProgram = nullptr;
    QOpenGLShaderProgram* meshProgram = nullptr;
    ColouredVertexPainter points;
    ColouredVertexPainter frustums;
    std::vector<std::unique_ptr<TrianglePainter>> meshParts;

    OrbitViewControls controls;
    QString label;
};
