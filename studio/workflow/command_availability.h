#pragma once
// Whether a command of the main window may run now, and why not: one rule over the current
// project's state, which the rail shows and every command asks before it acts. The reason is the
// text the status line shows when the command is refused.

#include "core/project_session.h"

#include <QString>

// The commands of the rail, the title bar's "＋" and the start page.
enum class Command { NewProject, OpenProject, Import, Export, Settings, Analysis, Contact, Run };

// What the rule looks at: the current tab's project, if any, its view, and whether its run holds
// the engine now (running or paused).
struct CommandState {
    bool hasProject = false;
    bool hasView = false;
    bool runs = false;
};

struct CommandAvailability {
    bool allowed = true;
    QString reason;  // empty when allowed

    bool operator==(const CommandAvailability&) const = default;
};

// The text of every command that needs a project when none is open.
QString noProjectText();

CommandAvailability commandAvailability(Command command, const CommandState& state);

// The state of a current project (null: none) and its view.
CommandState commandStateOf(const ProjectSession* session, bool hasView);
