// Wave file export: the whole song (or a stretch of it), tick by tick, into a 16-bit PCM or
// 32-bit float wave file, or a FLAC, Ogg Vorbis or Opus file. The file replaces its name only
// once complete; the header is written first, from the length known before rendering, so the
// output may be a pipe.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "player/pcm16.h"
#include "player/song_player.h"
#include "synth/fp.h"

namespace copper {

enum class WaveFormat : int32_t { s16, f32, flac, vorbis, opus };
enum class ExportError : int32_t { none, notOpen, create, allocation, write, interrupted, encoder, nonFinite };

struct WaveExportOptions {
  WaveFormat format = WaveFormat::s16;
  ProgressCallback progress = nullptr;  // after every block written
  // Sees every block's float stereo samples before they are converted (for analysis): after
  // gain, and after the device's gain too except for the 16-bit formats (s16, FLAC), whose
  // conversion applies it (their output level is these samples times playGain).
  void (*onBlock)(void* user, const float* pairs, uint32_t frames) = nullptr;
  void* user = nullptr;
  float gain = 1.0f;         // on the synthesizer's samples before anything else
  bool deviceGain = false;   // convert to 16 bits as the sound device does for Play (gain 2.2)
  uint64_t startFrame = 0;   // the messages before it are applied silently, as a seek does
  uint64_t endFrame = 0;     // 0: the song's last event tick; beyond it the tails sound on
  bool forceRf64 = false;    // RF64 even below the 32-bit RIFF limit
  // Files the output must not be (the song image it was made from).
  std::vector<std::string> inputs;
  // When it holds a signal number the export stops at the next block, as failed.
  const std::atomic<int>* interrupt = nullptr;
  // Threads that render the synthesizer's frames, the caller included; every count gives the
  // same samples, 1 renders on the caller alone.
  int threads = 1;
  // A render with a NaN or infinite sample fails, decided before the file replaces its name.
  bool refuseNonFinite = false;
  // Tags of the FLAC, Ogg Vorbis and Opus formats (empty: none); the wave formats carry none.
  std::string title, artist;
};

struct WaveExportResult {
  ExportError error = ExportError::none;
  int systemError = 0;   // errno of a failed create or write
  uint64_t frames = 0;   // stereo frames written
  uint64_t dataBytes = 0;
  uint64_t clipped = 0;  // samples beyond the 16-bit range (limited when the format is s16)
  uint64_t nonFinite = 0;  // samples that are NaN or infinite (after the gain)
  bool rf64 = false;
  bool toStdout = false;
  std::string message;   // what went wrong, for the user (no program name)
};

// Page allocations of the export; tests replace them to make an allocation fail.
struct PageAllocator {
  void* (*obtain)(size_t bytes);  // null on failure
  void (*release)(void* block, size_t bytes);
};
extern PageAllocator exportPages;

constexpr uint32_t waveHeaderBytes = 44;
constexpr uint32_t floatWaveHeaderBytes = 58;  // with the fact chunk a float file needs
constexpr uint64_t riffLimit = 0xFFFFFFFFull;  // largest RIFF chunk size

// x * 32767 rounded half to even, limited to +-32767; beyond the integer range the limit of its
// own sign, NaN 0. Call under FpModeGuard (round to nearest).
inline int16_t waveSample(float x) { return static_cast<int16_t>(roundToLimit(x * 32767.0f, 32767)); }

// Frames the export will write with these options; 0 when the range is empty.
uint64_t waveExportFrames(const SongPlayer* player, const WaveExportOptions& options);

// Renders into fileName ("-": standard output). On failure the previous file of that name is
// untouched, no partial file is left, and the player is open and stopped again.
bool waveExport(SongPlayer* player, const char* fileName, const WaveExportOptions& options,
                WaveExportResult* result);

}  // namespace copper
