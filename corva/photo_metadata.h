#pragma once
// What the stand-in learns from one photograph: image size, camera, focal data, capture time,
// GNSS position and the vendor's XMP extras (relative altitude, RTK state and accuracy,
// pre-calibrated focal length). EXIF is read with libexif; the image size comes from the JPEG
// frame header and the XMP properties from the XMP packet.

#include <optional>
#include <string>
#include <string_view>

namespace corva {

struct PhotoMetadata {
    bool readable = false; // a JPEG with a frame header
    int width = 0, height = 0;
    std::string make, model;
    double focalMm = 0;       // EXIF FocalLength, 0 when absent
    double focal35mm = 0;     // EXIF FocalLengthIn35mmFilm, 0 when absent
    double focalPlaneXResPerMm = 0; // pixels per millimetre of sensor, 0 when absent
    std::string captureTime;  // "YYYY:MM:DD HH:MM:SS" or empty
    bool hasGps = false;
    double lat = 0, lon = 0;
    std::optional<double> gpsAltitude;
    std::optional<double> relativeAltitude;    // XMP RelativeAltitude
    std::optional<double> calibratedFocalPx;   // XMP CalibratedFocalLength
    std::optional<double> calibratedCx, calibratedCy;
    std::optional<int> rtkFlag;                // XMP RtkFlag
    std::optional<double> rtkStdLon, rtkStdLat, rtkStdHgt;   // measured standard deviations, m
    std::optional<double> vendorXyAccuracy, vendorZAccuracy; // XMP GPSXYAccuracy / GPSZAccuracy
};

// The file's first bytes (at most 1 MiB) are enough for every item.
PhotoMetadata readPhotoMetadata(const std::string& path);
PhotoMetadata readPhotoMetadataFromBytes(std::string_view jpeg);

// The JPEG frame size from the first SOF marker; false when there is none in the bytes.
bool readJpegFrameSize(std::string_view jpeg, int& width, int& height);
// The XMP packet of an APP1 segment, empty when there is none.
std::string_view findXmpPacket(std::string_view jpeg);
// The first numeric value of a property, in attribute form (name="v") or element form
// (name>v<), under any namespace prefix.
std::optional<double> xmpNumber(std::string_view packet, std::string_view name);

} // namespace corva
