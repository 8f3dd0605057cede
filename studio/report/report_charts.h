#pragma once
// The four inline SVG charts of the quality report (camera positions by flight, residual
// histogram, tie-point coverage, POS residual vectors) and their two helpers. Each chart is one
// <svg> element, or an empty string when there is nothing to draw.

#include "report/at_stats.h"
#include "report/flight_groups.h"
#include "report/report_inputs.h"
#include "scene/at_result.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

// Fits ground positions into a canvas; the caller sets width and height.
struct ChartFit {
    double minX = 0;
    double minY = 0;
    double scale = 1; // pixels per metre
    int width = 0;
    int height = 0;
    double offsetX = 0;
    double offsetY = 0;
};

// Blue, green, yellow, red over 0 .. 1 (clamped; not a number counts as 0): "rgb(r,g,b)".
QString colorRamp(double value);
// False, leaving the record untouched, for an empty list. A point maps to
// ((x - minX) * scale + offsetX, height - offsetY - (y - minY) * scale): north up.
bool fitPointsToCanvas(ChartFit& fit, const QList<QPointF>& points);

QString cameraPositionsSvg(const scene::AtResult& result, const FlightGroups& groups);
QString residualHistogramSvg(const QList<int>& residualHistogram);
QString coverageMapSvg(const AtStats& stats);
QString posResidualVectorSvg(const scene::AtResult& result, const QHash<QString, ImagePosResidual>& residuals);
