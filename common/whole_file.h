#pragma once
// Files the user would miss if they were torn are replaced whole or not at all: the bytes go to a
// temporary file beside the target, which is renamed over it only when every byte was written.

#include <QByteArray>
#include <QString>

// Whether a missing folder of the target is made first or counts as a failure (a store that
// belongs in an existing folder must not bring a deleted one back).
enum class MissingFolder { Create, Fail };

// False on any failure, the old file then left as it was; `error` (when given) then holds the
// reason.
bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                   MissingFolder missingFolder = MissingFolder::Create);
