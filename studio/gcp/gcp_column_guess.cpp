/*
 * Guesses the column layout of control-point text from its first lines. Each line is split into
 * fields; lines with fewer than four are counted as header, and the first longer one decides the
 * layout. When it fits the CASS form, columns 2, 3 and 4 become east, north and height; otherwise
 * the mapping's own defaults stand.
 */
#include "gcp/gcp_column_guess.h"

#include "scene/text_fields.h"

#include <algorithm>

namespace {

constexpr int kMaxSkipLines = 20;

bool isCassCodeLine(const QStringList& fields)
{
    if (fields.size() < 5)
        return false;
    bool a = false;
    bool b = false;
    fields[fields.size() - 3].toDouble(&a);
    fields[fields.size() - 2].toDouble(&b);
    if (!a || !b)
        return false;
    const QString& code = fields[1];
    if (code.size() < 6)
        return false;
    // Compares against ASCII '0' to '9', so digits of other scripts don't pass.
    return std::all_of(code.begin(), code.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

GcpColumnGuess guessGcpColumns(const QStringList& firstLines)
{
    GcpColumnGuess guess;
    QList<QStringList> split;
    for (const QString& line : firstLines) {
        split.append(splitFieldsLine(line));
        guess.columnCount = std::max(guess.columnCount, int(split.last().size()));
    }

    int skip = 0;
    GcpColumnMapping& m = guess.mapping;
    for (const QStringList& fields : split) {
        if (fields.size() < 4) {
            ++skip;
            continue;
        }
        if (isCassCodeLine(fields)) {
            m.eastColumn = 2;
            m.northColumn = 3;
            m.altColumn = 4;
        }
        break;
    }
    m.skipLines = std::min(skip, kMaxSkipLines);
    m.nameColumn = 0;
    // columnCount starts at 4, so last is at least 3 and these caps can't turn a column negative.
    const int last = guess.columnCount - 1;
    m.eastColumn = std::min(m.eastColumn, last);
    m.northColumn = std::min(m.northColumn, last);
    m.altColumn = std::min(m.altColumn, last);
    return guess;
}
