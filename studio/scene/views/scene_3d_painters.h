#pragma once
// The GL pieces of the 3D scene view, each owning its vertex array and buffer: coloured vertices
// drawn as points or line pairs (six floats a vertex), and mesh parts drawn as triangles with
// an optional texture (eight floats a vertex). All calls need the view's context current.

#include <QList>
#include <QString>

class QOpenGLBuffer;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLVertexArrayObject;

// Points and frustum lines: position at location 0, colour at location 1.
class ColouredVertexPainter
{
public:
    ColouredVertexPainter() = default;
    ~ColouredVertexPainter(); // release() must have run with the context current
    ColouredVertexPainter(const ColouredVertexPainter&) = delete;
    ColouredVertexPainter& operator=(const ColouredVertexPainter&) = delete;

    void upload(const QList<float>& vertices);
    void release();
    int vertexCount() const { return count; }
    // `mode` GL_POINTS or GL_LINES; the program is bound by the caller.
    void draw(unsigned mode) const;

private:
    QOpenGLBuffer* buffer = nullptr;
    QOpenGLVertexArrayObject* vao = nullptr;
    int count = 0;
};

// One mesh part: position, normal and texture coordinate at locations 0, 1 and 2.
class TrianglePainter
{
public:
    TrianglePainter() = default;
    ~TrianglePainter();
    TrianglePainter(const TrianglePainter&) = delete;
    TrianglePainter& operator=(const TrianglePainter&) = delete;

    // A texture that is missing or unreadable leaves the part untextured.
    void upload(const QList<float>& vertices, const QString& texturePath);
    void release();
    int vertexCount() const { return count; }
    bool hasTexture() const { return texture != nullptr; }
    // Binds the texture to unit 0 when `textured` and there is one; sets "uUseTex" and "uTex".
    void draw(QOpenGLShaderProgram& program, bool textured) const;

private:
    QOpenGLBuffer* buffer = nullptr;
    QOpenGLVertexArrayObject* vao = nullptr;
    QOpenGLTexture* texture = nullptr;
    int count = 0;
};
