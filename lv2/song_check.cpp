// The image check behind songFileLoad, on the player's side of the names.
#include <string>
#include <vector>
#include "player/song_validate.h"

namespace copper {

bool songImageCheck(const std::vector<uint8_t>& image, std::string& error) {
  return songValidate(image.data(), image.size(), &error);
}

}  // namespace copper
