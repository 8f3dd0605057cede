#pragma once
// Builds one stage's task text from the task spec: the spec's own keys, the camera groups and
// photographs found in the images' metadata (or the POS store), the block's coordinate system
// and the stage's input and output files.

#include <string>

namespace corva {

struct PackOutcome {
    int code = 0;     // 11000 on success
    std::string text; // the stage's task JSON on success
};

PackOutcome packStage(const std::string& specJson);

} // namespace corva
