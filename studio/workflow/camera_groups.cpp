/*
 * Reads the camera groups out of a stage's JSON and words them for display, and offers a scope
 * guard that holds a session's runs. cameraGroupsFromStage fills gaps and evens out the values, so
 * later code can rely on nine parameters per group. The two text functions work from the fields it
 * sets.
 */
#include "workflow/camera_groups.h"

#include "core/project_record.h"

#include <QJsonArray>

namespace {

constexpr int kParameterCount = 9;
// All three lock bits in one mask, given to groups with focal source 1 whose lock flags are 0. A
// stored 0 and a missing entry are treated alike.
constexpr int kAllLocked = CameraOverride::LockFocal | CameraOverride::LockPrincipalPoint | CameraOverride::LockDistortion;

} // namespace

SessionRunHold::SessionRunHold(ProjectSession* session) : session_(session)
{
    // Paired with releaseRuns in the destructor, so the hold ends on every way out of the scope,
    // early returns included. A null session makes both do nothing.
    if (session_)
        session_->holdRuns();
}

SessionRunHold::~SessionRunHold()
{
    if (session_)
        session_->releaseRuns();
}

QString focalSourceDescription(int focalSource)
{
    // A missing focal_source is read as 0 and so ends in the default text, as does any code
    // outside 1 to 5.
    switch (focalSource) {
    case 1: return QStringLiteral("XMP / 厂商预标定");
    case 2: return QStringLiteral("内置机型表");
    case 3: return QStringLiteral("EXIF 毫米焦距 + 传感器库换算");
    case 4: return QStringLiteral("EXIF 35mm 等效焦距换算");
    case 5: return QStringLiteral("默认估计 1.2×max(宽,高)，建议核对");
    default: return QStringLiteral("未知");
    }
}

QList<CameraGroupInfo> cameraGroupsFromStage(const QJsonObject& stage)
{
    QList<CameraGroupInfo> groups;
    // A missing key or a value that is not an array gives an empty array, and so an empty list.
    for (const QJsonValue& value : stage.value(QLatin1String("camera_meta_data")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject meta = entry.value(QLatin1String("meta_data")).toObject();
        CameraGroupInfo g;
        g.group = entry.value(QLatin1String("group")).toString();
        g.cameraName = meta.value(QLatin1String("camera_name")).toString();
        g.exifId = meta.value(QLatin1String("exif_id")).toString();
        g.width = meta.value(QLatin1String("width")).toInt(0);
        g.height = meta.value(QLatin1String("height")).toInt(0);
        g.focalSource = meta.value(QLatin1String("focal_source")).toInt(0);
        g.lockFlags = meta.value(QLatin1String("lock_flags")).toInt(0);
        const QJsonArray parameters = meta.value(QLatin1String("parameters")).toArray();
        // Gives exactly nine values: missing ones become 0 and extra ones are dropped. Indexes 0
        // and 1 below therefore exist even for an empty array.
        for (int i = 0; i < kParameterCount; ++i)
            g.parameters.append(i < parameters.size() ? parameters.at(i).toDouble(0.0) : 0.0);
        // The adjustment works with one focal length for both axes.
        const double focal = (g.parameters[0] + g.parameters[1]) * 0.5;
        // Both slots get the mean: 3000 and 3010 become 3005 twice.
        g.parameters[0] = focal;
        g.parameters[1] = focal;
        // A vendor's calibration is trusted as it is unless the group says otherwise.
        if (g.lockFlags == 0 && g.focalSource == 1)
            g.lockFlags = kAllLocked;
        groups.append(g);
    }
    return groups;
}

QString cameraTabTitle(const CameraGroupInfo& group, int index)
{
    // Takes what follows the last separator of either kind: "day1/left\cam0" gives "cam0". With no
    // separator both searches return -1, and -1 + 1 keeps the whole name. A trailing separator
    // leaves nothing, so the camera name is tried next.
    QString title = group.group.mid(qMax(group.group.lastIndexOf(QLatin1Char('/')),
                                         group.group.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (title.isEmpty())
        title = group.cameraName;
    if (title.isEmpty())
        title = QStringLiteral("相机 %1").arg(index + 1);
    return title;
}
