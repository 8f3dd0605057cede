#pragma once
// "run <task.json> [--stop-on-eof]": runs one processing stage through the library, turning
// its callbacks into event lines, while a detached thread watches standard input for "stop" and
// another takes SIGTERM, SIGINT and SIGHUP as the same request.

#include <string>

namespace engine {

// Reads and decodes the task file (`taskPath` as the command line gave it), reports "start",
// runs the task and reports "finish"; returns the library's result code (11036 when the task
// file does not open).
int runCommand(const std::string& taskPath, bool stopOnEof);

// The callbacks handed to the library; any thread may call them during the run.
void onProgress(int step, float current, float total);
void onMessage(const char* text);
void onBlock(const char* id, int current, int total);
void onTaskFinish(int code);

// Body of the standard-input watcher: each "stop" line sets the stop flag and reports
// "stopping"; with `stopOnEof` the end of input does the same with reason "stdin_eof".
void watchStdin(bool stopOnEof);

} // namespace engine
