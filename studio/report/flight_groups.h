#pragma once
// The photos of a triangulation result sorted into flights by their EXIF capture times (a gap
// of more than 15 minutes starts a new flight), or into the folders that hold them when too
// few photos carry a capture time.

#include "scene/at_result.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct FlightGroups {
    QList<int> groupOfPhoto; // per photo, photo order: group index or -1
    QList<QString> labels;
    QList<int> photoCounts;
    QDateTime firstTime; // time grouping only
    QDateTime lastTime;
    bool byTime = false;
};

// Reads the capture time of every photo file (up to 6000 photos; beyond that none is read and
// the photos are grouped by folder).
FlightGroups groupPhotosByFlight(const scene::AtResult& result);
