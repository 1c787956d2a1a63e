// Reads a whole file that must be a regular one of at most `limit` bytes, both checked before
// any byte is read, so a device, a pipe or a huge file is refused at once. `what` names the
// expected kind in messages ("a song image"). False with a message naming the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

bool fileReadBounded(const std::string& path, uint64_t limit, const char* what, std::vector<uint8_t>* bytes,
                     std::string* error);

}  // namespace copper
