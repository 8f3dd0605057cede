/*
 * Maps run states to tab markers, colours and status words, and fits names into limited space. The
 * caller takes the marker from sessionTabLook and passes it to sessionTabText.
 */
#include "workflow/session_tab_look.h"

#include <QTextDocument>

SessionTabLook sessionTabLook(int state)
{
    switch (state) {
    case ProjectSession::Queued: return {QStringLiteral(" …"), QColor(0x2d, 0x8c, 0xf0)};
    case ProjectSession::Running: return {QStringLiteral(" ●"), QColor(0x37, 0xb4, 0x5d)};
    case ProjectSession::Paused: return {QStringLiteral(" ⏸"), QColor(0xe0, 0xa0, 0x3c)};
    case ProjectSession::Finished: return {QStringLiteral(" ✓"), QColor(0x37, 0xb4, 0x5d)};
    case ProjectSession::Failed: return {QStringLiteral(" ✕"), QColor(0xe0, 0x5b, 0x5b)};
    // Cancelled lands here too, so its tab has no marker, though recentStatusWord has a word for
    // it.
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

QString sessionTabText(const QString& name, const QString& marker, const QFontMetrics& metrics)
{
    // The marker is added after eliding, so it never gets cut.
    return metrics.elidedText(name, Qt::ElideMiddle, kTabNameMaxWidth) + marker;
}

QString plainToolTip(const QString& text)
{
    // Empty text stays empty instead of becoming an empty paragraph.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString shortenedForPrompt(const QString& text)
{
    if (text.size() <= kPromptTextMaxChars)
        return text;
    // One place is kept for the ellipsis: with 60, keep is 59, head 30 and tail 29. Dropping a
    // split surrogate half makes the result shorter, never longer.
    const qsizetype keep = kPromptTextMaxChars - 1;
    qsizetype head = (keep + 1) / 2;
    qsizetype tail = keep - head;
    // Never part a surrogate pair.
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}
