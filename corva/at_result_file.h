#pragma once
// The triangulation result files: the binary form the studio loads ("VORNHEAD" header, camera
// records, the block's geodetic origin, photographs with their 3x4 pose, tie points with
// colours, image measurements) and the XML exchange form. The binary reader is the one the
// XML export converts from; it accepts only what the writer's format allows and never reads
// past the bytes it was given.

#include "at_solution.h"

#include <string>
#include <string_view>

namespace corva {

std::string encodeAtBinary(const AtSolution& s);
// False for anything that is not a whole, well-formed result.
bool decodeAtBinary(std::string_view bytes, AtSolution& out);

// `crsNote` names the output system the user asked for; coordinates stay in the local frame.
std::string encodeAtXml(const AtSolution& s, bool withTiePoints, const std::string& blockName, const std::string& crsNote);

} // namespace corva
