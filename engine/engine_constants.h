#pragma once
// Build constants and result codes of the engine shell.

namespace engine {

inline constexpr const char* kEngineVersion = "1.0.0";
inline constexpr const char* kEngineCommit = "5b1966a";

inline constexpr int kResultOk = 11000;
inline constexpr int kResultStopped = 11001;
inline constexpr int kResultSpecParse = 11025;    // the task spec does not parse
inline constexpr int kResultFileError = 11036;    // a task or spec file does not open or write; an unexpected failure
inline constexpr int kResultSizeAnswer = 11037;

} // namespace engine
