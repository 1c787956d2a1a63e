// MIDI in and out of the song model: a Standard MIDI File's events over a bank song's patches,
// master block and texts; and any image's lanes as a format 1 file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/midi.h"
#include "compiler/song.h"

namespace copper {

struct MidiImportOptions {
  uint32_t ticksPerBeat = 0;  // 0: the file's own division
};

// Fills song with the file's tempo map and events and the bank's patches, master bytes and
// texts. report gets one line per fact a musician should know (what was rescaled, merged or
// could not be held, with counts and the first position). False with error when the file
// cannot become a song.
bool midiImport(const MidiFile& file, const SongData& bank, const MidiImportOptions& options, SongData& song,
                std::string& report, std::string& error);

// Format 1: a tempo track with the sections as markers, then one track per channel that has
// notes, named by the channel and its first patch, every lane's events at their ticks; a tick
// where every lane re-sends its value is a marker "restate" instead. report gets what a file
// cannot carry (values above 127). False with error when the image's time base does not fit a
// file.
bool midiExport(const SongData& song, MidiFile& file, std::string& report, std::string& error);

// The marker an exported file puts where every lane in use re-sends the value it holds.
inline const char* const restateMarker = "restate";

// Ticks at which every lane of every channel with notes that holds a value re-sends it.
std::vector<uint32_t> midiRestateTicks(const SongData& song);

// What a source's restate does: every lane of a channel with notes that holds a value before
// tick and none at it re-sends it there.
void midiRestate(SongData& song, uint32_t tick, uint32_t order);

// A track's name: the channel's name and its first patch's ("lead (Copper Lead)").
std::string midiTrackName(const SongData& song, int channel);

}  // namespace copper
