/*
 * Works out where an orthophoto lies on the map from three files. readOrthoGeoref takes scale and
 * origin from the world file, then the image size from the TIFF, then meridian and hemisphere from
 * the projection text; it returns early with what it has so far, so a TIFF without a usable size
 * also leaves the projection fields at their defaults. readTiffSize maps the file and hands its
 * bytes to readTiffSizeFromBytes, which copies out small slices and decodes them through
 * TiffBytes.
 */
#include "scene/ortho_georef.h"
#include "common/whole_file.h"

#include "scene/file_bytes.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdint>

namespace {

constexpr quint16 kTagImageWidth = 256;
constexpr quint16 kTagImageLength = 257;
constexpr quint16 kTypeShort = 3;
// A directory entry is tag (2 bytes), type (2), count (4) and value (4), hence the reads at +2 and
// +8 below.
constexpr int kEntrySize = 12;

// Reads 16- and 32-bit numbers from a byte buffer in the file's byte order; every read is
// bounds-checked against the buffer, an out-of-range read gives 0.
struct TiffBytes {
    // Held by reference, so the buffer must outlive this reader.
    const QByteArray& bytes;
    bool bigEndian;

    bool has(qint64 offset, qint64 n) const { return offset >= 0 && offset + n <= bytes.size(); }
    quint8 byte(qint64 i) const { return static_cast<quint8>(bytes[static_cast<qsizetype>(i)]); }
    quint16 u16(qint64 offset) const
    {
        if (!has(offset, 2))
            return 0;
        const quint16 b0 = byte(offset), b1 = byte(offset + 1);
        return bigEndian ? static_cast<quint16>((b0 << 8) | b1) : static_cast<quint16>((b1 << 8) | b0);
    }
    quint32 u32(qint64 offset) const
    {
        if (!has(offset, 4))
            return 0;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i) {
            // Takes the most significant byte first in either order: 00 01 00 00 gives 256
            // little-endian and 65536 big-endian.
            const quint32 b = byte(offset + (bigEndian ? i : 3 - i));
            v = (v << 8) | b;
        }
        return v;
    }
};

const QRegularExpression& centralMeridianPattern()
{
    // Built once on first use; the initialisation of a local static is thread-safe, which keeps
    // the callers reentrant.
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral("\"central_meridian\"\\s*,\\s*(-?[\\d.]+)"),
                             QRegularExpression::CaseInsensitiveOption);
        r.optimize();
        return r;
    }();
    return re;
}

const QRegularExpression& falseNorthingPattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral("\"false_northing\"\\s*,\\s*([\\d.]+)"),
                             QRegularExpression::CaseInsensitiveOption);
        r.optimize();
        return r;
    }();
    return re;
}

} // namespace

bool readTiffSize(const QString& path, int* width, int* height)
{
    // Only the header and the first directory are read: the file is mapped, not copied.
    const scene::FileBytes file(path);
    if (!file.ok())
        return false;
    return readTiffSizeFromBytes(file.bytes(), width, height);
}

bool readTiffSizeFromBytes(QByteArrayView bytes, int* width, int* height)
{
    // Copies up to n bytes, cut short at the end of the data and empty when the start lies outside
    // it, so callers check the size they got.
    auto slice = [&](qint64 at, qint64 n) {
        if (at < 0 || at >= bytes.size())
            return QByteArray();
        return QByteArray(bytes.data() + at, static_cast<qsizetype>(std::min<qint64>(n, bytes.size() - at)));
    };
    const QByteArray header = slice(0, 8);
    if (header.size() < 8)
        return false;
    bool bigEndian;
    if (header.startsWith("II"))
        bigEndian = false;
    else if (header.startsWith("MM"))
        bigEndian = true;
    else
        return false;
    const TiffBytes head{header, bigEndian};
    if (head.u16(2) != 42)
        return false;

    const quint32 ifdOffset = head.u32(4);
    const QByteArray countBytes = slice(ifdOffset, 2);
    if (countBytes.size() < 2)
        return false;
    const int n = TiffBytes{countBytes, bigEndian}.u16(0);

    // At most 65535 entries, so this read is bounded (under 800 KiB) whatever the file says.
    const QByteArray entries = slice(qint64(ifdOffset) + 2, static_cast<qint64>(n) * kEntrySize);
    const TiffBytes dir{entries, bigEndian};
    int w = 0;
    int h = 0;
    // A truncated directory ends the loop at its first incomplete entry: 30 bytes yield two
    // entries. If a tag repeats, the last one wins.
    for (int i = 0; i < n && dir.has(static_cast<qint64>(i) * kEntrySize, kEntrySize); ++i) {
        const qint64 at = static_cast<qint64>(i) * kEntrySize;
        const quint16 tag = dir.u16(at);
        if (tag != kTagImageWidth && tag != kTagImageLength)
            continue;
        // A SHORT fills only the first two bytes of the value field. Big-endian 1024 is stored as
        // 04 00 00 00, which a 32-bit read would turn into 67108864.
        const quint16 type = dir.u16(at + 2);
        // A value above 2^31 - 1 wraps to negative, which then counts as not found.
        const int value = type == kTypeShort ? static_cast<int>(dir.u16(at + 8)) : static_cast<int>(dir.u32(at + 8));
        (tag == kTagImageWidth ? w : h) = value;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return n > 0 && w > 0 && h > 0;
}

OrthoGeoref readOrthoGeoref(const QString& worldFile, const QString& projectionFile, const QString& tiffFile)
{
    OrthoGeoref g;
    QFile world(worldFile);
    if (!openRegularFile(world, kSideFileMaxBytes))
        return g;

    double v[6] = {0, 0, 0, 0, 0, 0};
    QTextStream in(&world);
    // Tokens are split at any whitespace. A missing one leaves the remaining values 0, while an
    // unreadable one becomes 0 but keeps its place.
    for (double& x : v) {
        QString token;
        in >> token;
        if (token.isEmpty())
            break;
        bool ok = false;
        x = token.toDouble(&ok);
        if (!ok)
            x = 0;
    }
    // Lines 2 and 3 are the rotation terms; the orthophoto is north-up, so they are not used.
    g.pixelSizeX = v[0];
    g.pixelSizeY = v[3];
    g.originX = v[4];
    g.originY = v[5];

    if (!readTiffSize(tiffFile, &g.width, &g.height))
        return g;

    QFile prj(projectionFile);
    if (!openRegularFile(prj, kSideFileMaxBytes))
        return g;
    const QString wkt = QString::fromUtf8(prj.readAll());

    const QRegularExpressionMatch cm = centralMeridianPattern().match(wkt);
    if (cm.hasMatch()) {
        bool ok = false;
        const double meridian = cm.captured(1).toDouble(&ok);
        g.centralMeridian = ok ? meridian : 0;
        // Tells a meridian of 0 degrees from an absent one.
        g.hasCentralMeridian = true;
    }
    // UTM uses a false northing of 10000000 in the south and 0 in the north, so a threshold of 1
    // separates them.
    const QRegularExpressionMatch fn = falseNorthingPattern().match(wkt);
    if (fn.hasMatch())
        g.south = fn.captured(1).toDouble() > 1;
    return g;
}
