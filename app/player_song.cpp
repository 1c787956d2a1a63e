// Which song the window plays, and the names it shows for it.
#include "app/player_song.h"

namespace copper {

void playerSongChoose(PlayerSong* song, EmbeddedFind found, const std::string& why, const uint8_t* builtin,
                      uint32_t builtinSize) {
  song->image = nullptr;
  song->damage.clear();
  if (found == EmbeddedFind::found) {
    song->image = song->embedded.image.data();
    song->title = embeddedDisplayName(song->embedded);
    song->text = song->title;
    song->waveName = embeddedWaveName(song->title);
    return;
  }
  if (found == EmbeddedFind::none && builtinSize > 0) {
    song->image = builtin;
    song->title = shellTitle;
    song->text = shellAddress;
    song->waveName = shellWaveName;
    return;
  }
  // A player copy whose song was cut off at its end has no trailer left: as damaged as one
  // whose checksum fails.
  song->damage = !why.empty() ? why : "no song is joined to this player, or its end was cut off";
  song->title = playerSongDamagedTitle;
  song->text = playerSongDamagedText;
  song->waveName = shellWaveName;
}

void playerSongLoad(PlayerSong* song, const uint8_t* builtin, uint32_t builtinSize) {
  std::string why;
  const EmbeddedFind found = embeddedFindSelf(&song->embedded, &why);
  playerSongChoose(song, found, why, builtin, builtinSize);
}

void playerSongApply(const PlayerSong& song, Shell* shell) {
  shell->title = song.title.c_str();
  shell->text = song.text.c_str();
  shell->waveName = song.waveName.c_str();
}

}  // namespace copper
