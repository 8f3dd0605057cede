#pragma once
// Looks for the usual mistakes in control-point coordinates: the wrong coordinate system, east
// and north exchanged, the wrong height column, points no photograph covers.

#include "gcp/gcp_candidates.h"
#include "gcp/gcp_image_geo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct GcpPlausibility {
    QStringList lines;            // one per rule that fired, in rule order
    bool swapOffered = false;     // the points lie far from the photographs
    QHash<int, QString> outsideRows;  // point index → tool tip of a row to grey out
};

GcpPlausibility checkGcpPlausibility(const QList<GcpPoint>& points, const GcpCrs& crs, const GeoStats& stats);
