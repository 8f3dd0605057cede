#pragma once
// A small PNG encoder for the textures and map tiles: 8-bit RGB or RGBA, deflated with zlib.

#include <cstdint>
#include <string>
#include <vector>

namespace corva {

// `pixels` holds width * height * channels bytes, rows top to bottom; channels is 3 or 4.
// Returns the PNG bytes, or an empty string for a bad size or a failed compression.
std::string encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels);

} // namespace corva
