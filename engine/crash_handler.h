#pragma once
// The engine shell's crash handler: installed first thing in main, it writes a minidump and a
// short report when the process faults, prints the crash lines, and lets the fault end the
// process.

#include <string>
#include <vector>

namespace engine {

void installCrashHandler();

// "crash-test [dir ["stack"]]": raises a processor fault on purpose. `args` are the words after
// the command word. Does not return when the fault is handled as it should be.
int crashTestCommand(const std::vector<std::string>& args);

} // namespace engine
