#include "scene/views/scene_3d_widget.h"

#include "scene/views/scene_3d_geometry.h"
#include "scene/views/view_overlays.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr float kClearColour[3] = {0.075f, 0.09f, 0.12f};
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

Scene3DWidget::Scene3DWidget(QWidget* parent) : QOpenGLWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

Scene3DWidget::~Scene3DWidget()
{
    if (!context())
        return;
    makeCurrent();
    releaseGpu();
    delete pointProgram;
    delete meshProgram;
    doneCurrent();
}

void Scene3DWidget::setAtScene(const scene::AtScene& s)
{
    atScene = s;
    pointCloud = {};
    mesh = {};
    dirty = true;
    label.clear();
    update();
}

void Scene3DWidget::setMesh(const scene::MeshData& m)
{
    atScene = {};
    pointCloud = {};
    mesh = m;
    dirty = true;
    label.clear();
    update();
}

void Scene3DWidget::setPointCloud(const scene::PointCloudData& cloud)
{
    atScene = {};
    pointCloud = cloud;
    mesh = {};
    dirty = true;
    label.clear();
    update();
}

QMatrix4x4 Scene3DWidget::viewProjection() const
{
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.f;
    const OrbitCamera& cam = controls.camera;
    QMatrix4x4 projection;
    projection.perspective(kFieldOfViewDeg, aspect, std::max(cam.distance * 0.001f, 0.01f),
                           cam.sceneRadius * 20 + cam.distance);
    return projection * cam.viewMatrix();
}

void Scene3DWidget::initializeGL()
{
    initializeOpenGLFunctions();
    glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], 1.f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    pointProgram = makeProgram(kPointVertex, kPointFragment);
    meshProgram = makeProgram(kMeshVertex, kMeshFragment);
}

void Scene3DWidget::resizeGL(int, int) {}

void Scene3DWidget::releaseGpu()
{
    points.release();
    frustums.release();
    for (auto& part : meshParts)
        part->release();
    meshParts.clear();
}

void Scene3DWidget::uploadScene()
{
    releaseGpu();
    scene3d::Bounds box;
    origin[0] = origin[1] = origin[2] = 0.0;

    const bool atHasContent = !atScene.cameras.isEmpty() || !atScene.points.isEmpty();
    const QList<float>& source = atHasContent ? atScene.points : pointCloud.points;
    if (!source.isEmpty()) {
        points.upload(source);
        for (qsizetype i = 2; i < source.size(); i += 6)
            box.expand(source[i - 2], source[i - 1], source[i]);
    }
    if (!atScene.cameras.isEmpty()) {
        frustums.upload(scene3d::buildFrustumLines(atScene));
        for (const scene::CameraPose& c : atScene.cameras)
            box.expand(c.centre);
    }
    if (!mesh.parts.isEmpty()) {
        for (const scene::MeshPart& part : mesh.parts) {
            auto painter = std::make_unique<TrianglePainter>();
            painter->upload(part.vertices, part.texturePath);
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
    if (!box.empty) {
        float centre[3];
        box.centre(centre);
        controls.camera.reset(centre, box.halfDiagonal());
    }
    dirty = false;
}

bool Scene3DWidget::hasDrawing() const
{
    return points.vertexCount() > 0 || frustums.vertexCount() > 0 || !meshParts.empty();
}

void Scene3DWidget::paintGL()
{
    if (dirty)
        uploadScene();
    // The overlay painter of the previous frame leaves its own state behind.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const QMatrix4x4 mvp = viewProjection();

    if (points.vertexCount() > 0 && pointProgram) {
        pointProgram->bind();
        pointProgram->setUniformValue("uMvp", mvp);
        pointProgram->setUniformValue("uPointSize", kPointSize);
        points.draw(GL_POINTS);
        pointProgram->release();
    }
    if (frustums.vertexCount() > 0 && pointProgram) {
        pointProgram->bind();
        pointProgram->setUniformValue("uMvp", mvp);
        pointProgram->setUniformValue("uPointSize", 1.f);
        frustums.draw(GL_LINES);
        pointProgram->release();
    }
    if (!meshParts.empty() && meshProgram) {
        auto polygonMode = reinterpret_cast<PolygonModeFn>(context()->getProcAddress("glPolygonMode"));
        auto pointSize = reinterpret_cast<PointSizeFn>(context()->getProcAddress("glPointSize"));
        const int mode = controls.renderMode;
        if (mode == 1 && polygonMode)
            polygonMode(GL_FRONT_AND_BACK, GL_LINE);
        if (mode == 2 && polygonMode) {
            polygonMode(GL_FRONT_AND_BACK, GL_POINT);
            glDisable(GL_PROGRAM_POINT_SIZE);
            if (pointSize)
                pointSize(kPointSize);
        }
        meshProgram->bind();
        meshProgram->setUniformValue("uMvp", mvp);
        meshProgram->setUniformValue("uLightDir", QVector3D(0.4f, 0.3f, 1.0f));
        for (const auto& part : meshParts)
            part->draw(*meshProgram, mode == 0);
        meshProgram->release();
        if (polygonMode)
            polygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_PROGRAM_POINT_SIZE);
    }

    if (controls.pickPending)
        performPick(mvp);

    if (!hasDrawing())
        return;
    QPainter painter(this);
    drawCompass(painter, rect(), controls.camera.compassHeading());
    if (!label.isEmpty())
        drawPickLabel(painter, rect(), label);
}

void Scene3DWidget::performPick(const QMatrix4x4& mvp)
{
    controls.pickPending = false;
    const QPoint pos = controls.pickPos;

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
    const float x = pos.x() * 2.f / std::max(width(), 1) - 1.f;
    const float y = 1.f - pos.y() * 2.f / std::max(height(), 1);
    const QVector4D world = inverse * QVector4D(x, y, depth * 2.f - 1.f, 1.f);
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
    const InputOutcome outcome = controls.mouseDoubleClick(*event, rect());
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::mouseDoubleClickEvent(event);
    else
        applyOutcome(outcome);
}

void Scene3DWidget::keyPressEvent(QKeyEvent* event)
{
    const InputOutcome outcome = controls.keyPress(*event);
    if (outcome == InputOutcome::PassOn)
        QOpenGLWidget::keyPressEvent(event);
    else
        applyOutcome(outcome);
}
