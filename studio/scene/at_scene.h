#pragma once
// The triangulation as the 3D view draws it: single-precision camera poses, the tie points
// thinned to a budget while reading, the image size and focal length that shape the frustums,
// and the geodetic origin of the world frame. Built from either result file form; never fails
// (an unreadable or rejected file gives the empty scene with its reason); safe on any thread.

#include <QList>
#include <QString>

namespace scene {

struct CameraPose {
    float centre[3] = {0, 0, 0};
    float rotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}; // row-major, world to camera
    QString imagePath;
};

struct AtScene {
    QList<float> points; // x, y, z, red, green, blue (0..1) per shown tie point
    QList<CameraPose> cameras;
    double origin[2] = {0, 0};
    bool hasOrigin = false;
    float imageWidth = 0;
    float imageHeight = 0;
    float focalPx = 0;
    // Why the reader gave no cameras and no points (a short text for the user); empty otherwise.
    QString error;
};

// ".bin" (any letter case) is read as binary, anything else as XML. `pointBudget` bounds the
// number of points held at any time.
AtScene loadAtScene(const QString& path, int pointBudget);
AtScene loadAtSceneBinary(const QString& path, int pointBudget);
AtScene loadAtSceneXml(const QString& path, int pointBudget);

} // namespace scene
