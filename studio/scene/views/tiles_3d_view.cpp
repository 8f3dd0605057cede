/*
 * Streams a tile tree to the screen: loads run on the thread pool, their results come back to the
 * GUI thread, and tiles are uploaded and drawn under a per-batch budget. The selection decides
 * what to load, draw and evict, and calls back through startLoad and releaseGpu; the view owns the
 * GL objects, in m_gpuCache keyed by node. paintGL refills m_pendingUploads from the frame's list
 * and uploads a first batch, and pumpUploads sends the rest between frames. Both that list and the
 * cache hold plain node pointers, so their entries must go before the nodes do. GL work outside
 * paintGL needs a ContextScope.
 */
#include "scene/views/paint_clock.h"
#include "scene/views/tiles_3d_view.h"

#include "scene/tile_content.h"
#include "scene/tileset_loader.h"
#include "scene/views/tile_upload.h"
#include "scene/views/view_overlays.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QElapsedTimer>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace {

// The vertical angle, as QMatrix4x4::perspective takes it; the horizontal one follows from the
// aspect ratio.
constexpr float kFieldOfViewDeg = 50;
// While loads run, at most one repaint in this time.
constexpr int kRepaintWhileLoadingMs = 100;
constexpr unsigned kGlPoint = 0x1B00;  // GL_POINT
constexpr unsigned kGlLine = 0x1B01;   // GL_LINE
constexpr unsigned kGlFill = 0x1B02;   // GL_FILL

// Locations 0 and 1 must match the attribute pointers uploadTile sets for meshes: position, then
// texture pair, in five floats.
const char* const kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aUv;
uniform mat4 uMvp;
out vec2 vUv;
void main() { vUv = aUv; gl_Position = uMvp * vec4(aPos, 1.0); }
)";

// Without uHasTex the surface is a flat grey. paintGL clears it for untextured primitives and for
// all meshes in wireframe and point modes.
const char* const kMeshFragment = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uTex;
uniform bool uHasTex;
out vec4 fragColor;
void main() { fragColor = uHasTex ? texture(uTex, vUv) : vec4(0.62, 0.63, 0.66, 1.0); }
)";

// Here location 1 is a colour, so a point vertex is six floats and needs its own program and
// layout.
const char* const kPointVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aColor;
uniform mat4 uMvp;
out vec3 vColor;
void main() { vColor = aColor; gl_Position = uMvp * vec4(aPos, 1.0); }
)";

const char* const kPointFragment = R"(#version 330 core
in vec3 vColor;
out vec4 fragColor;
void main() { fragColor = vec4(vColor, 1.0); }
)";

// Runs on a pool thread. The result is a shared pointer because QFutureWatcher::result() hands out
// a copy, which a unique pointer does not allow.
std::shared_ptr<tiles::TileNode> loadNestedTilesetTask(const QString& path)
{
    return std::shared_ptr<tiles::TileNode>(tiles::loadTilesetFile(path));
}

// Runs on a pool thread and works on its own mesh, touching neither the view nor GL.
tiles::TileMesh loadTileContentTask(const QString& path)
{
    tiles::TileMesh mesh = tiles::loadTileContent(path);
    // Mipmaps made here leave the GPU a plain copy: on a software renderer generating them at
    // upload costs milliseconds a tile on the GUI thread.
    tiles::prepareTextures(mesh);
    return mesh;
}

// Needs a current context and a primitive whose baseColor is not null. The caller owns the
// returned texture. Ready-made levels are copied as they are; without them Qt builds the mipmaps
// from baseColor.
QOpenGLTexture* makeTexture(const tiles::TilePrimitive& prim)
{
    QOpenGLTexture* texture = nullptr;
    if (prim.textureLevels.isEmpty()) {
        texture = new QOpenGLTexture(prim.baseColor, QOpenGLTexture::GenerateMipMaps);
    } else {
        const QImage& base = prim.textureLevels.front();
        texture = new QOpenGLTexture(QOpenGLTexture::Target2D);
        // Format, size and level count must be set before allocateStorage, which fixes them;
        // setData then fills the levels one by one.
        texture->setFormat(QOpenGLTexture::RGBA8_UNorm);
        texture->setSize(base.width(), base.height());
        texture->setMipLevels(int(prim.textureLevels.size()));
        texture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
        QOpenGLPixelTransferOptions rows;
        // QImage pads its rows to 4 bytes and an RGBA8888 row is width * 4 bytes long, so an
        // alignment of 4 matches the rows at any width.
        rows.setAlignment(4);
        for (int level = 0; level < prim.textureLevels.size(); ++level)
            texture->setData(level, 0, QOpenGLTexture::RGBA, QOpenGLTexture::UInt8,
                             prim.textureLevels[level].constBits(), &rows);
    }
    texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
    texture->setMagnificationFilter(QOpenGLTexture::Linear);
    texture->setWrapMode(QOpenGLTexture::Repeat);
    return texture;
}

// Makes the view's context current for GL work outside paintGL, and gives it back after.
class ContextScope
{
public:
    // Does nothing when the view has no context yet or it is already current. m_view then stays
    // null and the destructor leaves the context alone, so a scope opened inside paintGL or inside
    // another scope does not take the context from the code around it.
    explicit ContextScope(QOpenGLWidget* view)
    {
        if (view->context() && QOpenGLContext::currentContext() != view->context()) {
            view->makeCurrent();
            m_view = view;
        }
    }
    ~ContextScope()
    {
        if (m_view)
            m_view->doneCurrent();
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    QOpenGLWidget* m_view = nullptr;
};

} // namespace

// The selection receives this object as its loader while the view is still being built, so the
// callbacks rely on members that are not yet initialised at that moment.
Tiles3DView::Tiles3DView(QWidget* parent)
    : QOpenGLWidget(parent), m_selection(std::make_unique<tiles::TileSelection>(static_cast<tiles::TileLoader*>(this)))
{
    setFocusPolicy(Qt::ClickFocus);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setSingleShot(true);
    m_repaintTimer->setInterval(kRepaintWhileLoadingMs);
    connect(m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_uploadPump = new QTimer(this);
    m_uploadPump->setSingleShot(true);
    // A zero interval fires once the event loop has handled what is waiting, so input gets its
    // turn between two upload batches. The timer is single-shot: pumpUploads starts it again while
    // tiles remain.
    m_uploadPump->setInterval(0);
    connect(m_uploadPump, &QTimer::timeout, this, &Tiles3DView::pumpUploads);
}

// GL objects are deleted while the context can still be made current. The selection is reset by
// hand because m_gpuCache is declared after it and would otherwise be destroyed first, leaving a
// late releaseGpu call without its cache.
Tiles3DView::~Tiles3DView()
{
    {
        ContextScope scope(this);
        m_selection->releaseAllTiles();
        delete m_meshProgram;
        delete m_pointProgram;
        m_meshProgram = m_pointProgram = nullptr;
    }
    // The tree goes before the watchers; results still running on the pool are discarded.
    m_selection.reset();
}

bool Tiles3DView::hasTileset() const
{
    return m_selection->root() != nullptr;
}

bool Tiles3DView::loadTileset(const QString& path)
{
    // These pointers name nodes of the old tree, so they go before the tree does.
    m_pendingUploads.clear();
    {
        // Dropping the old root may free GL objects. This happens before the new file is read, so
        // a path that yields no tree returns false and leaves the view empty.
        ContextScope scope(this);
        m_selection->setRoot(nullptr);
    }
    update();
    std::unique_ptr<tiles::TileNode> root = tiles::loadTilesetFile(path);
    if (!root)
        return false;
    const tiles::FramingSphere framing = tiles::TileSelection::framingSphere(*root);
    // The camera is set before the loads are requested, since frameInputs reads it to say which
    // tiles the view needs.
    m_controls.camera.reset(framing.centre.data(), framing.radius);
    m_selection->setRoot(std::move(root), path);
    update();
    emitTileStats();
    // A shown view starts its first loads now rather than in its next frame.
    if (isVisible())
        m_selection->requestLoads(frameInputs());
    return true;
}

void Tiles3DView::emitTileStats()
{
    emit statsChanged(m_selection->statsText());
}

// Starts one background load, for a nested tileset or for tile content. The ticket travels with
// the callback and goes back to the selection with the result, so the selection can tell which
// load has ended.
void Tiles3DView::startLoad(const tiles::LoadTicket& ticket, const QString& path, bool nested)
{
    if (nested) {
        auto* watcher = new QFutureWatcher<std::shared_ptr<tiles::TileNode>>(this);
        // Connected before setFuture, so that even a load that ends at once is reported. The
        // watcher lives in the GUI thread, so the callback runs there and may touch the tree.
        // deleteLater is needed because the watcher is still emitting the signal.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
            watcher->deleteLater();
            onTilesetLoaded(ticket, watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), loadNestedTilesetTask, path));
    } else {
        auto* watcher = new QFutureWatcher<tiles::TileMesh>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
            watcher->deleteLater();
            onContentLoaded(ticket, watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), loadTileContentTask, path));
    }
}

// A finished load frees its slot for the next tile waiting, without waiting for a frame.
void Tiles3DView::onTilesetLoaded(const tiles::LoadTicket& ticket, std::shared_ptr<tiles::TileNode> root)
{
    // Merged is the one outcome that goes on to a new selection run and a repaint. The others just
    // start waiting loads, and a dropped result refreshes the status text if nothing is in flight
    // after that.
    const tiles::LoadOutcome outcome = m_selection->finishTileset(ticket, std::move(root));
    if (outcome != tiles::LoadOutcome::Merged) {
        m_selection->startWaitingLoads();
        if (outcome == tiles::LoadOutcome::Dropped && m_selection->inFlight() == 0)
            emitTileStats();
        return;
    }
    // The merge may have deleted waiting nodes; the next frame lists the uploads again.
    m_pendingUploads.clear();
    // The merged children are new to the selection: it runs again for the last frame's view.
    m_selection->requestLoadsAgain();
    repaintForLoads();
    emitTileStats();
}

void Tiles3DView::onContentLoaded(const tiles::LoadTicket& ticket, tiles::TileMesh mesh)
{
    // The mesh is moved into the selection; from here on the view reaches it through the node.
    // Waiting loads start before the outcome is looked at, so a failed or dropped result also
    // passes its slot on.
    const tiles::LoadOutcome outcome = m_selection->finishContent(ticket, std::move(mesh));
    m_selection->startWaitingLoads();
    switch (outcome) {
    case tiles::LoadOutcome::Loaded:
        repaintForLoads();
        emitTileStats();
        break;
    case tiles::LoadOutcome::Failed:
        emitTileStats();
        break;
    default:
        // A dropped result sends nothing, except when it was the last load running: loads of a
        // new tileset start at once and may finish first, and the line would keep counting it.
        if (m_selection->inFlight() == 0)
            emitTileStats();
        break;
    }
}

// While loads run, their repaints are gathered into one a short while later: a frame holds the
// GUI thread, and the finished loads waiting behind it hold their slots of the six. The last
// load's repaint comes at once.
void Tiles3DView::repaintForLoads()
{
    // A timer already running is left alone. Starting it again for each finished load would keep
    // pushing the repaint back while loads arrive quickly.
    if (m_selection->inFlight() == 0) {
        m_repaintTimer->stop();
        update();
    } else if (!m_repaintTimer->isActive()) {
        m_repaintTimer->start(kRepaintWhileLoadingMs);
    }
}

// Frees a tile's GL objects, and does nothing for a node that was never uploaded. The node is used
// as a key and not read. This is where the pointers in a cache entry are deleted, so copies of a
// GpuPrimitive must not be used after it.
void Tiles3DView::releaseGpu(tiles::TileNode* node)
{
    const auto it = m_gpuCache.find(node);
    if (it == m_gpuCache.end())
        return;
    // Destroying GL objects needs the context. During paintGL it is already current and the scope
    // changes nothing.
    ContextScope scope(this);
    for (GpuPrimitive& p : it->primitives) {
        if (p.texture) {
            p.texture->destroy();
            delete p.texture;
        }
        if (p.vao) {
            p.vao->destroy();
            delete p.vao;
        }
        if (p.vertexBuffer) {
            p.vertexBuffer->destroy();
            delete p.vertexBuffer;
        }
        if (p.indexBuffer) {
            p.indexBuffer->destroy();
            delete p.indexBuffer;
        }
    }
    // Comes last, because the loop above walks the list inside this entry.
    m_gpuCache.erase(it);
}

// Needs a current context. Builds one point primitive from the mesh's points and one indexed
// primitive for each drawable mesh primitive, then records the tile in the cache and reports its
// size to the selection. A tile with nothing drawable still gets an entry, with an empty list.
void Tiles3DView::uploadTile(tiles::TileNode* node)
{

    GpuTile tile;
    const tiles::TileMesh& mesh = node->mesh;

    if (!mesh.points.isEmpty()) {
        // Whole points of six floats: 14 floats give 12, so two points are drawn and the last two
        // floats are ignored.
        const qsizetype floats = mesh.points.size() - mesh.points.size() % 6;
        GpuPrimitive p;
        p.vao = new QOpenGLVertexArrayObject;
        p.vao->create();
        // While bound, the vertex array object records the attribute setup below, so drawing later
        // needs no more than binding it again.
        p.vao->bind();
        p.vertexBuffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
        p.vertexBuffer->create();
        p.vertexBuffer->bind();
        p.vertexBuffer->allocate(mesh.points.constData(), int(floats * sizeof(float)));
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        // Each point takes 24 bytes: the position at byte 0 and the colour at byte 12.
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        p.vao->release();
        p.vertexBuffer->release();
        p.pointCount = int(floats / 6);
        tile.primitives.append(p);
    }

    for (const tiles::TilePrimitive& prim : mesh.primitives) {
        // A primitive whose indices run past its vertices is left out, whatever the reader let by.
        const QList<float> interleaved = tiles::interleavePrimitive(prim);
        if (interleaved.isEmpty())
            continue;
        GpuPrimitive p;
        p.vao = new QOpenGLVertexArrayObject;
        p.vao->create();
        p.vao->bind();
        p.vertexBuffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
        p.vertexBuffer->create();
        p.vertexBuffer->bind();
        // allocate copies the data to the buffer, so the interleaved list may end with this pass
        // of the loop.
        p.vertexBuffer->allocate(interleaved.constData(), int(interleaved.size() * sizeof(float)));
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        // Each vertex takes 20 bytes: the position at byte 0 and the texture pair at byte 12.
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        p.indexBuffer = new QOpenGLBuffer(QOpenGLBuffer::IndexBuffer);
        p.indexBuffer->create();
        p.indexBuffer->bind();
        p.indexBuffer->allocate(prim.indices.constData(), int(prim.indices.size() * sizeof(quint32)));
        p.indexCount = int(prim.indices.size());
        // The vertex array object is released before the index buffer. The index buffer binding is
        // part of its state, so releasing the buffer first would unbind it there and leave
        // glDrawElements without indices.
        p.vao->release();
        p.vertexBuffer->release();
        p.indexBuffer->release();
        if (!prim.baseColor.isNull()) {
            p.texture = makeTexture(prim);
        }
        tile.primitives.append(p);
    }

    tile.bytes = tiles::tileUploadBytes(mesh);
    // The cache entry takes over the raw GL pointers; the local copy has no destructor that frees
    // them.
    m_gpuCache.insert(node, tile);
    m_selection->adoptUpload(node, tile.bytes);
}

// Uploads the waiting tiles of the last render list within one budget; true when some still wait.
bool Tiles3DView::uploadPending()
{
    const tiles::TileUploadBudget budget;
    QElapsedTimer clock;
    clock.start();
    int uploaded = 0;
    qint64 bytes = 0;
    while (!m_pendingUploads.isEmpty()) {
        tiles::TileNode* node = m_pendingUploads.front();
        // A node that has left the Loaded state since it was listed has nothing to upload. It is
        // dropped before the budget is asked, so true means that a tile really waits.
        if (node->state != tiles::TileState::Loaded) {
            m_pendingUploads.removeFirst();
            continue;
        }
        // The check looks at what was already sent, so a batch may run over its bytes. With 20 MiB
        // tiles and the default 32 MiB, the second tile still goes at 20 and the third is refused
        // at 40. The refused node stays at the front for the next batch.
        if (!budget.allowsAnother(uploaded, bytes, double(clock.nsecsElapsed()) / 1e6))
            return true;
        m_pendingUploads.removeFirst();
        uploadTile(node);
        ++uploaded;
        bytes += m_gpuCache.value(node).bytes;
    }
    return false;
}

// Between frames: the next budget's worth of uploads, then a repaint once they are all done or
// a short while has passed, so a frame that draws many tiles does not follow each small batch.
void Tiles3DView::pumpUploads()
{
    // The list may have been emptied by a new tileset or a merge after the timer was started.
    if (m_pendingUploads.isEmpty() || !context())
        return;
    bool more = false;
    {
        // The timer calls this outside paintGL. The scope ends before the repaint is asked for.
        ContextScope scope(this);
        more = uploadPending();
    }
    if (more) {
        // The repaint delay grows with the cost of a frame: after a 50 ms paint it is 4 * 50 = 200
        // ms, so painting takes 50 of 250. Paints under 25 ms keep the usual 100 ms.
        m_uploadPump->start();
        // Frames that draw many tiles take most of the time otherwise: at most a fifth goes to them.
        if (!m_repaintTimer->isActive())
            m_repaintTimer->start(std::max(kRepaintWhileLoadingMs, int(4 * m_lastPaintMs)));
    } else {
        // All tiles are up, so the repaint comes now and the delayed one would be a second frame
        // for nothing.
        m_repaintTimer->stop();
        update();
    }
}

// Qt calls this with the context current, before the first paintGL. The function table must be set
// up before any gl call here.
void Tiles3DView::initializeGL()
{
    initializeOpenGLFunctions();
    glClearColor(0.078f, 0.086f, 0.106f, 1.f);
    glEnable(GL_DEPTH_TEST);
    m_meshProgram = new QOpenGLShaderProgram;
    m_meshProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kMeshVertex);
    m_meshProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kMeshFragment);
    m_meshProgram->link();
    m_pointProgram = new QOpenGLShaderProgram;
    m_pointProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, kPointVertex);
    m_pointProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, kPointFragment);
    m_pointProgram->link();
}

void Tiles3DView::resizeGL(int, int) {}

// glPolygonMode and glPointSize are desktop GL calls outside Qt's portable function set.
void Tiles3DView::setPolygonMode(unsigned mode)
{
    using Fn = void (*)(unsigned, unsigned);
    // The function is looked up at run time and the call is skipped when the driver has none;
    // surfaces then stay filled.
    if (auto fn = reinterpret_cast<Fn>(context()->getProcAddress("glPolygonMode")))
        fn(GL_FRONT_AND_BACK, mode);
}

void Tiles3DView::setPointSize(float size)
{
    using Fn = void (*)(float);
    if (auto fn = reinterpret_cast<Fn>(context()->getProcAddress("glPointSize")))
        fn(size);
}

QMatrix4x4 Tiles3DView::projectionMatrix() const
{
    const OrbitCamera& camera = m_controls.camera;
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.f;
    QMatrix4x4 projection;
    // Both planes follow the camera. At distance 1000 the near plane is 1, and at distance 10 it
    // is held at 0.05 instead of 0.01, so it never reaches 0. With a scene radius of 100 and a
    // distance of 500 the far plane is 2500.
    projection.perspective(kFieldOfViewDeg, aspect, std::max(camera.distance * 0.001f, 0.05f),
                           camera.sceneRadius * 20 + camera.distance);
    return projection;
}

// Describes the current view to the selection. paintGL and the early load requests share it, so
// loads started ahead of a frame are for the view that frame will draw. The height is in device
// pixels: 800 at a ratio of 2 is passed as 1600.
tiles::FrameInputs Tiles3DView::frameInputs() const
{
    const OrbitCamera& camera = m_controls.camera;
    const scene::Vec3f eye = camera.eye();
    return tiles::FrameInputs::lookingAt(projectionMatrix(), {eye[0], eye[1], eye[2]},
                                         {camera.target[0], camera.target[1], camera.target[2]}, QVector3D(0, 0, 1),
                                         height() * devicePixelRatioF());
}

// The order matters: select, upload, draw meshes, draw points, evict, pick, then paint the
// overlays. Tiles uploaded at the start are drawn in the same frame.
void Tiles3DView::paintGL()
{
    // A named object, so it lives until paintGL returns, by the early return too. pumpUploads sets
    // its repaint delay from m_lastPaintMs.
    const PaintClock paintTime(m_lastPaintMs);

    // QPainter changes GL state at the end of each full frame, so depth and blend state are set
    // again. The depth mask must be on before glClear, or the depth buffer would keep its old
    // values.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!m_selection->root() || !m_meshProgram)
        return;

    const OrbitCamera& camera = m_controls.camera;
    const int renderMode = m_controls.renderMode;
    const tiles::FrameInputs frame = frameInputs();
    const QMatrix4x4 mvp = projectionMatrix() * camera.viewMatrix();
    const QList<tiles::TileNode*> list = m_selection->selectFrame(frame);
    for (const QString& message : m_selection->takeMessages())
        qWarning().noquote() << message;

    // Decoded tiles of the list go to the GPU first, as many as the frame's budget allows; the
    // rest follow between frames.
    m_pendingUploads.clear();
    // Listed in the selection's order, which is the order they are uploaded in. Tiles still
    // loading are left for a later frame.
    for (tiles::TileNode* node : list)
        if (node->state == tiles::TileState::Loaded)
            m_pendingUploads.append(node);
    const bool uploadsWait = uploadPending();

    if (renderMode == 1) {
        setPolygonMode(kGlLine);
    } else if (renderMode == 2) {
        setPolygonMode(kGlPoint);
        setPointSize(2);
    }

    m_meshProgram->bind();
    m_meshProgram->setUniformValue("uMvp", mvp);
    m_meshProgram->setUniformValue("uTex", 0);

    // Points need the other program, so they are collected here and drawn after the meshes instead
    // of switching programs for each tile. The copies share the cache's GL objects.
    QList<GpuPrimitive> points;
    for (tiles::TileNode* node : list) {
        const auto it = m_gpuCache.constFind(node);
        // A listed tile that is not on the GPU yet is skipped and not marked as drawn.
        if (it == m_gpuCache.constEnd())
            continue;
        m_selection->markDrawn(node);
        for (const GpuPrimitive& p : it->primitives) {
            if (p.pointCount > 0) {
                points.append(p);
                continue;
            }
            // Wireframe and point modes show the flat grey even where a texture exists.
            const bool textured = p.texture && renderMode == 0;
            m_meshProgram->setUniformValue("uHasTex", textured);
            if (textured)
                p.texture->bind(0, QOpenGLTexture::ResetTextureUnit);
            p.vao->bind();
            glDrawElements(GL_TRIANGLES, p.indexCount, GL_UNSIGNED_INT, nullptr);
            p.vao->release();
            if (textured)
                p.texture->release(0, QOpenGLTexture::ResetTextureUnit);
        }
    }
    m_meshProgram->release();
    // Back to filled polygons before the overlays, since QPainter draws its shapes as triangles
    // and would show them as outlines or dots.
    setPolygonMode(kGlFill);

    if (!points.isEmpty() && m_pointProgram) {
        setPointSize(2);
        m_pointProgram->bind();
        m_pointProgram->setUniformValue("uMvp", mvp);
        for (const GpuPrimitive& p : points) {
            p.vao->bind();
            glDrawArrays(GL_POINTS, 0, p.pointCount);
            p.vao->release();
        }
        m_pointProgram->release();
    }

    // Eviction frees GL objects the point list names, so it comes after the last draw.
    points.clear();
    m_selection->evictTiles();
    if (uploadsWait)
        m_uploadPump->start();

    // Done while the depth buffer still holds this frame's tiles, and before QPainter draws over
    // it. The matrix must be the one the frame was drawn with.
    if (m_controls.pickPending)
        pickPoint(mvp);

    QPainter painter(this);
    drawCompass(painter, rect(), camera.compassHeading());
    if (!m_pickLabel.isEmpty())
        drawPickLabel(painter, rect(), m_pickLabel);
}

// Finds the point under the cursor by reading one depth value and taking it back through the
// inverse of the drawing matrix.
void Tiles3DView::pickPoint(const QMatrix4x4& mvp)
{
    // Cleared first, so that one click is tried once, whichever return is taken below.
    m_controls.pickPending = false;
    const QPoint pickPos = m_controls.pickPos;
    const qreal r = devicePixelRatioF();
    float depth = 1.f;
    const int px = int(pickPos.x() * r);
    // GL counts rows from the bottom. With a height of 400, a ratio of 2 and y = 10, the row is
    // 800 - 20 - 1 = 779; y = 0 gives 799, the top row.
    const int py = int(height() * r) - int(pickPos.y() * r) - 1;
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // The depth buffer is cleared to 1, so a value this close to it means that no tile was hit,
    // and the old label goes.
    if (depth >= 0.999999f) {
        m_pickLabel.clear();
        return;
    }
    bool invertible = false;
    const QMatrix4x4 inverse = mvp.inverted(&invertible);
    if (!invertible)
        return;
    // Pixels become the -1 to 1 range the matrix works in: x = 200 in a width of 800 gives -0.5. y
    // is turned over, and a depth of 0.25 becomes -0.5 below.
    const float x = pickPos.x() * 2.f / float(std::max(width(), 1)) - 1.f;
    const float y = 1.f - pickPos.y() * 2.f / float(std::max(height(), 1));
    const QVector4D world = inverse * QVector4D(x, y, depth * 2.f - 1.f, 1.f);
    // The division by w undoes the perspective; with w near 0 there is no usable point and the
    // label stays as it was.
    if (std::abs(world.w()) <= 1e-5f)
        return;
    const float point[3] = {world.x() / world.w(), world.y() / world.w(), world.z() / world.w()};
    m_pickLabel = formatEnu(point);
}

// Common end of the input handlers: m_controls has already changed the camera or mode, and this
// turns a Repaint outcome into load requests and a new frame. Without a tree it just repaints.
void Tiles3DView::applyOutcome(InputOutcome outcome)
{
    if (outcome != InputOutcome::Repaint)
        return;
    // The new view's loads start now rather than in the frame that follows.
    if (m_selection->root())
        m_selection->requestLoads(frameInputs());
    update();
}

void Tiles3DView::keyPressEvent(QKeyEvent* event)
{
    const InputOutcome outcome = m_controls.keyPress(*event);
    // Keys the controls do not use go to the base class, so that the event can travel on to the
    // parent widget.
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::keyPressEvent(event);
    else
        applyOutcome(outcome);
}

// For press, move, wheel and release a PassOn outcome ends in applyOutcome, which ignores it; keys
// and double clicks are the two that reach the base class.
void Tiles3DView::mousePressEvent(QMouseEvent* event)
{
    applyOutcome(m_controls.mousePress(*event));
}

void Tiles3DView::mouseMoveEvent(QMouseEvent* event)
{
    applyOutcome(m_controls.mouseMove(*event));
}

void Tiles3DView::wheelEvent(QWheelEvent* event)
{
    applyOutcome(m_controls.wheel(*event));
}

void Tiles3DView::mouseReleaseEvent(QMouseEvent* event)
{
    applyOutcome(m_controls.mouseRelease(*event));
}

void Tiles3DView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const InputOutcome outcome = m_controls.mouseDoubleClick(*event, rect());
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::mouseDoubleClickEvent(event);
    else
        applyOutcome(outcome);
}
