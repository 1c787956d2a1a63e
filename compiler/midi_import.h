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

// Format 1: a tempo track, then one track per channel that has notes, every lane's events at
// their ticks. report gets what a file cannot carry (values above 127). False with error when
// the image's time base does not fit a file.
bool midiExport(const SongData& song, MidiFile& file, std::string& report, std::string& error);

}  // namespace copper
