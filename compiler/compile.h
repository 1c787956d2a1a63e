// The compiler as a library: a song source, a MIDI file over a bank, or an image file, to the
// bytes the player plays. Used by songc, songinspect and copper-render.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Only declared here: the player's headers use some of the compiler model's names too.
namespace copper {

struct SongData;
struct MidiImportOptions;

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

// report: the import report (one fact per line).
bool songCompileMidiFile(const std::string& path, const SongData& bank, const MidiImportOptions& options,
                         SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error);

// A song source or a MIDI file to an image, whichever path names (nothing else); a MIDI file
// plays over the bank of bankPath, or of the image bankImage when bankPath is empty.
bool songCompileFile(const std::string& path, const std::string& bankPath, const uint8_t* bankImage,
                     size_t bankImageSize, std::vector<uint8_t>& image, std::string& report, std::string& error);

// The bytes of a format 1 file holding the image's lanes; report as for midiExport.
bool songImageToMidi(const uint8_t* image, size_t size, std::vector<uint8_t>& midi, std::string& report,
                     std::string& error);

}  // namespace copper
