// The terminal player: plays a song image through the sound device with a status line, keys
// for pause, seek by bar, mute and solo, an optional loop of one passage and, for composing, a
// reload whenever the song's files change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// Polled about ten times a second while playing: 1 with a fresh image in *image when the
// song's files changed and compiled (a note such as the compile time in *message), -1 when they
// changed but did not compile (the error in *message), 0 otherwise.
struct PlayWatch {
  int (*poll)(void* user, std::vector<uint8_t>* image, std::string* message);
  void* user;
};

struct PlayOptions {
  int32_t fromMs = 0;       // where playing starts when no passage is given
  int64_t startTick = -1;   // the passage: from this song tick, or from startMs, or from fromMs
  int64_t startMs = -1;
  int64_t endTick = -1;     // up to this tick, or up to endMs, or to the song's end
  int64_t endMs = -1;
  bool loop = false;        // play the passage over and over
  std::string deviceName;   // the output device by name; empty: the system's default
  PlayWatch watch{nullptr, nullptr};
};

// Plays until the end (with a watch or a loop: until q), q, Escape or Ctrl-C; returns the
// process exit code.
int terminalPlay(std::vector<uint8_t> image, const PlayOptions& options);

// Song time as the status line shows it.
struct SongClock {
  uint32_t ticksPerBeat = 96;
  uint32_t beatTicks = 96;  // ticks of one counted beat (the signature's denominator)
  uint32_t beatsPerBar = 4;
  struct Tempo {
    uint32_t tick, usPerBeat;
  };
  std::vector<Tempo> tempo;
  double tickToMs(uint32_t tick) const;
  uint32_t msToTick(double ms) const;
  uint32_t barTicks() const { return beatTicks * beatsPerBar; }
};

// False when the image is not valid.
bool songClockOf(const uint8_t* image, size_t size, SongClock* clock);

}  // namespace copper
