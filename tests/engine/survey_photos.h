#pragma once
// A small flight for pack and run tests: a few real JPEG photographs, three with EXIF GPS and
// a camera model written by exiftool, one without any position.

#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>

namespace engine_testing {

// Writes the photographs into `dir`; returns their paths (empty when a step fails).
inline QStringList writeSurveyPhotos(const QString& dir)
{
    QDir().mkpath(dir);
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 60));
    const QString base = dir + "/base.jpg";
    if (!image.save(base, "JPEG"))
        return {};
    QProcess exiftool;
    exiftool.start("exiftool", {"-config", testing_support::exiftoolConfigPath(), "-q", "-overwrite_original", "-Make=Tessaly", "-Model=TS-20",
                                "-FocalLengthIn35mmFormat=24", "-GPSLatitude=30.5", "-GPSLatitudeRef=N",
                                "-GPSLongitude=114.3", "-GPSLongitudeRef=E", "-GPSAltitude=150", base});
    if (!exiftool.waitForFinished(30000) || exiftool.exitCode() != 0)
        return {};
    QStringList paths;
    for (int i = 1; i <= 3; ++i) {
        const QString p = dir + QString("/TS_%1.JPG").arg(i, 4, 10, QChar('0'));
        if (!QFile::copy(base, p))
            return {};
        paths << p;
    }
    QFile::remove(base);
    const QString plain = dir + "/no_gps.jpg";
    if (!image.save(plain, "JPEG"))
        return {};
    paths << plain;
    return paths;
}

} // namespace engine_testing
