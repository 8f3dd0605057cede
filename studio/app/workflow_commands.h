#pragma once
// The commands of the main window that act on the current project: the run button, a new
// project, import, export, processing settings, the analysis tools, feedback, and the
// control-point editor with its optional re-optimisation run. Each asks `commandAvailability`
// first; the rail shows what that rule says (the run button's look and whether it can be
// pressed). Outcomes for other rooms go out as signals.

#include "core/project_session.h"
#include "workflow/command_availability.h"
#include "workflow/view_kinds.h"

#include <QObject>
#include <QString>

class IconRail;
class ProjectTabs;
class SessionManager;

class WorkflowCommands : public QObject {
    Q_OBJECT
public:
    // `window` parents the dialogs; the rail's buttons are connected to the commands here.
    WorkflowCommands(QWidget* window, IconRail* rail, ProjectTabs& tabs, SessionManager* sessions);

    // Whether the command may run now for the current tab's project, and why not.
    CommandAvailability availability(Command command) const;
    // The rail for the current tab's project and its state.
    void showAvailability();

    void toggleRun();
    void newProject();
    void importData();
    void exportData();
    void openSettings();
    void openAnalysisTools();
    void openContactDialog();
    void openGcpEditor(ProjectSession* session);

signals:
    void statusMessage(const QString& text);
    // The project's files changed (photographs, control points, settings): what shows them reads
    // them again.
    void projectChanged(ProjectSession* session);
    // The project's processing settings were saved.
    void settingsChanged(ProjectSession* session);
    // Photographs were added to the project.
    void photosAdded(ProjectSession* session);
    void measureModeSelected(MeasureMode mode);

private:
    friend class AppShellTestAccess;

    // The refusal as the status text; true when the command may go on.
    bool mayRun(Command command);

    QWidget* window = nullptr;
    IconRail* rail = nullptr;
    ProjectTabs& tabs;
    SessionManager* sessionManager = nullptr;
};
