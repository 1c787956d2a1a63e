// The compiler's side of songc --player: a song source or a MIDI file to an image and names.
// Apart from player_make.cpp because the compiler's model and the player's format share names.
#pragma once
#include <string>
#include <vector>
#include "player/song_embedded.h"

namespace copper {

struct MadeSong {
  EmbeddedSong song;
  std::vector<std::string> inputs;  // every file read, none of which the player may replace
};

// A source is compiled (its title and artist statements kept) and a MIDI file imported as
// songc --midi imports it: over bankPath, or when that is empty over the General MIDI bank for a
// General MIDI file and defaultBank otherwise. For an image, *isImage is set and nothing is read
// but the bytes. The title is the file's name unless the source gives one.
bool makerLoad(const std::string& path, const std::string& bankPath, const std::string& defaultBank, MadeSong* made,
               bool* isImage, std::string* error);

}  // namespace copper
