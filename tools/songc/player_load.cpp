// Compiling the song of a player.
#include "tools/songc/player_load.h"
#include <cstdio>
#include "compiler/compile.h"
#include "compiler/gm.h"
#include "compiler/midi_import.h"
#include "compiler/song.h"

namespace copper {

namespace {

// A title from the file's name: its last part without the extension.
std::string nameOfFile(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // Without a separator the whole path is the name.
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A dot in first place is no extension, so ".song" stays whole; "a.b.mid" loses only its last
  // part and becomes "a.b".
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

}  // namespace

bool makerLoad(const std::string& path, const std::string& bankPath, const std::string& defaultBank, MadeSong* made,
               bool* isImage, std::string* error) {
  *isImage = false;
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, *error)) return false;
  made->inputs.push_back(path);
  // Set before the kind is known, so that images and MIDI files keep it and only a source with a
  // title replaces it.
  made->song.title = nameOfFile(path);
  switch (songFileKind(path, bytes)) {
    case SongFileKind::image:
      // Checked as the player checks it, by the caller.
      *isImage = true;
      // The bytes are moved out, so nothing after this may read them.
      made->song.image = std::move(bytes);
      return true;
    case SongFileKind::source: {
      SongData song;
      if (!songCompileSourceText(std::string(bytes.begin(), bytes.end()), path, song, made->song.image, *error))
        return false;
      // An empty title leaves the file's name in place, whereas the artist is copied even when
      // empty.
      if (!song.title.empty()) made->song.title = song.title;
      made->song.artist = song.artist;
      return true;
    }
    // The other two kinds return inside the switch, so all that follows deals with MIDI files
    // only.
    case SongFileKind::midi:
      break;
  }
  MidiBankChoice choice;
  choice.bankPath = bankPath;
  choice.defaultBank = defaultBank;
  made->inputs.push_back(bankPath.empty() ? defaultBank : bankPath);
  SongData song;
  std::string report;
  if (!songCompileMidiChoice(path, choice, MidiImportOptions{}, song, made->song.image, report, *error)) return false;
  // The import report goes to stderr, apart from the line playerMakeRun prints to stdout on
  // success.
  std::fputs(report.c_str(), stderr);
  return true;
}

}  // namespace copper
