#pragma once
// The positioning accuracy that the engine assigned to one image, from a packed stage task
// file, with the display texts of its solution state and of where the accuracy came from.

#include <QByteArray>
#include <QString>

namespace scene {

struct PosSigmaInfo {
    bool found = false; // the image's entry had a usable three-element "pos_sigma"
    int rtkFlag = -1;
    int posSigmaSource = 0;
    double sigma[3] = {0, 0, 0}; // east, north, up in metres

    QString rtkFlagLabel() const;
    QString posSigmaSourceLabel() const;
};

// The first entry of "image_meta_data" whose path has the same imagePathKey as `imagePath`;
// the default record when the file, the entry or its "pos_sigma" is missing or unusable.
PosSigmaInfo readPosSigma(const QString& stageTaskFile, const QString& imagePath);
// The same from the stage task file's bytes in memory, plain or scrambled.
PosSigmaInfo readPosSigmaFromBytes(const QByteArray& taskText, const QString& imagePath);

} // namespace scene

