#include "workflow/session_tab_look.h"

SessionTabLook sessionTabLook(int state)
{
    switch (state) {
    case ProjectSession::Queued: return {QStringLiteral(" …"), QColor(0x2d, 0x8c, 0xf0)};
    case ProjectSession::Running: return {QStringLiteral(" ●"), QColor(0x37, 0xb4, 0x5d)};
    case ProjectSession::Paused: return {QStringLiteral(" ⏸"), QColor(0xe0, 0xa0, 0x3c)};
    case ProjectSession::Finished: return {QStringLiteral(" ✓"), QColor(0x37, 0xb4, 0x5d)};
    case ProjectSession::Failed: return {QStringLiteral(" ✕"), QColor(0xe0, 0x5b, 0x5b)};
    default: return {QString(), QColor(0xd6, 0xd8, 0xde)};
    }
}

QString recentStatusWord(int state)
{
    switch (state) {
    case ProjectSession::Queued: return QStringLiteral("排队中");
    case ProjectSession::Running: return QStringLiteral("运行中");
    case ProjectSession::Paused: return QStringLiteral("已暂停");
    case ProjectSession::Finished: return QStringLiteral("已完成");
    case ProjectSession::Failed: return QStringLiteral("失败");
    case ProjectSession::Cancelled: return QStringLiteral("已取消");
    default: return QStringLiteral("空闲");
    }
}
