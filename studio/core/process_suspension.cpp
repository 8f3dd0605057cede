#include "core/process_suspension.h"

#include <signal.h>
#include <sys/types.h>

namespace {

bool signalProcess(qint64 pid, int sig)
{
    // A pid of 0 or below would address a whole process group.
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

} // namespace

bool suspendProcess(qint64 pid)
{
    return signalProcess(pid, SIGSTOP);
}

bool resumeProcess(qint64 pid)
{
    return signalProcess(pid, SIGCONT);
}
