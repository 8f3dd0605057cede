#pragma once
// What the quality report reads besides the triangulation result: the task spec, the "at" stage
// task file, the processing library's quality file "gcpreport.json" and the run history. The
// readers never fail: what is missing or of the wrong type reads as empty.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct CameraMetaEntry {
    int id = 0;
    QString cameraName;
    QString exifId;
    QString group;
    int width = 0;
    int height = 0;
    int focalSource = 0;
    int lockFlags = 0;
    QList<double> parameters; // fx, fy, cx, cy, k1, k2, k3, p1, p2; at least 9
};

struct CameraMeta {
    QJsonObject json;                       // the whole stage task file
    QHash<int, CameraMetaEntry> cameraById; // "camera_meta_data" by "id"
    QHash<QString, int> cameraIdByImage;    // imagePathKey of a photo -> its camera id
    QHash<QString, QString> pathByImageId;  // image id as text -> its path as stored
};

// One photo's POS check from the quality file.
struct ImagePosResidual {
    double residual[3] = {0, 0, 0}; // adjusted position minus POS: east, north, up (m)
    double normalized = 0;          // residual over its prior sigma
    int rtkFlag = -1;               // 0, 16, 34, 50; -1 when not given
};

// The object of a plain or scrambled JSON file; empty when missing, not JSON or an array.
QJsonObject readJsonObjectFile(const QString& path);
// The array of a plain or scrambled JSON file; empty when missing, not JSON or an object.
QJsonArray readJsonArrayFile(const QString& path);

CameraMeta readCameraMeta(const QString& stageTaskFile);

// The quality file's "image_data" records whose image id the stage task file knows, keyed by
// imagePathKey of that image's path; a later record for the same photo wins.
QHash<QString, ImagePosResidual> readImagePosResiduals(const QJsonObject& qualityFile, const CameraMeta& meta);

// An image id as the files write it: a JSON string as is, anything else as a decimal integer.
QString imageIdText(const QJsonValue& id);
