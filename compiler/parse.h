// Reads a song source (the format is described in data/README.md) into a SongData.
#pragma once
#include <string>
#include "compiler/song.h"

namespace copper {

// False with "file:line: message" in error when the source is not a valid song.
bool songParseSource(const std::string& text, const std::string& fileName, SongData& song, std::string& error);

}  // namespace copper
