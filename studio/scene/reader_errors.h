#pragma once
// The reasons every reader gives alike when its result is empty, in the user's words; each
// reader adds its own for what is wrong inside its format.

#include <QString>

namespace scene {

inline QString cannotOpenFileText()
{
    return QStringLiteral("文件无法打开");
}

inline QString outOfMemoryText()
{
    return QStringLiteral("内存不足");
}

} // namespace scene
