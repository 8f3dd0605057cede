#pragma once
// A read-only, non-owning view of one TIFF block (an EXIF block) inside a buffer the caller
// keeps alive. Every read goes through the bounds checks here: offsets taken from the block are
// unsigned 32-bit numbers, and any read that does not fit inside the block finds nothing
// (0, -1 or false) instead of leaving it. Offset arithmetic is done in 64 bits, so no offset
// near 2^32 can wrap round into the block.

#include "scene/image_geo.h"

#include <QtGlobal>

#include <cstdint>

class TiffView {
public:
    static constexpr quint16 kTagGpsIfd = 34853;
    static constexpr quint16 kTagExifIfd = 34665;

    const uchar* data = nullptr; // the block's first byte, its "II" or "MM"
    int size = 0;                // bytes in the block
    bool bigEndian = false;      // "MM": every 16- and 32-bit number is big-endian

    // True when len bytes at pos lie inside the block.
    bool fits(qint64 pos, qint64 len) const { return pos >= 0 && len >= 0 && pos <= size && len <= size - pos; }

    quint8 readU8(qint64 pos) const { return fits(pos, 1) ? data[pos] : 0; }
    quint16 readU16(qint64 pos) const;
    // 0 when pos is negative or pos + 4 exceeds the block.
    quint32 readU32(qint64 pos) const;
    // Numerator over denominator; 0 for a zero denominator or a rational outside the block.
    double readRational(qint64 pos) const;

    // Offset of the first entry with that tag in the directory at ifdOffset, or -1. An entry
    // whose tag bytes lie past the end never matches.
    int findTag(qint64 ifdOffset, quint16 tag) const;
    // The 32-bit value of the first entry with that tag in the directory at ifdOffset, or
    // nothing: a missing tag is never taken as an offset.
    bool tagValue(qint64 ifdOffset, quint16 tag, quint32& value) const;

    // Fills lat, lon, alt and valid from the GPS directory; false (out untouched) when the
    // latitude or the longitude is missing. alt keeps its value when the block has none.
    bool readGps(scene::ImageGeo& out) const;
};
