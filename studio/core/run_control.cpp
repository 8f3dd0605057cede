/*
 * Turns a session's state into the run button's look and into the action of a click, and picks the
 * photographs to probe for GPS. The two state switches must agree, since the first promises by
 * icon and text what the second then does.
 */
#include "core/run_control.h"

#include <algorithm>

namespace {

// At most about twenty photographs are read on the GUI thread before a run.
constexpr int kProbeSamples = 20;

} // namespace

RunButtonState runButtonState(const ProjectSession* session)
{
    if (!session)
        return {false, QStringLiteral("play"), QStringLiteral("开始重建")};
    switch (session->state()) {
    case ProjectSession::Queued:
        return {true, QStringLiteral("queue"), QStringLiteral("排队中")};
    case ProjectSession::Running:
        return {true, QStringLiteral("pause"), QStringLiteral("暂停")};
    case ProjectSession::Paused:
        return {true, QStringLiteral("play"), QStringLiteral("继续")};
    case ProjectSession::Idle:
    case ProjectSession::Finished:
    case ProjectSession::Failed:
    case ProjectSession::Cancelled:
        // With no default branch, a compiler's switch warnings can point out a state added to the
        // enum but not handled here.
        break;
    }
    return {true, QStringLiteral("play"), QStringLiteral("开始重建")};
}

RunButtonAction runButtonAction(ProjectSession::State state)
{
    switch (state) {
    case ProjectSession::Queued:
        return RunButtonAction::Unqueue;
    case ProjectSession::Running:
        return RunButtonAction::Pause;
    case ProjectSession::Paused:
        return RunButtonAction::Resume;
    case ProjectSession::Idle:
    case ProjectSession::Finished:
    case ProjectSession::Failed:
    case ProjectSession::Cancelled:
        break;
    }
    return RunButtonAction::CheckAndRun;
}

QList<int> gpsProbeIndices(int photoCount)
{
    QList<int> indices;
    // Below 20 photographs the division gives 0, and the floor of 1 keeps the loop advancing. It
    // rounds down, so 45 photographs give step 2 and 23 indices.
    const int step = std::max(1, photoCount / kProbeSamples);
    for (int i = 0; i < photoCount; i += step)
        indices.append(i);
    return indices;
}

// The result indexes `photos`, not the probe list: with 100 photographs and the first hit at index
// 10, it returns 10 and `probed` becomes 3. An empty list gives -1 and 0.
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
