// The built-in song image, one constant block.
#pragma once
#include <cstdint>

namespace copper {

extern const uint8_t builtinSong[];
extern const uint32_t builtinSongSize;

}  // namespace copper
