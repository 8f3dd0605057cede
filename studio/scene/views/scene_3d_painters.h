#pragma once
// The GL pieces of the 3D scene view, each owning its vertex arrays: coloured vertices drawn as
// points or line pairs (six floats a vertex), and mesh parts drawn as triangles with an optional
// texture (eight floats a vertex). A painter's buffer is filled slice by slice over several
// frames (prepare, then sendSlice until done); it draws once ready, the whole set or every k-th
// point or triangle. Buffers come from and go back to a pool, so a new data set reuses the
// buffers of the one before and the rest are freed one a frame. All calls need the view's
// context current.

#include <QList>
#include <QString>

#include <vector>

class QOpenGLBuffer;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLVertexArrayObject;

// Lets go of a data list from the thread pool, so that freeing a large last copy never holds up
// the GUI thread; `list` is empty afterwards.
void releaseOffGuiThread(QList<float>& list);

struct PooledBuffer {
    QOpenGLBuffer* buffer = nullptr;
    qint64 capacity = 0; // bytes
};

class BufferPool
{
public:
    BufferPool() = default;
    ~BufferPool(); // releaseAll() must have run with the context current
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A kept buffer of at least `bytes` and at most twice that, or a new one of `bytes`
    // (allocated, not filled).
    PooledBuffer take(qint64 bytes);
    void give(PooledBuffer buffer);
    // Frees one kept buffer, the largest; false when none is kept.
    bool releaseOne();
    void releaseAll();
    bool empty() const { return kept.empty(); }

private:
    std::vector<PooledBuffer> kept;
};

// Points and frustum lines: position at location 0, colour at location 1.
class ColouredVertexPainter
{
public:
    ColouredVertexPainter() = default;
    ~ColouredVertexPainter(); // retire() must have run with the context current
    ColouredVertexPainter(const ColouredVertexPainter&) = delete;
    ColouredVertexPainter& operator=(const ColouredVertexPainter&) = delete;

    // Takes a buffer for `vertices` (kept, shared, until retired); returns the bytes to send.
    qint64 prepare(const QList<float>& vertices, BufferPool& pool);
    void sendSlice(qint64 offset, qint64 bytes);
    // Every slice is sent: the painter draws from now on and lets go of its copy of the data.
    void setReady();
    // The buffer goes back to the pool; nothing is drawn until prepared again.
    void retire(BufferPool& pool);
    int vertexCount() const { return ready ? count : 0; }
    // Vertices drawn with `stride`: every stride-th one (every 85th at most).
    int drawnCount(int stride) const;
    // `mode` GL_POINTS or GL_LINES; the program is bound by the caller.
    void draw(unsigned mode, int stride = 1);

private:
    QList<float> data;
    PooledBuffer buffer;
    QOpenGLVertexArrayObject* vao = nullptr;
    QOpenGLVertexArrayObject* subsetVao = nullptr;
    int subsetStride = 0;
    int count = 0;
    bool ready = false;
};

// One mesh part: position, normal and texture coordinate at locations 0, 1 and 2.
class TrianglePainter
{
public:
    TrianglePainter() = default;
    ~TrianglePainter();
    TrianglePainter(const TrianglePainter&) = delete;
    TrianglePainter& operator=(const TrianglePainter&) = delete;

    qint64 prepare(const QList<float>& vertices, BufferPool& pool);
    void sendSlice(qint64 offset, qint64 bytes);
    // A texture that is missing or unreadable leaves the part untextured.
    void loadTexture(const QString& texturePath);
    void setReady();
    void retire(BufferPool& pool);
    int vertexCount() const { return ready ? count : 0; }
    int drawnTriangles(int stride) const;
    bool hasTexture() const { return texture != nullptr; }
    // Binds the texture to unit 0 when `textured` and there is one; sets "uUseTex" and "uTex".
    // With `stride` above 1 only every stride-th triangle is drawn.
    void draw(QOpenGLShaderProgram& program, bool textured, int stride = 1);

private:
    void makeSubset(int stride);

    QList<float> data;
    PooledBuffer buffer;
    QOpenGLVertexArrayObject* vao = nullptr;
    QOpenGLBuffer* subsetIndices = nullptr;
    int subsetStride = 0;
    int subsetIndexCount = 0;
    QOpenGLTexture* texture = nullptr;
    int count = 0;
    bool ready = false;
};
