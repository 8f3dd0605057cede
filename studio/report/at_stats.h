#pragma once
// The numbers and grids the quality report prints and draws from one triangulation result:
// counts, reprojection RMS, residual and multiplicity histograms, the tie-point extent and
// heights, the ground sample distance, a coverage grid and per-photo and per-camera sums.

#include "scene/at_result.h"

#include <QList>
#include <QPointF>
#include <QString>

struct AtPhotoStats {
    QString fileName;
    int observationCount = 0; // observations that reprojected
    double sumSquaredResidual = 0;
};

struct AtCameraStats {
    int photoCount = 0; // oriented photos of the photogroup
    qint64 observationCount = 0;
    double sumSquaredResidual = 0;
};

struct AtStats {
    int imageCount = 0;
    int orientedCount = 0;
    int tiePointCount = 0;
    qint64 observationCount = 0;
    double rmsPx = 0;
    double medianMultiplicity = 0; // upper median
    QList<AtPhotoStats> photos;    // one per photo, photo order
    QList<AtCameraStats> cameras;  // one per photogroup
    QList<int> residualHistogram;     // 13 bins of 0.25 px, the last one 3 px and more
    QList<int> multiplicityHistogram; // tie points seen in <=2, 3, 4, 5, >=6 photos
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    QList<QPointF> cameraPositions; // centres of the oriented photos
    QList<int> coverageGrid;        // row-major, row 0 at minY; -1 empty, else 10 x mean observations
    int coverageGridSize = 48;
    double medianTieZ = 0; // upper median
    double meanCameraZ = 0;
    double flightHeight = 0;
    double gsd = 0; // metres per pixel
    double tieArea = 0;
};

// One pass over the photos and one over the tie points and their observations. Besides its own
// lists it allocates only small fixed tables: the two medians are selected without copying the
// tie points' values, so a result of tens of millions of points costs no second copy of them.
AtStats computeAtStats(const scene::AtResult& result);
