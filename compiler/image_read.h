// Reads a song image back into the compiler's model: lanes with absolute ticks, tempo map,
// master bytes, patches and texts. The inverse of songEncode for the images songc writes.
#pragma once
#include <cstdint>
#include <string>
#include "compiler/song.h"

namespace copper {

// False with a message when the image ends inside a section or its patch bank cannot be read.
bool songDecodeImage(const uint8_t* image, size_t size, SongData& song, std::string& error);

}  // namespace copper
