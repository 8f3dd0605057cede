#pragma once
// Reads an uncompressed LAS point cloud (versions 1.0 to 1.4) for display, thinned while reading
// to about `budget` points (every step-th record, step = max(1, count / budget)). Colours come
// from the file when the point format carries RGB; otherwise points are coloured by height.
// Any failure gives an empty value.

#include "scene/point_cloud_data.h"

#include <QByteArrayView>
#include <QString>

namespace scene {

PointCloudData readLasPoints(const QString& path, int budget);
// The same from the file's bytes in memory.
PointCloudData readLasPointsFromBytes(QByteArrayView bytes, int budget);

} // namespace scene

