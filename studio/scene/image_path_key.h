#pragma once
// The one key by which image paths from any source are matched: backslashes to "/", cleaned,
// lower case. Two paths name the same image exactly when their keys are equal.

#include <QString>

namespace scene {

QString imagePathKey(const QString& path);

} // namespace scene

