/*
 * Shows one data set at a time (a scene of cameras and points, a mesh or a point cloud) in an
 * OpenGL widget. The setters only store the records and mark them dirty; the next paintGL prepares
 * the painters and uploads a few slices a frame, and the set appears once the last slice is out.
 * Each frame then asks the detail control for a stride, draws, reports the measured time back,
 * answers a pending click from the fresh depth buffer and paints the overlay. Input events go to
 * the controls, whose outcome decides whether to repaint. GL work outside paintGL and initializeGL
 * has to make the context current itself.
 */
#include "scene/views/paint_clock.h"
#include "scene/views/scene_3d_widget.h"

#include "scene/views/scene_3d_geometry.h"
#include "scene/views/view_overlays.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

namespace {

constexpr float kClearColour[3] = {0.075f, 0.09f, 0.12f};
// The depth buffer is cleared to 1, so a value this close to 1 means that nothing was drawn at the
// pixel.
constexpr float kEmptyDepth = 0.999999f;

const char* const kPointVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aColor;
uniform mat4 uMvp;
uniform float uPointSize;
out vec3 vColor;
void main() {
    gl_Position = uMvp * vec4(aPos, 1.0);
    gl_PointSize = uPointSize;
    vColor = aColor;
}
)";

const char* const kPointFragment = R"(#version 330 core
in vec3 vColor;
out vec4 frag;
void main() { frag = vec4(vColor, 1.0); }
)";

const char* const kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uMvp;
out vec3 vNormal;
out vec2 vUv;
void main() {
    gl_Position = uMvp * vec4(aPos, 1.0);
    vNormal = aNormal;
    vUv = aUv;
}
)";

// Normals are used as stored, and the absolute value lights both faces of a triangle alike.
const char* const kMeshFragment = R"(#version 330 core
in vec3 vNormal;
in vec2 vUv;
uniform sampler2D uTex;
uniform bool uUseTex;
uniform vec3 uLightDir;
out vec4 frag;
void main() {
    vec3 base = uUseTex ? texture(uTex, vUv).rgb : vec3(0.72, 0.74, 0.78);
    float ndl = abs(dot(normalize(vNormal), normalize(uLightDir)));
    float shade = uUseTex ? (0.55 + 0.45 * ndl) : (0.25 + 0.75 * ndl);
    frag = vec4(base * shade, 1.0);
}
)";

// The caller owns the program; the widget's destructor deletes both while the context is current.
QOpenGLShaderProgram* makeProgram(const char* vertex, const char* fragment)
{
    auto* program = new QOpenGLShaderProgram;
    program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex);
    program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment);
    program->link();
    return program;
}

// glPolygonMode and the fixed point size are not in the portable function set.
using PolygonModeFn = void (*)(GLenum, GLenum);
using PointSizeFn = void (*)(GLfloat);

} // namespace

Scene3DWidget::Scene3DWidget(QWidget* parent) : QOpenGLWidget(parent), detail(pacing.detail)
{
    setFocusPolicy(Qt::ClickFocus);
    clock.start();
    // When a moving frame drew a subset, the whole set follows once the camera rests.
    restTimer = new QTimer(this);
    restTimer->setSingleShot(true);
    restTimer->setTimerType(Qt::PreciseTimer);
    connect(restTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Buffers the new data set did not take over are freed one an event-loop turn, between
    // frames, so no frame waits on them and none is drawn for them.
    releaseTimer = new QTimer(this);
    releaseTimer->setSingleShot(true);
    releaseTimer->setInterval(0);
    connect(releaseTimer, &QTimer::timeout, this, [this] {
        // Nothing is freed during an upload. The paintGL that finishes it starts this timer again
        // if buffers are left over.
        if (!context() || uploading || pool.empty())
            return;
        // A timer runs outside paintGL, so no context can be expected to be current here.
        makeCurrent();
        pool.releaseOne();
        doneCurrent();
        if (!pool.empty())
            releaseTimer->start();
    });
}

Scene3DWidget::~Scene3DWidget()
{
    // Without a context, initializeGL never ran and the painters hold nothing to free.
    if (!context())
        return;
    makeCurrent();
    // The order matters: releaseGpu moves the painters' buffers into the pool, and releaseAll then
    // frees them. Both need the context made current above.
    releaseGpu();
    pool.releaseAll();
    delete pointProgram;
    delete meshProgram;
    doneCurrent();
}

void Scene3DWidget::setPacing(const Pacing& p)
{
    pacing = p;
    detail.setLimits(p.detail);
    // The new schedule is empty and no longer matches the upload jobs, so a running upload has to
    // start over from the stored records. The unfinished upload has already asked for another
    // frame, which sees the dirty flag.
    schedule = scene3d::UploadSchedule(p.sliceBytes);
    if (uploading)
        dirty = true; // the upload starts again with the new slices
}

// A data set of millions of points is freed off the GUI thread when this was its last copy.
void Scene3DWidget::releaseRecords()
{
    // The painters may still share these lists; the memory goes when the last holder lets go,
    // which can be as late as their retire in the next upload.
    releaseOffGuiThread(atScene.points);
    releaseOffGuiThread(pointCloud.points);
    for (scene::MeshPart& part : mesh.parts)
        releaseOffGuiThread(part.vertices);
    // Resets what is left, such as cameras, boxes and origins, so that nothing of the old set
    // mixes with the next one.
    atScene = {};
    pointCloud = {};
    mesh = {};
}

// Replaces whatever was shown before, of any kind. No GL call is made here, so it may run without
// a current context; the label goes because it described a point of the old set.
void Scene3DWidget::setAtScene(const scene::AtScene& s)
{
    releaseRecords();
    atScene = s;
    dirty = true;
    label.clear();
    update();
}

// Works like setAtScene: the old records go first, as uploadScene would otherwise draw leftovers
// of another kind beside the mesh.
void Scene3DWidget::setMesh(const scene::MeshData& m)
{
    releaseRecords();
    mesh = m;
    dirty = true;
    label.clear();
    update();
}

// The positions in the cloud are offsets from its origin, which uploadScene copies for the pick
// label.
void Scene3DWidget::setPointCloud(const scene::PointCloudData& cloud)
{
    releaseRecords();
    pointCloud = cloud;
    dirty = true;
    label.clear();
    update();
}

QMatrix4x4 Scene3DWidget::viewProjection() const
{
    // A height of 0 would divide by zero, so the aspect falls back to 1.
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.f;
    const OrbitCamera& cam = controls.camera;
    QMatrix4x4 projection;
    // The near plane follows the camera distance: at distance 100 it is 0.1, at distance 5 it
    // stops at 0.01. The far plane grows with both scene radius and distance, so zooming out does
    // not cut the scene off.
    projection.perspective(kFieldOfViewDeg, aspect, std::max(cam.distance * 0.001f, 0.01f),
                           cam.sceneRadius * 20 + cam.distance);
    return projection * cam.viewMatrix();
}

void Scene3DWidget::initializeGL()
{
    initializeOpenGLFunctions();
    glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], 1.f);
    glEnable(GL_DEPTH_TEST);
    // Lets the point shader set its size through gl_PointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    pointProgram = makeProgram(kPointVertex, kPointFragment);
    meshProgram = makeProgram(kMeshVertex, kMeshFragment);
}

// Nothing to do: QOpenGLWidget sets the viewport, and viewProjection reads the widget's size in
// every frame.
void Scene3DWidget::resizeGL(int, int) {}

// Needs the context current. Buffers go to the pool rather than being freed, so a following upload
// can take them again.
void Scene3DWidget::releaseGpu()
{
    points.retire(pool);
    frustums.retire(pool);
    for (auto& part : meshParts)
        part->retire(pool);
    meshParts.clear();
    schedule.clear();
    // The jobs hold raw pointers to the mesh painters destroyed just above, so they must not
    // outlive them.
    uploadJobs.clear();
    uploading = false;
}

// Prepares every painter of the new data set and its upload; the bytes follow slice by slice in
// this and the next frames. The old set's buffers are kept for reuse until it is done.
void Scene3DWidget::uploadScene()
{
    // First of all, so that the prepare calls below find the old set's buffers in the pool.
    releaseGpu();
    scene3d::Bounds box;
    // Stays at zero for a scene of cameras and points alone; a mesh or cloud sets its own further
    // down.
    origin[0] = origin[1] = origin[2] = 0.0;
    // Schedule and job list grow together, even for a painter with 0 bytes, because continueUpload
    // uses the slice's job number as an index into uploadJobs.
    auto addJob = [this](qint64 bytes, ColouredVertexPainter* c, TrianglePainter* t) {
        schedule.add(bytes);
        uploadJobs.push_back({c, t});
    };

    const bool atHasContent = !atScene.cameras.isEmpty() || !atScene.points.isEmpty();
    if (atHasContent) {
        // Six floats make one vertex. With fewer there is nothing to draw, and the stored box is
        // left out of the framing.
        if (atScene.points.size() >= 6) {
            addJob(points.prepare(atScene.points, pool), &points, nullptr);
            box.expand(atScene.bboxMin);
            box.expand(atScene.bboxMax);
        }
    } else if (!pointCloud.points.isEmpty()) {
        addJob(points.prepare(pointCloud.points, pool), &points, nullptr);
    }
    if (!atScene.cameras.isEmpty()) {
        addJob(frustums.prepare(scene3d::buildFrustumLines(atScene), pool), &frustums, nullptr);
        // Camera centres count towards the framing, so a scene without points is still brought
        // into view.
        for (const scene::CameraPose& c : atScene.cameras)
            box.expand(c.centre);
    }
    if (!mesh.parts.isEmpty()) {
        for (const scene::MeshPart& part : mesh.parts) {
            auto painter = std::make_unique<TrianglePainter>();
            // The raw pointer in the job stays valid after the move below: only the owning pointer
            // moves, the painter itself stays where it is.
            addJob(painter->prepare(part.vertices, pool), nullptr, painter.get());
            // Comes after prepare, which would destroy a texture loaded earlier.
            painter->loadTexture(part.texturePath);
            meshParts.push_back(std::move(painter));
        }
        box.expand(mesh.bboxMin);
        box.expand(mesh.bboxMax);
        std::copy(mesh.origin, mesh.origin + 3, origin);
    } else if (!pointCloud.points.isEmpty()) {
        box.expand(pointCloud.bboxMin);
        box.expand(pointCloud.bboxMax);
        std::copy(pointCloud.origin, pointCloud.origin + 3, origin);
    }
    // With nothing to frame, the orbit camera keeps its position.
    if (!box.empty) {
        float centre[3];
        box.centre(centre);
        controls.camera.reset(centre, box.halfDiagonal());
    }
    dirty = false;
    uploading = true;
    uploadFrames = 0;
    uploadClock.start();
}

// Sends slices until the frame's upload time is spent; once every slice is out the painters draw.
void Scene3DWidget::continueUpload()
{
    // Measures this frame's share only; uploadClock runs over the whole upload.
    QElapsedTimer t;
    t.start();
    int sent = 0;
    while (scene3d::UploadSchedule::sendAnother(sent, double(t.nsecsElapsed()) / 1e6, pacing.uploadMsPerFrame)) {
        const std::optional<scene3d::UploadSlice> slice = schedule.next();
        if (!slice)
            break;
        // The slice names its painter by job number, in the order in which uploadScene added them.
        const UploadJob& job = uploadJobs[std::size_t(slice->job)];
        if (job.coloured)
            job.coloured->sendSlice(slice->offset, slice->bytes);
        else if (job.triangles)
            job.triangles->sendSlice(slice->offset, slice->bytes);
        ++sent;
    }
    ++uploadFrames;
    // Slices are left: ask for another frame and leave the painters not ready, so no half-filled
    // buffer is drawn.
    if (!schedule.done()) {
        update();
        return;
    }
    // All painters become ready in the same frame, so the data set appears as a whole.
    for (const UploadJob& job : uploadJobs) {
        if (job.coloured)
            job.coloured->setReady();
        else if (job.triangles)
            job.triangles->setReady();
    }
    uploadJobs.clear();
    schedule.clear();
    uploading = false;
    report.uploadMs = double(uploadClock.nsecsElapsed()) / 1e6;
    report.uploadFrames = uploadFrames;
    // The first frame of the new set counts as moving: the camera was framed on it.
    detail.newData(clock.elapsed());
}

bool Scene3DWidget::hasDrawing() const
{
    // Points and frustums report 0 vertices until ready, but the mesh painters are in the list
    // from the start of the upload, hence the extra check.
    return points.vertexCount() > 0 || frustums.vertexCount() > 0 || (!uploading && !meshParts.empty());
}

void Scene3DWidget::paintGL()
{
    const PaintClock paintTime(report.paintMs);
    report.number += 1;
    // These stay 0 except in the frame that completes an upload, where continueUpload fills them
    // in.
    report.uploadMs = 0;
    report.uploadFrames = 0;
    // uploadScene sets uploading, so the first slices go out in this same frame.
    if (dirty)
        uploadScene();
    if (uploading)
        continueUpload();
    if (!uploading && !pool.empty())
        releaseTimer->start();

    // The overlay painter of the previous frame leaves its own state behind.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const QMatrix4x4 mvp = viewProjection();
    // Comparing the whole matrix also catches a resize that changes the aspect, not just orbiting
    // and zooming. The first frame counts as moved because there is nothing to compare with.
    const bool cameraMoved = !hasLastMvp || mvp != lastMvp;
    lastMvp = mvp;
    hasLastMvp = true;

    // The full counts at stride 1, from which the plan chooses its stride; they are 0 while the
    // set is still uploading.
    qint64 allTriangles = 0;
    for (const auto& part : meshParts)
        allTriangles += part->drawnTriangles(1);
    const qint64 allPoints = qint64(points.vertexCount()) + frustums.vertexCount();
    const scene3d::DetailPlan plan = detail.plan(clock.elapsed(), cameraMoved, allPoints, allTriangles);
    report.uploading = uploading;
    report.moving = plan.moving;
    report.stride = plan.stride;
    report.points = 0;
    report.triangles = 0;
    report.drawMs = 0;
    // Starting a single-shot timer again restarts it, so frames that keep coming push the
    // full-detail repaint back. The extra millisecond makes it fire after the rest time rather
    // than right on it: 80 becomes 81.
    if (plan.restInMs >= 0)
        restTimer->start(int(plan.restInMs) + 1);

    // A frame without geometry is not timed, so it teaches the detail control nothing.
    if (allPoints + allTriangles > 0) {
        QElapsedTimer drawClock;
        drawClock.start();
        drawScene(mvp, plan.stride);
        // The software renderers finish their work here rather than in the next swap, so the
        // time learnt is the frame's real cost.
        glFinish();
        report.drawMs = double(drawClock.nsecsElapsed()) / 1e6;
        detail.frameDrawn(report.drawMs, report.points, report.triangles);
    }

    // Runs after the scene and before the overlay: the pick reads the depth just drawn, and the
    // label it sets is painted in this same frame.
    if (controls.pickPending)
        performPick(mvp);

    if (!hasDrawing())
        return;
    QPainter painter(this);
    drawCompass(painter, rect(), controls.camera.compassHeading());
    if (!label.isEmpty())
        drawPickLabel(painter, rect(), label);
}

// Adds the drawn counts to the report, which paintGL has set to zero before.
void Scene3DWidget::drawScene(const QMatrix4x4& mvp, int stride)
{
    if (points.vertexCount() > 0 && pointProgram) {
        pointProgram->bind();
        pointProgram->setUniformValue("uMvp", mvp);
        pointProgram->setUniformValue("uPointSize", kPointSize);
        points.draw(GL_POINTS, stride);
        report.points += points.drawnCount(stride);
        pointProgram->release();
    }
    if (frustums.vertexCount() > 0 && pointProgram) {
        // Line pairs would fall apart in a subset; a few thousand cameras are cheap to draw.
        pointProgram->bind();
        pointProgram->setUniformValue("uMvp", mvp);
        pointProgram->setUniformValue("uPointSize", 1.f);
        frustums.draw(GL_LINES);
        report.points += frustums.vertexCount();
        pointProgram->release();
    }
    if (!meshParts.empty() && meshProgram) {
        // Looked up at run time; either may be null, in which case the mesh is drawn filled or
        // with the current point size.
        auto polygonMode = reinterpret_cast<PolygonModeFn>(context()->getProcAddress("glPolygonMode"));
        auto pointSize = reinterpret_cast<PointSizeFn>(context()->getProcAddress("glPointSize"));
        const int mode = controls.renderMode;
        if (mode == 1 && polygonMode)
            polygonMode(GL_FRONT_AND_BACK, GL_LINE);
        if (mode == 2 && polygonMode) {
            polygonMode(GL_FRONT_AND_BACK, GL_POINT);
            // The mesh vertex shader writes no gl_PointSize, so the size has to come from
            // glPointSize while this is off.
            glDisable(GL_PROGRAM_POINT_SIZE);
            if (pointSize)
                pointSize(kPointSize);
        }
        meshProgram->bind();
        meshProgram->setUniformValue("uMvp", mvp);
        meshProgram->setUniformValue("uLightDir", QVector3D(0.4f, 0.3f, 1.0f));
        for (const auto& part : meshParts) {
            // The texture is used in mode 0 only; lines and points take the plain base colour.
            part->draw(*meshProgram, mode == 0, stride);
            report.triangles += part->drawnTriangles(stride);
        }
        meshProgram->release();
        // Both states last beyond this call: without the reset, later drawing would still come out
        // as lines or points, and the point shader's size would be ignored.
        if (polygonMode)
            polygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_PROGRAM_POINT_SIZE);
    }
}

void Scene3DWidget::performPick(const QMatrix4x4& mvp)
{
    // Cleared before any return below, so one click is answered once.
    controls.pickPending = false;
    const QPoint pos = controls.pickPos;

    // A camera near the click wins over the surface under it. With no cameras in the records the
    // result is -1 and the depth pick follows.
    const int picked = scene3d::pickCamera(mvp, size(), atScene.cameras, pos);
    if (picked >= 0) {
        const scene::CameraPose& cam = atScene.cameras[picked];
        const QString name = cam.imagePath.isEmpty() ? QStringLiteral("相机 #%1").arg(picked + 1)
                                                     : QFileInfo(cam.imagePath).fileName();
        label = QStringLiteral("%1  中心 %2").arg(name, formatEnu(cam.centre));
        if (!cam.imagePath.isEmpty()) {
            // Receivers must not run inside paintGL: the signal leaves from the event loop.
            const QString path = cam.imagePath;
            QMetaObject::invokeMethod(this, [this, path] { emit photoPicked(path); }, Qt::QueuedConnection);
        }
        return;
    }

    const QPoint pixel = scene3d::depthPixel(pos, height(), devicePixelRatioF());
    // Starts at the cleared value, so a read that delivers nothing counts as background.
    float depth = 1.f;
    glReadPixels(pixel.x(), pixel.y(), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    if (depth >= kEmptyDepth) {
        label.clear();
        return;
    }
    bool invertible = false;
    const QMatrix4x4 inverse = mvp.inverted(&invertible);
    if (!invertible)
        return;
    // Turns the logical position and depth into clip coordinates from -1 to 1, with y pointing up.
    // In a view of 800 by 600, position (200, 150) gives x = -0.5 and y = 0.5; a depth of 0.75
    // becomes 0.5.
    const float x = pos.x() * 2.f / std::max(width(), 1) - 1.f;
    const float y = 1.f - pos.y() * 2.f / std::max(height(), 1);
    const QVector4D world = inverse * QVector4D(x, y, depth * 2.f - 1.f, 1.f);
    // The division by w below needs a value clearly away from zero; otherwise the old label stays.
    if (std::fabs(world.w()) <= 1e-5f)
        return;
    // The drawn positions are offsets from the data's origin; the shown one is absolute.
    label = formatEnu(origin[0] + double(world.x() / world.w()), origin[1] + double(world.y() / world.w()),
                      origin[2] + double(world.z() / world.w()));
}

void Scene3DWidget::applyOutcome(InputOutcome outcome)
{
    if (outcome == InputOutcome::Repaint)
        update();
}

void Scene3DWidget::mousePressEvent(QMouseEvent* event)
{
    applyOutcome(controls.mousePress(*event));
}

void Scene3DWidget::mouseReleaseEvent(QMouseEvent* event)
{
    applyOutcome(controls.mouseRelease(*event));
}

void Scene3DWidget::mouseMoveEvent(QMouseEvent* event)
{
    applyOutcome(controls.mouseMove(*event));
}

void Scene3DWidget::wheelEvent(QWheelEvent* event)
{
    applyOutcome(controls.wheel(*event));
}

void Scene3DWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // With PassOn the base class handles the event, and QWidget's default treats a double click as
    // another press, so it comes back through mousePressEvent.
    const InputOutcome outcome = controls.mouseDoubleClick(*event, rect());
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::mouseDoubleClickEvent(event);
    else
        applyOutcome(outcome);
}

void Scene3DWidget::keyPressEvent(QKeyEvent* event)
{
    const InputOutcome outcome = controls.keyPress(*event);
    // Keys the controls do not use go to the base class, which leaves them to the parent widget.
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::keyPressEvent(event);
    else
        applyOutcome(outcome);
}
