#pragma once
// The key/value rows the info panel shows for what the user clicked in the project tree: a
// photograph, a camera, the control points or a product. Plain functions over the project's
// files, so a test can call them; the main window hands the rows to the panel.

#include "scene/at_result.h"

#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

class GcpSet;
class ProjectRecord;

using InfoRows = QList<QPair<QString, QString>>;

// Titles of the four kinds.
QString selectionInfoTitle(const QString& kind);

InfoRows imageInfoRows(const QString& imagePath, const QString& atStageTaskFile);
// `payload`: a camera id in decimal, or the folder name of photographs with no camera yet.
// `atResult` may be null (no triangulation yet).
InfoRows cameraInfoRows(const QString& payload, const QString& atStageTaskFile,
                        const QSharedPointer<scene::AtResult>& atResult);
InfoRows resultInfoRows(const QString& key, const ProjectRecord& project);

// Over every point: usage 0 are control points, usage 1 check points; observations are all
// marks whatever the usage; usable control points have usage 0 and more than one mark.
struct GcpCounts {
    int controlPoints = 0;
    int checkPoints = 0;
    int observations = 0;
    int usableControlPoints = 0;
};
GcpCounts countControlPoints(const GcpSet& points);
InfoRows gcpInfoRows(const GcpSet& points);
