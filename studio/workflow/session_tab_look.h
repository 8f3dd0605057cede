#pragma once
// How a project's run state shows outside the project itself: the marker and colour of its tab,
// and the status word the recent-projects list keeps for it.

#include "core/project_session.h"

#include <QColor>
#include <QString>

struct SessionTabLook {
    QString marker;  // appended to the project name; empty for none
    QColor colour;   // of the tab text
};
SessionTabLook sessionTabLook(int state);
// The word written to the recent-projects list; "空闲" for Idle and any unknown value.
QString recentStatusWord(int state);
