#pragma once
// What the run button does in each state of a project, and which photographs it reads for a
// GPS position before it starts a project that has no POS data: a sample spread over the flight
// (every n / 20-th photograph), so a large flight costs at most a few dozen header reads.

#include "core/project_session.h"

#include <QList>
#include <QStringList>

#include <functional>

enum class RunButtonAction { Unqueue, Pause, Resume, Start };

RunButtonAction runButtonAction(ProjectSession::State state);

// Indices 0, step, 2 x step, ... below n, with step = max(1, n / 20).
QList<int> gpsProbeIndices(int photoCount);

// Tries the probe indices in order and stops at the first photograph `hasGps` accepts; its index,
// or -1 when none does. `probed`, when given, receives how many photographs were tried.
int firstPhotoWithGps(const QStringList& photos, const std::function<bool(const QString&)>& hasGps,
                      int* probed = nullptr);
