// The built-in song image, one constant block.
#pragma once
#include <cstdint>

namespace copper {

extern const uint8_t builtinSong[];
extern const uint32_t builtinSongSize;
// The names of its patches by number (the image holds none), builtinSongPatchCount of them.
extern const char* const builtinSongPatchNames[];
extern const uint32_t builtinSongPatchCount;

}  // namespace copper
