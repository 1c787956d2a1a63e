// MIDI files from outside, imported as songc --midi does: over the built-in song's patches, or
// through the General MIDI mapping over the GM bank when the file is General MIDI. Whatever the
// import compiles the player's validation must accept and the player must open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "compiler/gm.h"
#include "compiler/midi.h"
#include "compiler/midi_import.h"
#include "fuzz/player_check.h"
#include "compiler/song.h"

namespace {


const copper::SongData& loadBank(const char* path) {
  auto* bank = new copper::SongData();
  std::string error;
  if (!copper::songLoadBank(path, *bank, error)) {
    std::fprintf(stderr, "midi_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return *bank;
}

const copper::SongData& loadGmBank() {
  auto* bank = new copper::SongData();
  std::string error;
  if (!copper::gmLoadBank(*bank, error)) {
    std::fprintf(stderr, "midi_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return *bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const copper::SongData& builtin = loadBank(COPPER_SOURCE_DIR "/data/copper_lanterns.song");
  static const copper::SongData& gmBank = loadGmBank();
  copper::MidiFile file;
  std::string error, report;
  if (!copper::midiRead(std::vector<uint8_t>(data, data + size), file, error)) return 0;
  const bool gm = copper::gmFileIs(file, builtin.patches.size());
  if (gm) copper::gmPrepare(file, copper::gmDefaultMaps(), gmBank, report);
  copper::SongData song;
  std::vector<uint8_t> image;
  if (!copper::midiImport(file, gm ? gmBank : builtin, copper::MidiImportOptions{}, song, report, error) ||
      !copper::songEncode(song, image, error))
    return 0;
  fuzzPlayerCheck("midi_fuzz", image);
  return 0;
}
