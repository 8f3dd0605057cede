#pragma once
// What the 3D views and the image view paint over their picture: the north compass in the
// top-right corner and the pick-label box in the bottom-left, and the coordinate text of a
// picked point.

#include <QPointF>
#include <QRect>
#include <QString>

class QPainter;

// Centre of the compass circle for a view area: 40 px in from the right, 44 px down from the top.
QPointF compassCentre(const QRect& area);
// Whether a position lies on the compass (within 22 px of its centre).
bool isOnCompass(const QRect& area, const QPointF& pos);

// Paints the compass with north turned `headingDeg` clockwise; the painter's state is kept.
void drawCompass(QPainter& painter, const QRect& area, float headingDeg);

// "E %1  N %2  U %3 m", each value with two decimals.
QString formatEnu(const float point[3]);
// The same for a position with its data origin added back, which a float cannot hold.
QString formatEnu(double east, double north, double up);

// Paints `label` in a dark rounded box at the bottom-left of the area, in yellow.
void drawPickLabel(QPainter& painter, const QRect& area, const QString& label);
