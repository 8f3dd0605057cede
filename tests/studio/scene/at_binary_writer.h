/*
 * Builds a triangulation result in memory, byte by byte, so that a test can describe a file by its
 * fields. File holds the content, and its bytes() walks it in a fixed order through a Writer,
 * which appends little-endian values to one growing buffer: header, cameras, mode block, offset,
 * photos, points, observations. A default File already has one camera and one photo, so a test
 * changes just what it is about. An overridden count or length changes the number written, while
 * the records behind it stay as they are.
 */
#pragma once
// Writes triangulation results in the engine's binary layout for the tests. Every count and
// length can be overridden so that a test can state a bound the file breaks.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <optional>

namespace at_binary {

struct Camera {
    double focalPx = 1000, cx = 500, cy = 400, k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
    std::int32_t width = 1000, height = 800;
};

struct Photo {
    std::int32_t number = 0;
    QByteArray key;
    QByteArray path = "/flight/IMG_0001.JPG";
    std::int32_t photogroup = 0;
    // Row-major. Together with t it maps a position X to R·X + t, so a camera with centre c needs
    // t = −R·c.
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
    std::int32_t extension = 0;
    std::optional<std::int32_t> keyLength;  // written instead of key.size()
    std::optional<std::int32_t> pathLength; // written instead of path.size()
};

struct Point {
    double x = 0, y = 0, z = 0;
    std::uint8_t r = 0, g = 0, b = 0;
};

struct Observation {
    std::int32_t photo = 0, point = 0;
    double x = 0, y = 0;
};

class Writer {
public:
    void i32(std::int32_t v)
    {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    void f64(double v)
    {
        // The bits go into an integer first, because the byte order conversion has to work on the
        // stored pattern and not on the numeric value.
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian(bits, b);
        out.append(b, 8);
    }
    void u8(std::uint8_t v) { out.append(char(v)); }
    void bytes(const QByteArray& b) { out.append(b); }
    void zeros(int n) { out.append(QByteArray(n, '\0')); }

    QByteArray out;
};

struct File {
    QByteArray magic = "VORNHEAD";
    char headerByte = 7;
    // Like the other optional counts, this writes the list's size when empty and its own value
    // otherwise; a count of 4 over three points announces a record that is not there.
    std::optional<std::int32_t> cameraCount;
    QList<Camera> cameras = {Camera{}};
    std::int32_t mode = 0;
    double origin[2] = {30.25, 120.125};
    double scale = 1;
    double Mg[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double Tg[3] = {0, 0, 0};
    std::int32_t descriptionKind = 1;
    std::int32_t descriptionBytes = 0; // with a kind other than 1: this many bytes follow
    double offset[3] = {0, 0, 0};
    std::optional<std::int32_t> photoCount;
    QList<Photo> photos = {Photo{}};
    bool writePoints = true;
    std::optional<std::int32_t> pointCount;
    QList<Point> points;
    bool writeObservations = true;
    std::optional<std::int32_t> observationCount;
    QList<Observation> observations;

    QByteArray bytes() const
    {
        Writer w;
        w.bytes(magic);
        w.out.append(headerByte);
        w.zeros(192);
        w.i32(cameraCount.value_or(std::int32_t(cameras.size())));
        for (const Camera& c : cameras) {
            // A camera takes 92 bytes: this integer, ten doubles and the two image sizes. The
            // constants 3, -1 and -2 cannot be changed through Camera.
            w.i32(3);
            w.f64(c.focalPx);
            w.f64(-1);
            w.f64(c.cx);
            w.f64(c.cy);
            w.f64(c.k1);
            w.f64(c.k2);
            w.f64(c.k3);
            w.f64(c.p1);
            w.f64(c.p2);
            w.f64(-2);
            w.i32(c.width);
            w.i32(c.height);
        }
        w.i32(mode);
        // Modes 0 and 1 share the origin, and 1 adds scale, matrix and shift. A mode other than 0,
        // 1 or 3 gets no block, so the offset follows it directly.
        if (mode == 0 || mode == 1) {
            w.f64(origin[0]);
            w.f64(origin[1]);
            w.f64(0);
            if (mode == 1) {
                w.f64(scale);
                for (double v : Mg)
                    w.f64(v);
                for (double v : Tg)
                    w.f64(v);
            }
        } else if (mode == 3) {
            w.i32(descriptionKind);
            if (descriptionKind == 1) {
                w.i32(0);
            } else {
                w.i32(descriptionBytes);
                if (descriptionBytes > 0)
                    w.out.append(QByteArray(descriptionBytes, 'd'));
            }
        }
        for (double v : offset)
            w.f64(v);
        w.i32(photoCount.value_or(std::int32_t(photos.size())));
        for (const Photo& p : photos) {
            w.i32(p.number);
            w.i32(p.keyLength.value_or(std::int32_t(p.key.size())));
            w.bytes(p.key);
            w.i32(p.pathLength.value_or(std::int32_t(p.path.size())));
            w.bytes(p.path);
            w.i32(p.photogroup);
            // Rotation and translation are interleaved by row: three matrix elements, then one of
            // t, twelve doubles in total.
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    w.f64(p.R[r * 3 + c]);
                w.f64(p.t[r]);
            }
            w.out.append(QByteArray(16, 'a'));
            w.out.append(QByteArray(24, 'b'));
            w.i32(p.extension);
            if (p.extension != 0)
                w.out.append(QByteArray(40, 'e'));
        }
        // Stopping here leaves out the observation section too, whatever writeObservations says.
        if (!writePoints)
            return w.out;
        w.i32(pointCount.value_or(std::int32_t(points.size())));
        for (const Point& p : points) {
            w.f64(p.x);
            w.f64(p.y);
            w.f64(p.z);
            w.u8(p.r);
            w.u8(p.g);
            w.u8(p.b);
        }
        if (!writeObservations)
            return w.out;
        w.i32(observationCount.value_or(std::int32_t(observations.size())));
        for (const Observation& o : observations) {
            w.i32(o.photo);
            w.i32(o.point);
            w.f64(o.x);
            w.f64(o.y);
        }
        return w.out;
    }
};

// Photo `i` at centre (i, 2i, 100) looking straight down the identity rotation.
inline Photo photoAt(int i, const QByteArray& path)
{
    Photo p;
    p.number = i;
    p.path = path;
    // t = −R·c with R the identity, so i = 1 gives (-1, -2, -100) for the centre (1, 2, 100).
    p.t[0] = -i;
    p.t[1] = -2.0 * i;
    p.t[2] = -100;
    return p;
}

} // namespace at_binary
