// File handling around the parser, the encoder and the MIDI mapping.
#include "compiler/compile.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "compiler/image_read.h"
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
  song = SongData{};
  return songParseSource(text, fileName, song, error) && songEncode(song, image, error);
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
      return songParseSource(std::string(bytes.begin(), bytes.end()), path, bank, error);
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
  if (!midiRead(bytes, file, error) || !midiImport(file, bank, options, song, report, error) ||
      !songEncode(song, image, error)) {
    error = path + ": " + error;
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
  SongData bank;
  if (bankPath.empty()) {
    if (!songDecodeImage(bankImage, bankImageSize, bank, error)) return false;
  } else if (!songLoadBank(bankPath, bank, error)) {
    return false;
  }
  return songCompileMidiFile(path, bank, MidiImportOptions{}, song, image, report, error);
}

bool songImageToMidi(const uint8_t* image, size_t size, std::vector<uint8_t>& midi, std::string& report,
                     std::string& error) {
  SongData song;
  MidiFile file;
  if (!songDecodeImage(image, size, song, error) || !midiExport(song, file, report, error)) return false;
  midi = midiWrite(file);
  return true;
}

}  // namespace copper
