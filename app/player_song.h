// The song the window plays: one joined to the program's own file, else the one it was built
// with. A joined song that fails its checks is refused: the window says so and plays nothing.
#pragma once
#include <cstdint>
#include <string>
#include "app/shell.h"
#include "player/song_embedded.h"

namespace copper {

struct PlayerSong {
  EmbeddedSong embedded;           // the joined song's bytes, read in place while the player runs
  const uint8_t* image = nullptr;  // null: nothing to play
  std::string title;               // the window's name
  std::string text;                // the static text
  std::string waveName;            // what Render Wave writes
  std::string damage;              // why there is nothing to play
};

inline constexpr const char* playerSongDamagedTitle = "damaged song";
inline constexpr const char* playerSongDamagedText = "damaged: nothing to play";

// found and why as embeddedFind or embeddedFindSelf gave them; builtinSize 0: the program was
// built without a song.
void playerSongChoose(PlayerSong* song, EmbeddedFind found, const std::string& why, const uint8_t* builtin,
                      uint32_t builtinSize);
// Reads the program's own file, then chooses.
void playerSongLoad(PlayerSong* song, const uint8_t* builtin, uint32_t builtinSize);
// The window's names for the song.
void playerSongApply(const PlayerSong& song, Shell* shell);

}  // namespace copper
