// The song compiler on any text: parsing, then encoding what it accepts.
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/parse.h"
#include "compiler/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  copper::SongData song;
  std::string error;
  if (!copper::songParseSource(text, "fuzz.song", song, error)) return 0;
  std::vector<uint8_t> image;
  if (!copper::songEncode(song, image, error)) return 0;
  copper::songTiming(song, 44100);
  return 0;
}
