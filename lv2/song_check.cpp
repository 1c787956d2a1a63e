// The player's side of songFileLoad: reading the file and checking an image.
#include <string>
#include <vector>
#include "player/song_container.h"
#include "player/song_validate.h"
#include "common/file_read.h"

namespace copper {

bool songImageCheck(const std::vector<uint8_t>& image, std::string& error) {
  return songValidate(image.data(), image.size(), &error);
}

bool songIsSource(const std::vector<uint8_t>& bytes) { return songLooksLikeSource(bytes.data(), bytes.size()); }

// Only a regular file no larger than any image: a device or a huge file would stall the worker.
bool songFileRead(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  return fileReadBounded(path, songImageLimit, "a song", &bytes, &error);
}

}  // namespace copper
