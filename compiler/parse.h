// Reads a song source (the format is described in data/README.md) into a SongData.
#pragma once
#include <string>
#include "compiler/song.h"

namespace copper {

// False with "file:line: message" in error when the source is not a valid song. fileName also
// anchors the paths of its include statements.
bool songParseSource(const std::string& text, const std::string& fileName, SongData& song, std::string& error);

// A bank: a source of patches (and a master block and texts) that may lack an endTick, as long
// as it holds no events.
bool songParseBank(const std::string& text, const std::string& fileName, SongData& song, std::string& error);

}  // namespace copper
