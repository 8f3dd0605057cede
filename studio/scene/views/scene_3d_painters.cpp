/*
 * Fills pooled vertex buffers slice by slice and draws them once they are complete. A painter's
 * prepare retires its old set, takes a buffer from the pool and records a vertex array over it;
 * sendSlice then copies byte ranges, and setReady opens drawing and drops the data list. Until
 * then vertexCount reports 0, so the draw methods do nothing. A stride above 1 draws a subset:
 * coloured vertices through a second vertex array with a longer step, triangles through an index
 * buffer. Creating, filling, retiring and drawing need a current GL context.
 */
#include "scene/views/scene_3d_painters.h"

#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QThreadPool>

#include <algorithm>

namespace {

// A context must be current, as the pointer is used straight away.
QOpenGLFunctions* gl()
{
    return QOpenGLContext::currentContext()->functions();
}

// A vertex array over `buffer` with one interleaved float layout; `layout` lists the component
// count of each attribute location in order, and `vertexStep` how many vertices one step of the
// array advances (above 1 for a strided subset of the same buffer).
QOpenGLVertexArrayObject* makeVertexArray(QOpenGLBuffer* buffer, std::initializer_list<int> layout, int vertexStep = 1)
{
    // The summed counts give the size of one vertex: {3, 3, 2} makes 8 floats, so 32 bytes a step
    // and offsets 0, 12 and 24. With {3, 3} and a vertexStep of 4 the step is 96 bytes.
    int floats = 0;
    for (int n : layout)
        floats += n;
    auto* vao = new QOpenGLVertexArrayObject;
    vao->create();
    vao->bind();
    // glVertexAttribPointer records the buffer bound at that moment, so the buffer has to be bound
    // before the loop and may be released after it.
    buffer->bind();
    QOpenGLFunctions* f = gl();
    int location = 0, offset = 0;
    for (int n : layout) {
        f->glEnableVertexAttribArray(location);
        f->glVertexAttribPointer(location, n, GL_FLOAT, GL_FALSE, floats * vertexStep * int(sizeof(float)),
                                 reinterpret_cast<const void*>(quintptr(offset * sizeof(float))));
        ++location;
        offset += n;
    }
    vao->release();
    buffer->release();
    return vao;
}

// Frees the GL object while the context is current, then the wrapper. Setting the pointer to null
// makes a second call harmless and keeps the painter's destructor from deleting it again.
template <typename T>
void destroy(T*& object)
{
    if (!object)
        return;
    object->destroy();
    delete object;
    object = nullptr;
}

void sendBytes(QOpenGLBuffer* buffer, const QList<float>& data, qint64 offset, qint64 bytes)
{
    // The range is cut at the end of the list, so a slice reaching past it sends what is left, and
    // one starting at or beyond it sends nothing.
    const qint64 end = std::min<qint64>(offset + bytes, qint64(data.size()) * qint64(sizeof(float)));
    if (!buffer || offset >= end)
        return;
    buffer->bind();
    buffer->write(int(offset), reinterpret_cast<const char*>(data.constData()) + offset, int(end - offset));
    buffer->release();
}

} // namespace

void releaseOffGuiThread(QList<float>& list)
{
    // Below a few MiB freeing is quicker than handing over.
    constexpr qsizetype kHandOverFloats = qsizetype(1) << 20;
    // 1 << 20 floats of four bytes each are 4 MiB; shorter lists are dropped on the calling
    // thread.
    if (list.size() >= kHandOverFloats) {
        QList<float> held = std::move(list);
        QThreadPool::globalInstance()->start([held]() mutable { held = QList<float>(); });
    }
    list = QList<float>();
}

BufferPool::~BufferPool()
{
    for (PooledBuffer& b : kept)
        delete b.buffer;
}

PooledBuffer BufferPool::take(qint64 bytes)
{
    // Best fit: for 100 bytes, kept buffers of 90, 150, 180 and 250 give the one of 150. The upper
    // bound of twice the size keeps a small set from holding on to a very large buffer.
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->capacity >= bytes && it->capacity <= 2 * bytes && (best == kept.end() || it->capacity < best->capacity))
            best = it;
    if (best != kept.end()) {
        const PooledBuffer out = *best;
        // The entry leaves the pool, so the caller is now the sole owner and hands it back through
        // give.
        kept.erase(best);
        return out;
    }
    PooledBuffer out;
    out.buffer = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    out.buffer->create();
    out.buffer->bind();
    out.buffer->allocate(int(bytes));
    out.buffer->release();
    out.capacity = bytes;
    return out;
}

void BufferPool::give(PooledBuffer buffer)
{
    // A painter that never took a buffer gives a null one back; dropping it here keeps null
    // entries out of the pool.
    if (buffer.buffer)
        kept.push_back(buffer);
}

bool BufferPool::releaseOne()
{
    if (kept.empty())
        return false;
    const auto largest = std::max_element(kept.begin(), kept.end(),
                                          [](const PooledBuffer& a, const PooledBuffer& b) { return a.capacity < b.capacity; });
    destroy(largest->buffer);
    kept.erase(largest);
    return true;
}

void BufferPool::releaseAll()
{
    while (releaseOne()) {
    }
}

ColouredVertexPainter::~ColouredVertexPainter()
{
    delete buffer.buffer;
    delete vao;
    delete subsetVao;
}

qint64 ColouredVertexPainter::prepare(const QList<float>& vertices, BufferPool& pool)
{
    // The old buffer goes back first, so the take below can pick it again for the new set.
    retire(pool);
    if (vertices.size() < 6)
        return 0;
    data = vertices;
    // Whole vertices only: 13 floats count as 2 vertices and 48 bytes, and the last float is left
    // out.
    count = int(vertices.size() / 6);
    const qint64 bytes = qint64(count) * 6 * qint64(sizeof(float));
    buffer = pool.take(bytes);
    vao = makeVertexArray(buffer.buffer, {3, 3});
    return bytes;
}

void ColouredVertexPainter::sendSlice(qint64 offset, qint64 bytes)
{
    // 24 is the byte size of one vertex (six floats). The buffer may hold just count * 24 bytes,
    // so the slice is cut there even when the list has a few floats more.
    sendBytes(buffer.buffer, data, offset, std::min<qint64>(bytes, qint64(count) * 24 - offset));
}

void ColouredVertexPainter::setReady()
{
    // An empty set stays not ready, which keeps vertexCount at 0.
    ready = count > 0;
    releaseOffGuiThread(data);
}

void ColouredVertexPainter::retire(BufferPool& pool)
{
    destroy(vao);
    destroy(subsetVao);
    subsetStride = 0;
    pool.give(buffer);
    // Ownership has passed to the pool; without this reset the destructor would delete a buffer
    // the pool still holds.
    buffer = {};
    releaseOffGuiThread(data);
    count = 0;
    ready = false;
}

namespace {

// A vertex array's step is at most 2048 bytes (the GL limit drivers keep): every 85th point at
// most is skipped over in one step, which still leaves 4,000,000 points at 47,000.
int pointStep(int stride)
{
    constexpr int kMaxStepBytes = 2048;
    return std::clamp(stride, 1, kMaxStepBytes / (6 * int(sizeof(float))));
}

} // namespace

int ColouredVertexPainter::drawnCount(int stride) const
{
    const int n = vertexCount();
    const int step = pointStep(stride);
    // Rounded up, because vertex 0 is always part of the subset: 10 vertices at step 4 give 3,
    // namely 0, 4 and 8.
    return step > 1 ? (n + step - 1) / step : n;
}

void ColouredVertexPainter::draw(unsigned mode, int stride)
{
    if (vertexCount() == 0)
        return;
    QOpenGLVertexArrayObject* array = vao;
    const int step = pointStep(stride);
    // The subset array is kept until the step changes. The clamped step is compared, so strides of
    // 100 and 200 share the array made for 85.
    if (step > 1) {
        // The same buffer read with a longer step: every step-th vertex, spread over the set.
        if (subsetStride != step) {
            destroy(subsetVao);
            subsetVao = makeVertexArray(buffer.buffer, {3, 3}, step);
            subsetStride = step;
        }
        array = subsetVao;
    }
    array->bind();
    gl()->glDrawArrays(mode, 0, drawnCount(stride));
    array->release();
}

TrianglePainter::~TrianglePainter()
{
    delete buffer.buffer;
    delete vao;
    delete subsetIndices;
    delete texture;
}

qint64 TrianglePainter::prepare(const QList<float>& vertices, BufferPool& pool)
{
    // This also destroys the texture, so loadTexture has to come after prepare.
    retire(pool);
    count = int(vertices.size() / 8);
    if (count == 0)
        return 0;
    data = vertices;
    const qint64 bytes = qint64(count) * 8 * qint64(sizeof(float));
    buffer = pool.take(bytes);
    vao = makeVertexArray(buffer.buffer, {3, 3, 2});
    return bytes;
}

void TrianglePainter::sendSlice(qint64 offset, qint64 bytes)
{
    // 32 is the byte size of one vertex (eight floats): 35 floats hold 4 vertices, and sending
    // stops at byte 128.
    sendBytes(buffer.buffer, data, offset, std::min<qint64>(bytes, qint64(count) * 32 - offset));
}

void TrianglePainter::loadTexture(const QString& texturePath)
{
    destroy(texture);
    if (texturePath.isEmpty())
        return;
    const QImage image(texturePath);
    if (image.isNull())
        return;
    // QImage keeps its top row first while GL counts texture rows from the bottom, hence the
    // vertical flip.
    texture = new QOpenGLTexture(image.mirrored());
    texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
    texture->setMagnificationFilter(QOpenGLTexture::Linear);
}

void TrianglePainter::setReady()
{
    ready = count > 0;
    releaseOffGuiThread(data);
}

void TrianglePainter::retire(BufferPool& pool)
{
    destroy(vao);
    destroy(subsetIndices);
    destroy(texture);
    subsetStride = 0;
    subsetIndexCount = 0;
    pool.give(buffer);
    buffer = {};
    releaseOffGuiThread(data);
    count = 0;
    ready = false;
}

int TrianglePainter::drawnTriangles(int stride) const
{
    const int triangles = vertexCount() / 3;
    // Rounded up like the point subset: 10 triangles at stride 3 give 4.
    return stride > 1 ? (triangles + stride - 1) / stride : triangles;
}

// Builds the indices of every stride-th triangle. With 10 triangles and stride 3 the first
// vertices are 0, 9, 18 and 27, so the highest index is 29, the last of the 30 vertices. The
// painter must be ready, since drawnTriangles counts 0 before.
void TrianglePainter::makeSubset(int stride)
{
    const int triangles = drawnTriangles(stride);
    std::vector<quint32> indices(std::size_t(triangles) * 3);
    for (int t = 0; t < triangles; ++t) {
        const quint32 first = quint32(t) * quint32(stride) * 3;
        indices[std::size_t(t) * 3] = first;
        indices[std::size_t(t) * 3 + 1] = first + 1;
        indices[std::size_t(t) * 3 + 2] = first + 2;
    }
    destroy(subsetIndices);
    // Bound while the part's vertex array is, the index buffer becomes part of it; plain draws
    // of the whole set do not read it.
    vao->bind();
    subsetIndices = new QOpenGLBuffer(QOpenGLBuffer::IndexBuffer);
    subsetIndices->create();
    subsetIndices->bind();
    subsetIndices->allocate(indices.data(), int(indices.size() * sizeof(quint32)));
    // The vertex array is released before the index buffer; the other way round, the release would
    // take the index buffer out of the array again.
    vao->release();
    subsetIndices->release();
    subsetStride = stride;
    subsetIndexCount = int(indices.size());
}

void TrianglePainter::draw(QOpenGLShaderProgram& program, bool textured, int stride)
{
    if (vertexCount() == 0)
        return;
    const bool useTexture = textured && texture;
    program.setUniformValue("uUseTex", useTexture);
    if (useTexture) {
        gl()->glActiveTexture(GL_TEXTURE0);
        texture->bind();
        program.setUniformValue("uTex", 0);
    }
    // The index buffer is built at the first draw with a new stride and reused while the stride
    // stays the same.
    if (stride > 1 && subsetStride != stride)
        makeSubset(stride);
    vao->bind();
    if (stride > 1)
        gl()->glDrawElements(GL_TRIANGLES, subsetIndexCount, GL_UNSIGNED_INT, nullptr);
    else
        gl()->glDrawArrays(GL_TRIANGLES, 0, count);
    vao->release();
    if (useTexture)
        texture->release();
}
