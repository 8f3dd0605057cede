#pragma once
// Which columns of a surveyor's control-point text hold the name, east, north and height, and
// how many leading lines to skip, guessed from the file's first lines. The CASS layout
// ("name,code,Y(east),X(north),H", the code six digits) is recognised.

#include "scene/gcp_set.h"

#include <QStringList>

struct GcpColumnGuess {
    int columnCount = 4;       // the most fields on any line, at least 4
    GcpColumnMapping mapping;  // skipLines at most 20, columns within columnCount
};

GcpColumnGuess guessGcpColumns(const QStringList& firstLines);
