// What --song names (loaded by songLoad: an image, a source compiled in memory, or a MIDI file
// over a bank), and the watch that reloads it whenever one of its files changes on disk.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>
#include "compiler/compile.h"

namespace copper {

struct SongSource {
  std::string songPath;
  std::string bankPath;  // for a MIDI file; empty: the built-in song's bank
};

// How songLoad reads it: a MIDI file over the bank file or the built-in song's.
SongLoadOptions songSourceOptions(const SongSource& source);

struct FileStamp {
  bool exists;
  dev_t device;
  ino_t inode;
  int64_t size;
  int64_t modifiedNs;
  bool operator==(const FileStamp&) const = default;
};

struct SongWatch {
  SongSource source;
  std::vector<std::string> paths;  // the song and, for a MIDI file, its bank
  std::vector<FileStamp> stamps;   // as last compiled
  std::vector<FileStamp> seen;     // at the last poll
  bool changing = false;           // seen differs from stamps, waiting for the writes to settle
  double lastCompileMs = 0;
};

void songWatchInit(SongWatch* watch, const SongSource& source);
// For PlayWatch: reloads once the files have changed and then stayed unchanged for one poll
// (an editor may write in several steps); message gets the compile time or the error.
int songWatchPoll(void* user, std::vector<uint8_t>* image, std::string* error);

}  // namespace copper
