#pragma once
// Where the orthophoto lies: pixel size and upper-left pixel centre from its world file, image
// size from the TIFF's first directory, and the UTM central meridian and hemisphere from its
// projection text. Missing or unreadable parts stay 0/false; nothing is reported. Reentrant.

#include <QByteArrayView>
#include <QString>

struct OrthoGeoref {
    double pixelSizeX = 0; // world file A
    double pixelSizeY = 0; // world file E, negative for north-up images
    double originX = 0; // world file C: map x of the centre of the upper-left pixel
    double originY = 0; // world file F
    int width = 0;
    int height = 0;
    double centralMeridian = 0; // degrees
    bool south = false; // the projection's false northing exceeds 1
    bool hasCentralMeridian = false;
};

OrthoGeoref readOrthoGeoref(const QString& worldFile, const QString& projectionFile, const QString& tiffFile);

// Image width and height from the first directory of a classic TIFF (not BigTIFF). True when
// both were found and are positive; on a file that cannot be opened or is not a TIFF the sizes
// are left untouched, otherwise they are set to what was found (0 when absent).
bool readTiffSize(const QString& path, int* width, int* height);
// The same from the file's bytes in memory.
bool readTiffSizeFromBytes(QByteArrayView bytes, int* width, int* height);
