// The song compiler on any text: parsing and encoding, and whatever it compiles the player's
// validation must accept and the player must open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "compiler/song.h"
#include "fuzz/player_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  copper::SongData song;
  std::vector<uint8_t> image;
  std::string error;
  if (!copper::songCompileSourceText(text, "fuzz.song", song, image, error)) return 0;
  copper::songTiming(song, 44100);
  fuzzPlayerCheck("songc_fuzz", image);
  return 0;
}
