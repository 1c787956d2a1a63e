// The song compiler on any text: parsing and encoding, and whatever they accept the player's
// validation must accept and the player must open (songc also validates what it writes, but
// that last check must never be what catches a fault).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "compiler/parse.h"
#include "compiler/song.h"
#include "fuzz/player_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  copper::SongData song;
  std::vector<uint8_t> image;
  std::string error;
  if (!copper::songParseSource(text, "fuzz.song", song, error) || !copper::songEncode(song, image, error)) return 0;
  copper::songTiming(song, 44100);
  fuzzPlayerCheck("songc_fuzz", image);
  return 0;
}
