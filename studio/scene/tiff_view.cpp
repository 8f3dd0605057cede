/*
 * Reads numbers and directory entries of a TIFF block in either byte order and collects the GPS
 * position from them. Offsets count from the block's first byte. readGps finds the GPS directory
 * through tagValue and findTag, then walks that directory itself in one pass and fills the result
 * only after the pass.
 */
#include "scene/tiff_view.h"

#include <cmath>

namespace {

constexpr quint16 kTagLatitudeRef = 1;
constexpr quint16 kTagLatitude = 2;
constexpr quint16 kTagLongitudeRef = 3;
constexpr quint16 kTagLongitude = 4;
constexpr quint16 kTagAltitudeRef = 5;
constexpr quint16 kTagAltitude = 6;
constexpr int kEntrySize = 12;
constexpr double kNotFound = -1000.0;

} // namespace

// The bytes 01 02 give 258 when big-endian and 513 when little-endian.
quint16 TiffView::readU16(qint64 pos) const
{
    if (!fits(pos, 2))
        return 0;
    const uchar* p = data + pos;
    return bigEndian ? quint16((p[0] << 8) | p[1]) : quint16((p[1] << 8) | p[0]);
}

quint32 TiffView::readU32(qint64 pos) const
{
    if (!fits(pos, 4))
        return 0;
    const uchar* p = data + pos;
    // Each byte is widened before its shift; as an int, a top byte of 128 or more would run into
    // the sign bit.
    if (bigEndian)
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

// The numerator comes first and the denominator four bytes later: 2850 and 100 give 28.5.
double TiffView::readRational(qint64 pos) const
{
    if (!fits(pos, 8))
        return 0.0;
    const quint32 den = readU32(pos + 4);
    return den == 0 ? 0.0 : double(readU32(pos)) / double(den);
}

int TiffView::findTag(qint64 ifdOffset, quint16 tag) const
{
    if (!fits(ifdOffset, 2))
        return -1;
    const int n = readU16(ifdOffset);
    for (int i = 0; i < n; ++i) {
        // Entries follow the two-byte count, so entry 2 of a directory at 8 starts at 8 + 2 + 24 =
        // 34.
        const qint64 e = ifdOffset + 2 + qint64(kEntrySize) * i;
        if (!fits(e, 2))
            break; // this entry and every later one lie past the end
        if (readU16(e) == tag)
            return int(e);
    }
    return -1;
}

bool TiffView::tagValue(qint64 ifdOffset, quint16 tag, quint32& value) const
{
    const int e = findTag(ifdOffset, tag);
    if (e < 0)
        return false;
    // The value field follows the tag (2 bytes), type (2) and count (4).
    value = readU32(qint64(e) + 8);
    return true;
}

bool TiffView::readGps(scene::ImageGeo& out) const
{
    quint32 gps = 0;
    // Offset 0 is the block's own header, so it cannot be a directory.
    if (!tagValue(readU32(4), kTagGpsIfd, gps) || gps == 0)
        return false;

    // Rationals are unsigned, so no decoded angle can reach this marker. Altitude uses NaN
    // instead, since 0 is a real height.
    double lat = kNotFound;
    double lon = kNotFound;
    double alt = std::nan("");
    quint8 altRef = 0;
    char latRef = 0;
    char lonRef = 0;

    const int n = fits(gps, 2) ? readU16(gps) : 0;
    for (int i = 0; i < n; ++i) {
        const qint64 e = qint64(gps) + 2 + qint64(kEntrySize) * i;
        if (!fits(e, 2))
            break;
        switch (readU16(e)) {
        case kTagLatitudeRef:
            latRef = char(readU8(e + 8));
            break;
        case kTagLongitudeRef:
            lonRef = char(readU8(e + 8));
            break;
        case kTagLatitude:
        case kTagLongitude: {
            // Three rationals do not fit in the four-byte field, so it holds their offset. For 30,
            // 15 and 36 the sum is 0.25 + 30 + 0.01 = 30.26 degrees.
            const qint64 v = readU32(e + 8);
            if (!fits(v, 24))
                break;
            // Minutes first, then degrees, then seconds: the sum in this order is the one
            // every caller has been comparing against.
            const double value = readRational(v + 8) / 60.0 + readRational(v) + readRational(v + 16) / 3600.0;
            (readU16(e) == kTagLatitude ? lat : lon) = value;
            break;
        }
        case kTagAltitudeRef:
            altRef = readU8(e + 8);
            break;
        case kTagAltitude: {
            const qint64 v = readU32(e + 8);
            if (fits(v, 8))
                alt = readRational(v);
            break;
        }
        default:
            break;
        }
    }

    if (lat < -900.0 || lon < -900.0)
        return false;
    // Signs are applied after the loop because a reference entry may come after its value.
    out.lat = latRef == 'S' ? -lat : lat;
    out.lon = lonRef == 'W' ? -lon : lon;
    out.valid = true;
    if (!std::isnan(alt))
        out.alt = altRef == 1 ? -alt : alt;
    return true;
}
