#pragma once
// Suspends and resumes a whole process (every thread of it) without telling it: the engine keeps
// its memory while it is held. On Linux this is SIGSTOP / SIGCONT.

#include <QtGlobal>

// False when the id is not positive or the signal cannot be delivered.
bool suspendProcess(qint64 pid);
bool resumeProcess(qint64 pid);
