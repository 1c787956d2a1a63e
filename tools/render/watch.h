// What --song names, loaded as the player needs it: an image as it stands, a song source
// compiled in memory, or a MIDI file compiled over a bank; and the watch that recompiles it
// whenever one of its files changes on disk.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

struct SongSource {
  std::string songPath;
  std::string bankPath;  // for a MIDI file; empty: the built-in song's bank
};

// report: the MIDI import report, empty for other files. error: "file:line: message" for a
// source that does not compile.
bool songSourceLoad(const SongSource& source, std::vector<uint8_t>* image, std::string* report, std::string* error);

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
