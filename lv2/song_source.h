// Song files chosen in a host: a song image, or a song source compiled on the spot.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// Reads path into image (an image as it stands, a source compiled). False with a message that
// names the file when it cannot be read or is neither a valid image nor a valid source.
bool songFileLoad(const std::string& path, std::vector<uint8_t>& image, std::string& error);

}  // namespace copper
