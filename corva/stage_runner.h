#pragma once
// Runs one task text: the stages "at", "opt_at", "r3d" and "export_at_xml". Work is done on a
// worker thread that reports progress and blocks; the calling thread reports the messages and
// the finish, polls the stop flag and writes the products once the work is through.

#include "corva.h"

namespace corva {

int runTask(const char* taskText, const RunCallbacks* callbacks, int* stopFlag);

} // namespace corva
