#pragma once
// What the engine learnt about the input photographs, from a packed stage task file (plain or
// scrambled): the camera groups with their size and parameters, and which camera took which
// image. A missing or unusable file gives the empty index; entries that cannot be used are
// passed over one by one.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace scene {

struct ImageMetaCamera {
    int id = 0;
    QString cameraName;
    QString exifId;
    int width = 0;
    int height = 0;
    QList<double> parameters;
    QStringList images; // exactly as the task file stores them, in file order
};

struct ImageMetaIndex {
    QList<ImageMetaCamera> cameras; // in file order; an id may repeat
    QHash<QString, int> cameraIdByPathKey; // imagePathKey of an image → camera id

    // The first camera with this id, or null; valid while the index is unchanged.
    const ImageMetaCamera* findCamera(int id) const;
};

ImageMetaIndex readImageMetaIndex(const QString& stageTaskFile);
// The same from the stage task file's bytes in memory, plain or scrambled.
ImageMetaIndex readImageMetaIndexFromBytes(const QByteArray& taskText);

} // namespace scene

