#pragma once
// The engine shell's crash handler. Installed first thing in main, it catches the processor
// faults nothing else handles (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate signal
// stack of the faulting thread (every thread gets one, see thread_start.cpp), writes a minidump
// and a short key=value report into the crash folder, prints the "crash_info" and "crash_dump"
// lines, and then lets the signal end the process, so the studio sees a crashed engine. Only the first faulting thread reports; later ones wait for the end.
//
// The reports keep the exception codes users and support know: an access violation is
// 0xC0000005, a stack overflow 0xC00000FD.

#include <string>
#include <vector>

namespace engine {

void installCrashHandler();

// Gives the calling thread an alternate signal stack of the handler's size, so a stack overflow
// on it is reported too; returns the stack to release at the thread's end, or null when the
// thread had one already or none could be made.
void* installThreadSignalStack();
void releaseThreadSignalStack(void* stack);

// The folder a later crash writes its files into (the project's working folder once a spec or
// task naming it has been read). Not created here; empty means the current directory. A folder
// too long to hold a dump path falls back to the current directory.
void setCrashDumpDir(const std::string& folder);

// "crash-test [dir ["stack"]]": raises a processor fault on purpose. `args` are the words after
// the command word. Never returns while the handler works as it should.
int crashTestCommand(const std::vector<std::string>& args);

} // namespace engine
