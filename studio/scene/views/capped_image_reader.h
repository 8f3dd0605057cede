#pragma once
// Reads a picture for display at most `maxSide` pixels on its longer side, already scaled while
// reading, so that an orthophoto far larger than the image allocation limit still comes up. A
// large TIFF is read band by band through libtiff and averaged down, never held at full size;
// every other picture goes through QImageReader with its stored orientation applied.

#include <QImage>
#include <QString>

struct CappedImage {
    QImage image;       // null when the file could not be read
    double scale = 1.0; // shown size / stored size (1 when not scaled)
};

CappedImage readCappedImage(const QString& path, int maxSide);
