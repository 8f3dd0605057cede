/*
 * Makes spellings comparable: "C:\Shots\.\A.JPG" becomes "c:/shots/a.jpg".
 */
#include "scene/image_path_key.h"

#include <QDir>

namespace scene {

QString imagePathKey(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p).toLower();
}

} // namespace scene
