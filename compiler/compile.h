// The compiler as a library: a song source, a MIDI file over a bank, or an image file, to the
// bytes the player plays. Used by songc, songinspect, copper-render and the plugin.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/midi_import.h"
#include "compiler/song.h"
#include "player/song_validate.h"

namespace copper {

enum class SongFileKind { source, midi, image };

// A MIDI file by its header, a source by its .song name; anything else is taken as an image.
SongFileKind songFileKind(const std::string& path, const std::vector<uint8_t>& bytes);

// A regular file of a size a song can have.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// error reads "file:line: message" for a source fault.
bool songCompileSourceText(const std::string& text, const std::string& fileName, SongData& song,
                           std::vector<uint8_t>& image, std::string& error);
bool songCompileSourceFile(const std::string& path, SongData& song, std::vector<uint8_t>& image, std::string& error);

// The patches, master block and texts of a song source or image file.
bool songLoadBank(const std::string& path, SongData& bank, std::string& error);

// Imports a MIDI file already read over bank and encodes it as the player takes it: its own
// validation has the last word, and running out of memory is a message. error reads
// "path: message"; report gets the import report.
bool songImportMidi(const std::string& path, const MidiFile& file, const SongData& bank,
                    const MidiImportOptions& options, SongData& song, std::vector<uint8_t>& image,
                    std::string& report, std::string& error);

// report: the import report (one fact per line).
bool songCompileMidiFile(const std::string& path, const SongData& bank, const MidiImportOptions& options,
                         SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error);

struct SongLoadOptions {
  // A MIDI file plays over the bank of this song source or image file, or when it is empty
  // over the image bankImage (the built-in song's).
  std::string bankPath;
  const uint8_t* bankImage = nullptr;
  size_t bankImageSize = 0;
  // A source is known by its .song name. A host's file chooser names files any way: the plugin
  // also takes a file whose text reads as a source for one.
  bool sourceByText = false;
};

// Loads a song file of any kind into an image the player takes: an image as it stands, a
// source compiled, a MIDI file imported over the bank; every one validated as the player checks
// outside images (facts, if given, what the validation found). False with a message naming the
// file. report: the MIDI import's facts, one a line (empty for the other kinds).
bool songLoad(const std::string& path, const SongLoadOptions& options, std::vector<uint8_t>& image,
              std::string& report, std::string& error, SongFacts* facts = nullptr);

// The bytes of a format 1 file holding the image's lanes; report as for midiExport.
bool songImageToMidi(const uint8_t* image, size_t size, std::vector<uint8_t>& midi, std::string& report,
                     std::string& error);

}  // namespace copper
