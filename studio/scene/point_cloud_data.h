#pragma once
// Display data of a point cloud: six floats a point (x, y, z, r, g, b with colours in 0..1) and
// the bounding box of the points kept.

#include <QList>
#include <QString>

namespace scene {

struct PointCloudData {
    QList<float> points;
    float bboxMin[3] = {0.f, 0.f, 0.f};
    float bboxMax[3] = {0.f, 0.f, 0.f};
    // Positions and boxes are float offsets from this point, so that projected coordinates
    // (eastings and northings of 1e5 to 1e7 m) keep their detail; zero for data near zero.
    double origin[3] = {0.0, 0.0, 0.0};
    // Why the reader gave nothing (a short text for the user); empty when it read the file.
    QString error;

    bool isEmpty() const { return points.isEmpty(); }
    qsizetype pointCount() const { return points.size() / 6; }
};

} // namespace scene
