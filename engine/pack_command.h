#pragma once
// "pack <spec.json>": has the library pack each stage the task spec names and writes each
// stage's task file, scrambled, into the spec's working folder, reporting a "packed" line
// per file and, after the first, the pack summaries.

#include <nlohmann/json.hpp>

#include <string>

namespace engine {

// `specPath` as the command line gave it. Returns 11000, 11025 (the spec does not decode or parse), 11036 (a file does not open or
// write) or the library's code of the stage that failed.
int packCommand(const std::string& specPath);

// Packs one stage of `spec` and writes its task file. `outPath` receives the file's path and
// `outText` the library's own text of the stage.
int packTask(nlohmann::json spec, const std::string& stage, std::string& outPath, std::string& outText);

// The stage task file name: "reconstruction01.json" for "at", "reconstruction02.json" for
// "opt_at", "reconstruction03.json" for "r3d", else "task_" + stage + ".json".
std::string stageTaskFileName(const std::string& stage);

// True when the stage name can go into a file name without leaving the working folder: not
// empty, and no "/", "\", ".." or NUL in it.
bool isSafeStageName(const std::string& stage);

} // namespace engine
