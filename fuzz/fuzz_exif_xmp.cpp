// The EXIF/XMP reader on arbitrary bytes taken as a JPEG prefix: the marker walk, every tag
// lookup (GPS, capture time, preview) and the XMP number search; and the file path, which reads
// only the segments, on the same bytes.
#include "scene/exif_metadata.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("photo.jpg");

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)exifGpsFromBytes(bytes);
    TiffView view;
    if (findExifTiffInBytes(bytes, view)) {
        (void)exifDateTime(view);
        (void)exifThumbnail(view);
        for (qint64 pos : {qint64(-4), qint64(0), qint64(view.size) - 3, qint64(view.size)})
            (void)view.readU32(pos);
        (void)view.findTag(view.readU32(4), TiffView::kTagExifIfd);
    }
    const QByteArray packet = extractXmpPacket(bytes);
    (void)readXmpNumber(packet, "RelativeAltitude");
    (void)readXmpNumber(bytes, "RelativeAltitude");

    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()) {
        file.close();
        (void)readExifGps(path);
        (void)readExifLatLon(path);
        (void)readExifDateTime(path);
        (void)readExifPhoto(path);
        (void)readExifThumbnail(path);
    }
    return 0;
}
