#pragma once
// Deleting a project folder from the studio: everything in it goes except the project's own
// photographs and the folders that hold them, so "影像不受影响" holds even for photographs that
// were copied into the project folder.

#include <QString>
#include <QStringList>

// Removes the folder's content but the listed photographs (and their folders); removes the
// folder itself when nothing was kept. True when everything that should go is gone.
bool removeProjectFolderKeepingPhotos(const QString& dir, const QStringList& photos);
