/*
 * Puts an image through validation and then opening, and aborts at the first refusal so that the
 * fuzzer keeps the input.
 */
#include "fuzz/player_check.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include "player/song_player.h"
#include "player/song_validate.h"

void fuzzPlayerCheck(const char* who, const std::vector<uint8_t>& image) {
  // One player serves all calls, so each image opens over the last one's state.
  static copper::SongPlayer* player = new copper::SongPlayer();
  std::string error;
  if (!copper::songValidate(image.data(), image.size(), &error)) {
    std::fprintf(stderr, "%s: an image it made that the player's validation refuses: %s\n", who, error.c_str());
    std::abort();
  }
  if (!copper::playerOpen(player, image.data(), 44100)) {
    std::fprintf(stderr, "%s: an image it made that the player refuses to open\n", who);
    std::abort();
  }
}
