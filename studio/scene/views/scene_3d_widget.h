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
#include "scene/views/moving_detail.h"
#include "scene/views/scene_3d_painters.h"
#include "scene/views/upload_schedule.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <memory>
#include <vector>

class QOpenGLShaderProgram;
class QTimer;

class Scene3DWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    static constexpr float kFieldOfViewDeg = 50.f;
    static constexpr float kPointSize = 2.f;
    // Upload time a frame spends at most, past its first slice.
    static constexpr double kUploadMsPerFrame = 15;

    // How uploads and moving frames are paced; tests shrink the numbers to see the steps.
    struct Pacing {
        qint64 sliceBytes = scene3d::UploadSchedule::kDefaultSliceBytes;
        double uploadMsPerFrame = kUploadMsPerFrame;
        scene3d::DetailLimits detail;
    };

    // What the last frame did, for the benchmarks and tests.
    struct FrameReport {
        qint64 number = 0;           // frames painted so far
        bool uploading = false;      // a data set was still being sent; nothing of it drawn
        bool moving = false;
        int stride = 1;              // every stride-th point and triangle drawn
        qint64 points = 0;           // drawn, frustum vertices included
        qint64 triangles = 0;
        double drawMs = 0;           // the draws, finished
        double paintMs = 0;          // the whole frame's painting: upload, draws, overlays
        double uploadMs = 0;         // the data set's whole upload, once done (else 0)
        int uploadFrames = 0;        // frames that sent slices of it
    };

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

    void setPacing(const Pacing& pacing);
    const FrameReport& lastFrame() const { return report; }
    // Every slice of the data set handed over last is on the GPU.
    bool uploadDone() const { return !dirty && !uploading; }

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
    void continueUpload();
    void releaseGpu();
    void releaseRecords();
    void drawScene(const QMatrix4x4& mvp, int stride);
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
    // Buffers of earlier data sets: reused by the next one, the rest freed one a frame.
    BufferPool pool;

    // The data set's upload: one job per painter, in the order they were prepared.
    Pacing pacing;
    scene3d::UploadSchedule schedule;
    struct UploadJob {
        ColouredVertexPainter* coloured = nullptr;
        TrianglePainter* triangles = nullptr;
    };
    std::vector<UploadJob> uploadJobs;
    int uploadFrames = 0;
    bool uploading = false;
    QElapsedTimer uploadClock;

    scene3d::MovingDetail detail;
    QElapsedTimer clock;
    QMatrix4x4 lastMvp;
    bool hasLastMvp = false;
    QTimer* restTimer = nullptr;
    QTimer* releaseTimer = nullptr;
    FrameReport report;

    OrbitViewControls controls;
    QString label;
};
