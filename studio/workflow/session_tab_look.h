#pragma once
// How a project's run state shows outside the project itself: the marker and colour of its tab,
// and the status word the recent-projects list keeps for it.

#include "core/project_session.h"

#include <QColor>
#include <QFontMetrics>
#include <QString>

struct SessionTabLook {
    QString marker;  // appended to the project name; empty for none
    QColor colour;   // of the tab text
};
SessionTabLook sessionTabLook(int state);
// The widest name a project tab shows, in logical pixels: a longer one is elided in the middle
// (its start and end stay, and the marker after it), so one long name never fills the tab bar.
constexpr int kTabNameMaxWidth = 240;
// The tab text: the name, elided as above with the tab bar's font, then the marker.
QString sessionTabText(const QString& name, const QString& marker, const QFontMetrics& metrics);

// A name or folder as a question, warning or status line shows it: at most `kPromptTextMaxChars`
// characters, elided in the middle (its start and end stay), so a message box or the status bar
// never cuts it at its edge nor grows past the screen for it.
constexpr int kPromptTextMaxChars = 60;
QString shortenedForPrompt(const QString& text);

// A tool tip that shows the text as it is (a name with "<" stays a name, never markup).
QString plainToolTip(const QString& text);

// The word written to the recent-projects list; "空闲" for Idle and any unknown value.
QString recentStatusWord(int state);
