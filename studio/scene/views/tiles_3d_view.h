#pragma once
// The 3D Tiles streaming view: never holds the whole model. Each frame the tile selection picks
// the tiles the camera needs, the view draws those whose content is on the GPU, uploads newly
// decoded ones and lets the selection start background loads (decoded on the global thread
// pool) for the rest. Camera, compass, pick label and input follow the scene view.

#include "scene/views/orbit_view_controls.h"
#include "scene/views/tile_selection.h"

#include <QHash>
#include <QList>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QString>

#include <memory>

class QOpenGLBuffer;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLVertexArrayObject;
class QTimer;

class Tiles3DView : public QOpenGLWidget, protected QOpenGLFunctions, private tiles::TileLoader
{
    Q_OBJECT
public:
    explicit Tiles3DView(QWidget* parent = nullptr);
    ~Tiles3DView() override;

    // Replaces the shown tileset; false when the file yields no tree.
    bool loadTileset(const QString& path);
    // A root tile is loaded.
    bool hasTileset() const;

    // For the view host's status line and for tests.
    const tiles::TileSelection& selection() const { return *m_selection; }
    const OrbitCamera& camera() const { return m_controls.camera; }
    int renderMode() const { return m_controls.renderMode; }
    QString pickLabel() const { return m_pickLabel; }

signals:
    // "瓦片：%1 已载 / %2 加载中"
    void statsChanged(const QString& text);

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
    struct GpuPrimitive {
        QOpenGLBuffer* vertexBuffer = nullptr;
        QOpenGLBuffer* indexBuffer = nullptr;  // null for points
        QOpenGLVertexArrayObject* vao = nullptr;
        QOpenGLTexture* texture = nullptr;     // null: untextured
        int indexCount = 0;
        int pointCount = 0;                    // above 0: a point primitive
    };
    struct GpuTile {
        QList<GpuPrimitive> primitives;
        qint64 bytes = 0;
    };

    // tiles::TileLoader
    void startLoad(const tiles::LoadTicket& ticket, const QString& path, bool nested) override;
    void releaseGpu(tiles::TileNode* node) override;

    QMatrix4x4 projectionMatrix() const;
    tiles::FrameInputs frameInputs() const;
    void onTilesetLoaded(const tiles::LoadTicket& ticket, std::shared_ptr<tiles::TileNode> root);
    void onContentLoaded(const tiles::LoadTicket& ticket, tiles::TileMesh mesh);
    void uploadTile(tiles::TileNode* node);
    void pickPoint(const QMatrix4x4& mvp);
    void emitTileStats();
    void repaintForLoads();
    bool uploadPending();
    void pumpUploads();
    void applyOutcome(InputOutcome outcome);
    void setPolygonMode(unsigned mode);
    void setPointSize(float size);

    std::unique_ptr<tiles::TileSelection> m_selection;
    QHash<tiles::TileNode*, GpuTile> m_gpuCache;
    QOpenGLShaderProgram* m_meshProgram = nullptr;
    QOpenGLShaderProgram* m_pointProgram = nullptr;
    // The camera, render mode (0 shaded, 1 wireframe, 2 points) and pick state, under the input
    // rules the scene view shares.
    OrbitViewControls m_controls;
    QString m_pickLabel;
    QTimer* m_repaintTimer = nullptr;
    // Loaded tiles of the last render list not yet uploaded, in its order; emptied whenever
    // nodes may have been deleted.
    QList<tiles::TileNode*> m_pendingUploads;
    QTimer* m_uploadPump = nullptr;
    double m_lastPaintMs = 0;
};
