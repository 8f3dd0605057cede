#pragma once
// The rules behind the main window's run button, as functions a test can call: what the button
// shows for the current project, what a click on it does, and which photographs are probed for
// GPS before a run is asked for.

#include "core/project_session.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What the run button shows.
struct RunButtonState {
    bool enabled = false;
    QString iconName;  // a line icon name: "play", "queue", "pause"
    QString text;

    bool operator==(const RunButtonState&) const = default;
};

// The button for the current project; null means no project is open (the button is disabled).
RunButtonState runButtonState(const ProjectSession* session);

// What a click on the run button does in a state.
enum class RunButtonAction {
    Unqueue,      // Queued: ProjectSession::stop
    Pause,        // Running: ProjectSession::pause
    Resume,       // Paused: ProjectSession::resumeRun
    CheckAndRun,  // Idle, Finished, Failed, Cancelled: the start checks, then a run request
};
RunButtonAction runButtonAction(ProjectSession::State state);

// The photographs probed for EXIF GPS, in order, when the project has no POS store: every
// max(1, n / 20)-th index below n, starting at 0. The caller stops at the first valid position.
QList<int> gpsProbeIndices(int photoCount);

// Tries the probe indices in order and stops at the first photograph `hasGps` accepts; its index,
// or -1 when none does. `probed`, when given, receives how many photographs were tried.
int firstPhotoWithGps(const QStringList& photos, const std::function<bool(const QString&)>& hasGps,
                      int* probed = nullptr);
