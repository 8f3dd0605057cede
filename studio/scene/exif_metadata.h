#pragma once
// Photograph metadata read straight from the first bytes of a JPEG, without decoding the image:
// a marker walk finds the EXIF block, `TiffView` looks up its tags, and a byte search reads one
// numeric XMP property. Each reader reads a bounded prefix (64 KiB for the capture time,
// 256 KiB otherwise); an EXIF block beyond it is not found. Failure is only ever an empty value
// (false, an empty packet, NaN, an invalid date-time, a null image). Reentrant: the callers run
// these on thread-pool tasks.

#include "scene/image_geo.h"
#include "scene/lat_lon.h"
#include "scene/tiff_view.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

constexpr int kExifTimePrefixBytes = 65536;
constexpr int kExifPrefixBytes = 262144;

// Reads the file's segments up to its start of scan, within its first maxBytes, into buffer (the
// bodies of segments that are neither EXIF nor XMP stay zero: nothing reads them); on true, view
// points at the EXIF TIFF block in buffer. Finds what a walk over the whole prefix would find.
bool findExifTiff(const QString& path, QByteArray& buffer, TiffView& view, int maxBytes);
// The same marker walk over bytes already in memory.
bool findExifTiffInBytes(const QByteArray& bytes, TiffView& view);

// The XMP packet of a JPEG's APP1 segment, empty when there is none.
QByteArray extractXmpPacket(const QByteArray& jpegBytes);
// The first numeric value of the property, in attribute (name="v") or element (name>v<) form,
// under any namespace prefix; NaN when none.
double readXmpNumber(const QByteArray& packet, const char* name);

// The capture time (DateTimeOriginal, else DateTime) as local time; invalid when none is found.
QDateTime readExifDateTime(const QString& path);
QDateTime exifDateTime(const TiffView& view);

scene::ImageGeo readExifGps(const QString& path);
// readExifGps over bytes already in memory (a file's prefix).
scene::ImageGeo exifGpsFromBytes(const QByteArray& bytes);
scene::LatLon readExifLatLon(const QString& path);

// Position with heights and capture time of one photograph, from one read of its first bytes:
// each as readExifGps and readExifDateTime give it.
struct ExifPhoto {
    scene::ImageGeo geo;
    QDateTime time;
};
ExifPhoto readExifPhoto(const QString& path);

// The EXIF preview, a null image when there is none.
QImage readExifThumbnail(const QString& path);
QImage exifThumbnail(const TiffView& view);
