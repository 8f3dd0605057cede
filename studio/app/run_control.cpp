/*
 * Maps a session's state to the run button's action and samples photographs evenly until one has a
 * GPS position.
 */
#include "app/run_control.h"

#include <algorithm>

RunButtonAction runButtonAction(ProjectSession::State state)
{
    switch (state) {
    case ProjectSession::Queued: return RunButtonAction::Unqueue;
    case ProjectSession::Running: return RunButtonAction::Pause;
    case ProjectSession::Paused: return RunButtonAction::Resume;
    case ProjectSession::Idle:
    case ProjectSession::Finished:
    case ProjectSession::Failed:
    case ProjectSession::Cancelled: break;
    }
    return RunButtonAction::Start;
}

QList<int> gpsProbeIndices(int photoCount)
{
    QList<int> indices;
    // Integer division: 100 photographs give step 5 and 20 probes, while 39 give step 1 and 39
    // probes, the largest count possible. The lower bound of 1 keeps fewer than 20 photographs
    // from looping forever.
    const int step = std::max(1, photoCount / 20);
    for (int i = 0; i < photoCount; i += step)
        indices.append(i);
    return indices;
}

int firstPhotoWithGps(const QStringList& photos, const std::function<bool(const QString&)>& hasGps, int* probed)
{
    int tried = 0;
    int found = -1;
    for (int i : gpsProbeIndices(int(photos.size()))) {
        ++tried;
        if (hasGps(photos[i])) {
            found = i;
            break;
        }
    }
    if (probed)
        *probed = tried;
    return found;
}
