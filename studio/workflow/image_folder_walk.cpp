#include "workflow/image_folder_walk.h"

#include <QDir>
#include <QDirIterator>

QStringList findImageFiles(const QString& folder)
{
    static const QStringList filters = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                        QStringLiteral("*.tif"), QStringLiteral("*.tiff")};
    QStringList found;
    // Name filters match regardless of letter case unless QDir::CaseSensitive is given.
    QDirIterator it(folder, filters, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}
