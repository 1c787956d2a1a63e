// File handling around the parser, the encoder and the MIDI mapping.
#include "compiler/compile.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include "compiler/gm.h"
#include "compiler/song_render.h"
#include "common/file_read.h"
#include "compiler/image_read.h"
#include "compiler/midi.h"
#include "compiler/midi_import.h"
#include "compiler/parse.h"
#include "player/song_container.h"

namespace copper {

// The header is tested before the name, so a MIDI file named x.song still counts as MIDI. There is
// no "unknown" result: whatever is left over becomes an image, and it is the image checks that
// turn it down.
SongFileKind songFileKind(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd')
    return SongFileKind::midi;
  // More than five characters are needed, which keeps the subtraction from wrapping and leaves a
  // file named just ".song" as an image. "a.song" has six, so the compare starts at 1. Case
  // matters: ".SONG" does not match.
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".song") == 0) return SongFileKind::source;
  return SongFileKind::image;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  // Sources and MIDI files are bounded like images: a device or a huge file is refused unread.
  return fileReadBounded(path, songImageLimit, "a song file", &bytes, &error);
}

// Parses, encodes, then asks the player, each step running only if the one before it succeeded.
// song and image are meant to be used only after a true result; song may be partly filled after a
// failure.
bool songCompileSourceText(const std::string& text, const std::string& fileName, SongData& song,
                           std::vector<uint8_t>& image, std::string& error) {
  try {
    // Callers may pass in objects used before, so both outputs start empty and nothing of an
    // earlier song mixes in.
    song = SongData{};
    image.clear();
    if (!songParseSource(text, fileName, song, error)) return false;
    if (!songEncode(song, image, error)) {
      bool placed = false;
      // An encoder message may already start with one of the song's source files, as in
      // "a.song:12: ...", and is then kept as it is. Otherwise the file name goes in front. rfind
      // with position 0 matches at the start of the message only.
      for (const std::string& f : song.sourceFiles) placed = placed || error.rfind(f + ":", 0) == 0;
      if (!placed) error = fileName + ": " + error;
      return false;
    }
    // What the encoder let through, the player must take: its own validation has the last word.
    std::string refusal;
    if (!songPlayerAccepts(image, refusal)) {
      error = fileName + ": the player would refuse this song: " + refusal;
      // A refused image is emptied so its bytes cannot be passed on by mistake.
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

// A source is only parsed here, not encoded, so a bank need not be a playable song. The parser
// gets the path for its own messages, while the decoder sees just bytes and has the path added to
// its error.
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

bool songImportMidi(const std::string& path, const MidiFile& file, const SongData& bank,
                    const MidiImportOptions& options, SongData& song, std::vector<uint8_t>& image,
                    std::string& report, std::string& error) {
  std::string refusal;
  try {
    // The encoder runs only after a successful import; a failure of either gets the same path
    // prefix.
    if (!midiImport(file, bank, options, song, report, error) || !songEncode(song, image, error)) {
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

namespace {

// The bytes of the MIDI file path.
bool compileMidi(const std::string& path, const std::vector<uint8_t>& bytes, const SongData& bank,
                 const MidiImportOptions& options, SongData& song, std::vector<uint8_t>& image, std::string& report,
                 std::string& error) {
  MidiFile file;
  // The reader needs its own guard against running out of memory, since the one in songImportMidi
  // covers just the import and the encoding.
  try {
    if (!midiRead(bytes, file, error)) {
      error = path + ": " + error;
      return false;
    }
  } catch (const std::bad_alloc&) {
    error = path + ": out of memory while reading the file";
    return false;
  }
  return songImportMidi(path, file, bank, options, song, image, report, error);
}

// A MIDI file over the bank the options name, or the General MIDI bank for a General MIDI file
// when they name none.
bool loadMidi(const std::string& path, const SongLoadOptions& options, std::vector<uint8_t>& image,
              std::string& report, std::string& error) {
  MidiBankChoice choice;
  choice.bankPath = options.bankPath;
  choice.defaultImage = options.bankImage;
  choice.defaultImageSize = options.bankImageSize;
  // The song data is dropped on return; the caller of songLoad gets only the image and the report.
  SongData song;
  return songCompileMidiChoice(path, choice, MidiImportOptions{}, song, image, report, error);
}

}  // namespace

// Imports over the caller's bank as it stands, without the General MIDI mapping that songLoad's
// path through songCompileMidiChoice can apply.
bool songCompileMidiFile(const std::string& path, const SongData& bank, const MidiImportOptions& options,
                         SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error) {
  std::vector<uint8_t> bytes;
  return readFileBytes(path, bytes, error) && compileMidi(path, bytes, bank, options, song, image, report, error);
}

bool songLoad(const std::string& path, const SongLoadOptions& options, std::vector<uint8_t>& image,
              std::string& report, std::string& error, SongFacts* facts) {
  // Cleared before anything can fail, so sources and images leave it empty.
  report.clear();
  std::vector<uint8_t> bytes;
  // Bounded like images: a device or a huge file is refused unread.
  if (!fileReadBounded(path, songImageLimit, "a song image", &bytes, &error)) return false;
  SongFileKind kind = songFileKind(path, bytes);
  const bool looksLikeSource = songLooksLikeSource(bytes.data(), bytes.size());
  // Only a file that would otherwise be an image is reclassified by its text; a MIDI header or a
  // .song name has already decided.
  if (kind == SongFileKind::image && options.sourceByText && looksLikeSource) kind = SongFileKind::source;
  std::string check;
  switch (kind) {
    case SongFileKind::image:
      // Reached only with sourceByText off, since otherwise the kind is already source. The
      // message then names the remedy instead of an image fault.
      if (looksLikeSource) {
        error = path + " is a song source, not an image: compile it with songc";
        return false;
      }
      if (!songValidate(bytes.data(), bytes.size(), &check, facts)) {
        // A file that fails already in an image's first sections is no image at all (a damaged
        // image fails further in, and says where).
        if (check.rfind("header ", 0) == 0 || check.rfind("tempo map ", 0) == 0)
          error = path + " is not a song image, source or MIDI file (read as an image: " + check + ")";
        else
          error = path + " is not a valid song image: " + check;
        return false;
      }
      // The image is replaced only after validation, so a refused image file leaves the caller's
      // earlier bytes alone. This case returns by itself; the other two break out to the
      // validation below.
      image = std::move(bytes);
      return true;
    case SongFileKind::source: {
      SongData song;
      if (!songCompileSourceText(std::string(bytes.begin(), bytes.end()), path, song, image, error)) return false;
      break;
    }
    case SongFileKind::midi:
      if (!loadMidi(path, options, image, report, error)) return false;
      break;
  }
  // Compiled songs go through the same validator as image files, which also fills facts for them.
  if (!songValidate(image.data(), image.size(), &check, facts)) {
    error = path + " compiles to an image the player refuses: " + check;
    return false;
  }
  return true;
}

// Decodes the image to song data, exports that to MIDI events and writes them out. Errors carry no
// file name, since only bytes are known here; midi is set only on success.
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
