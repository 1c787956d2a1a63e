// File handling around the parser, the encoder and the MIDI mapping.
#include "compiler/compile.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include "compiler/gm.h"
#include "compiler/image_read.h"
#include "compiler/song_render.h"
#include "common/file_read.h"
#include "compiler/midi_import.h"
#include "compiler/midi.h"
#include "compiler/parse.h"

namespace copper {

SongFileKind songFileKind(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd')
    return SongFileKind::midi;
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".song") == 0) return SongFileKind::source;
  return SongFileKind::image;
}

// As large as the biggest image the player takes.
constexpr uint64_t songFileLimit = 256ull << 20;

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  // Sources and MIDI files are bounded like images: a device or a huge file is refused unread.
  return fileReadBounded(path, songFileLimit, "a song file", &bytes, &error);
}

bool songCompileSourceText(const std::string& text, const std::string& fileName, SongData& song,
                           std::vector<uint8_t>& image, std::string& error) {
  try {
    song = SongData{};
    image.clear();
    if (!songParseSource(text, fileName, song, error)) return false;
    if (!songEncode(song, image, error)) {
      bool placed = false;
      for (const std::string& f : song.sourceFiles) placed = placed || error.rfind(f + ":", 0) == 0;
      if (!placed) error = fileName + ": " + error;
      return false;
    }
    // What the encoder let through, the player must take: its own validation has the last word.
    std::string refusal;
    if (!songPlayerAccepts(image, refusal)) {
      error = fileName + ": the player would refuse this song: " + refusal;
      image.clear();
      return false;
    }
  } catch (const std::bad_alloc&) {
    error = fileName + ": out of memory while compiling the song";
    image.clear();
    return false;
  }
  return true;
}

bool songCompileSourceFile(const std::string& path, SongData& song, std::vector<uint8_t>& image, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  return songCompileSourceText(std::string(bytes.begin(), bytes.end()), path, song, image, error);
}

bool songLoadBank(const std::string& path, SongData& bank, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  switch (songFileKind(path, bytes)) {
    case SongFileKind::source:
      return songParseBank(std::string(bytes.begin(), bytes.end()), path, bank, error);
    case SongFileKind::image:
      if (!songDecodeImage(bytes.data(), bytes.size(), bank, error)) {
        error = path + ": " + error;
        return false;
      }
      return true;
    case SongFileKind::midi:
      break;
  }
  error = path + " is a MIDI file; a bank is a song source or image";
  return false;
}

bool songCompileMidiFile(const std::string& path, const SongData& bank, const MidiImportOptions& options,
                         SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  MidiFile file;
  std::string refusal;
  try {
    if (!midiRead(bytes, file, error) || !midiImport(file, bank, options, song, report, error) ||
        !songEncode(song, image, error)) {
      error = path + ": " + error;
      return false;
    }
  } catch (const std::bad_alloc&) {
    error = path + ": out of memory while importing the file";
    return false;
  }
  if (!songPlayerAccepts(image, refusal)) {
    error = path + ": the player would refuse this song: " + refusal;
    image.clear();
    return false;
  }
  return true;
}

bool songCompileFile(const std::string& path, const std::string& bankPath, const uint8_t* bankImage,
                     size_t bankImageSize, std::vector<uint8_t>& image, std::string& report, std::string& error) {
  report.clear();
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  SongData song;
  switch (songFileKind(path, bytes)) {
    case SongFileKind::source:
      return songCompileSourceText(std::string(bytes.begin(), bytes.end()), path, song, image, error);
    case SongFileKind::image:
      error = path + " is a song image, not a source";
      return false;
    case SongFileKind::midi:
      break;
  }
  MidiBankChoice choice;
  choice.bankPath = bankPath;
  choice.defaultImage = bankImage;
  choice.defaultImageSize = bankImageSize;
  return songCompileMidiChoice(path, choice, MidiImportOptions{}, song, image, report, error);
}

bool songImageToMidi(const uint8_t* image, size_t size, std::vector<uint8_t>& midi, std::string& report,
                     std::string& error) {
  SongData song;
  MidiFile file;
  if (!songDecodeImage(image, size, song, error)) return false;
  for (PatchData& p : song.patches) p.name.clear();  // an image holds no names
  if (!midiExport(song, file, report, error)) return false;
  midi = midiWrite(file);
  return true;
}

}  // namespace copper
