#pragma once
// The narrow column at the main window's left edge: the logo, the seven command buttons and the
// run button at the bottom, whose icon, text and enabled state follow the current project's run
// state. It only emits signals; the main window decides what they do.

#include "core/project_session.h"
#include "workflow/command_availability.h"

#include <QHash>
#include <QString>
#include <QWidget>

class QToolButton;

// What the run button shows for the current project in a state (`hasSession` false: none open).
struct RunButtonLook {
    bool enabled = false;
    QString iconName;
    QString text;
};
RunButtonLook runButtonLook(bool hasSession, ProjectSession::State state);

class IconRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 76;
    static constexpr int kLogoSize = 44;

    explicit IconRail(QWidget* parent = nullptr);

    // Null: no project is open.
    void updateRunButton(ProjectSession* session);
    // What the command rule says now: the run button can be pressed only when its command may
    // run; the other entries stay clickable (the click says why not) and carry the reason as their
    // tool tip while they are refused.
    void showAvailability(Command command, const CommandAvailability& availability);

    QToolButton* runButton = nullptr;

signals:
    void newProjectClicked();
    void openProjectClicked();
    void importClicked();
    void exportClicked();
    void settingsClicked();
    void analysisClicked();
    void contactClicked();
    void runToggled();

private:
    QHash<Command, QToolButton*> commandButtons;
};
