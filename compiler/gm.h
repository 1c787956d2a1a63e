// General MIDI over the GM bank (data/gm_bank.song): which bank patch each General MIDI program
// plays, how the drums of MIDI channel 10 spread over free channels, and the program and drum
// map files that change both (their format is in docs/general-midi.md).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/midi.h"
#include "compiler/song.h"

namespace copper {

struct GmMaps {
  int program[128];          // General MIDI program (0-based) -> bank patch, -1: none
  int programLine[128];      // map file line of the entry, 0 for the default map
  struct Drum {
    int patch = -1;          // -1: the key plays nothing
    uint8_t key = 0;         // the key the patch is played on
    int line = 0;
  };
  Drum drum[128];
  std::string programFile, drumFile;  // empty: the default maps
};

// The maps of docs/general-midi.md for the GM bank.
GmMaps gmDefaultMaps();

// Entries of a map file replace those of maps; patches are numbers or quoted names of bank.
// False with "file:line: message".
bool gmReadProgramMap(const std::string& text, const std::string& fileName, const SongData& bank, GmMaps& maps,
                      std::string& error);
bool gmReadDrumMap(const std::string& text, const std::string& fileName, const SongData& bank, GmMaps& maps,
                   std::string& error);

// A file written for General MIDI rather than for a bank of this program's: it says so (the
// General MIDI system-on message), selects a program beyond bankPatches, or plays MIDI
// channel 10 without choosing a program there (a DAW's drum track).
bool gmFileIs(const MidiFile& file, size_t bankPatches);

// Rewrites file for the bank: every program change to the patch the map names, a channel with
// notes and no program at its start to General MIDI's default program 1, and channel 10's keys
// to the drum patches, each patch on a channel of its own (channel 10's, then channels the file
// leaves free). report gets, for every MIDI channel with notes, which patch it plays and why,
// every fallback named.
void gmPrepare(MidiFile& file, const GmMaps& maps, const SongData& bank, std::string& report);

struct MidiImportOptions;

// The text of data/gm_bank.song, built into the library.
extern const char* const gmBankText;

// The GM bank's patches, master block and texts.
bool gmLoadBank(SongData& bank, std::string& error);

// Where a MIDI file's patches come from.
struct MidiBankChoice {
  std::string bankPath;     // --bank; empty: the default bank, or the GM bank for a General MIDI file
  std::string defaultBank;  // the built-in song's source, or empty for defaultImage
  const uint8_t* defaultImage = nullptr;  // the built-in song's image
  size_t defaultImageSize = 0;
  bool forceGm = false;     // --gm
  std::string programMap, drumMap;  // files, or empty
  bool fitLevels = true;    // a General MIDI import brings its levels down to fit Play's
};

// Reads and imports the MIDI file at path over the bank the choice gives, through the General
// MIDI mapping when it applies (and then the levels that fit, from a render at 44100 Hz);
// report gets the bank's choice, the mapping and the import's report. error reads "file:
// message" or "file:line: message".
bool songCompileMidiChoice(const std::string& path, const MidiBankChoice& choice, const MidiImportOptions& options,
                           SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error);

// "Acoustic Grand Piano" for program 0; a drum key's name ("Acoustic Snare"), or "" off the map.
const char* gmProgramName(int program);
const char* gmDrumName(int key);

}  // namespace copper
