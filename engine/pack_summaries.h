#pragma once
// The two summaries the pack command reports after its first stage: one line per camera with
// its initial focal length and where it came from, and one line on the GNSS accuracy of the
// photographs, each with a warning where the data is weak. They read the library's packed
// text and never change the pack's result: a text they cannot read ends the summary, keeping
// the lines made so far.

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The name of a "focal_source" value.
const char* focalLabel(int focalSource);

// The element a full ascending sort would put at index n/2 (the upper middle for an even
// count); `values` is reordered. Call only with a non-empty list.
double upperMedian(std::vector<double>& values);

// The lines of the two summaries, in order.
std::vector<std::string> cameraFocalLines(std::string_view packedText);
std::vector<std::string> gnssAccuracyLines(std::string_view packedText);

// Emit the lines above as "message" events.
void reportCameraFocals(std::string_view packedText);
void reportGnssAccuracy(std::string_view packedText);

} // namespace engine
