#pragma once
// Files the user would miss if they were torn are replaced whole or not at all: the bytes go to a
// temporary file beside the target, which is renamed over it only when every byte was written.

#include <QByteArray>
#include <QString>

// Makes the folder when it is missing. False on any failure, the old file then left as it was;
// `error` (when given) then holds the reason.
bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
