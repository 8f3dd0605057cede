#include "scene/views/scene_3d_painters.h"

#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>

namespace {

QOpenGLFunctions* gl()
{
    return QOpenGLContext::currentContext()->functions();
}

// Creates and fills a vertex array with one interleaved float buffer; `layout` lists the
// component count of each attribute location in order.
void fillVertexArray(QOpenGLVertexArrayObject*& vao, QOpenGLBuffer*& buffer, const QList<float>& vertices,
                     std::initializer_list<int> layout)
{
    int stride = 0;
    for (int n : layout)
        stride += n;
    vao = new QOpenGLVertexArrayObject;
    vao->create();
    vao->bind();
    buffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    buffer->create();
    buffer->bind();
    buffer->allocate(vertices.constData(), int(vertices.size() * sizeof(float)));
    QOpenGLFunctions* f = gl();
    int location = 0, offset = 0;
    for (int n : layout) {
        f->glEnableVertexAttribArray(location);
        f->glVertexAttribPointer(location, n, GL_FLOAT, GL_FALSE, stride * int(sizeof(float)),
                                 reinterpret_cast<const void*>(quintptr(offset * sizeof(float))));
        ++location;
        offset += n;
    }
    vao->release();
    buffer->release();
}

template <typename T>
void destroy(T*& object)
{
    if (!object)
        return;
    object->destroy();
    delete object;
    object = nullptr;
}

} // namespace

ColouredVertexPainter::~ColouredVertexPainter()
{
    delete buffer;
    delete vao;
}

void ColouredVertexPainter::upload(const QList<float>& vertices)
{
    release();
    if (vertices.size() < 6)
        return;
    fillVertexArray(vao, buffer, vertices, {3, 3});
    count = int(vertices.size() / 6);
}

void ColouredVertexPainter::release()
{
    destroy(buffer);
    destroy(vao);
    count = 0;
}

void ColouredVertexPainter::draw(unsigned mode) const
{
    if (count == 0)
        return;
    vao->bind();
    gl()->glDrawArrays(mode, 0, count);
    vao->release();
}

TrianglePainter::~TrianglePainter()
{
    delete buffer;
    delete vao;
    delete texture;
}

void TrianglePainter::upload(const QList<float>& vertices, const QString& texturePath)
{
    release();
    fillVertexArray(vao, buffer, vertices, {3, 3, 2});
    count = int(vertices.size() / 8);
    if (texturePath.isEmpty())
        return;
    const QImage image(texturePath);
    if (image.isNull())
        return;
    texture = new QOpenGLTexture(image.mirrored());
    texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
    texture->setMagnificationFilter(QOpenGLTexture::Linear);
}

void TrianglePainter::release()
{
    destroy(buffer);
    destroy(vao);
    destroy(texture);
    count = 0;
}

void TrianglePainter::draw(QOpenGLShaderProgram& program, bool textured) const
{
    const bool useTexture = textured && texture;
    program.setUniformValue("uUseTex", useTexture);
    if (useTexture) {
        gl()->glActiveTexture(GL_TEXTURE0);
        texture->bind();
        program.setUniformValue("uTex", 0);
    }
    vao->bind();
    gl()->glDrawArrays(GL_TRIANGLES, 0, count);
    vao->release();
    if (useTexture)
        texture->release();
}
