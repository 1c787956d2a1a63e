// Wave file export: the whole song, tick by tick, into a 16-bit PCM (or 32-bit float) file.
#pragma once
#include <cstddef>
#include <cstdint>
#include "player/song_player.h"
#include "synth/fp.h"

namespace copper {

enum class WaveFormat : int32_t { s16, f32 };
enum class ExportError : int32_t { none, notOpen, create, allocation, write };

struct WaveExportOptions {
  WaveFormat format = WaveFormat::s16;
  ProgressCallback progress = nullptr;  // after every block written
  // Sees every block's float stereo samples before they are converted (for analysis).
  void (*onBlock)(void* user, const float* pairs, uint32_t frames) = nullptr;
  void* user = nullptr;
};

struct WaveExportResult {
  ExportError error = ExportError::none;
  int systemError = 0;   // errno of a failed create or write
  uint32_t frames = 0;   // stereo frames written
  uint32_t dataBytes = 0;
  uint64_t clipped = 0;  // samples beyond the 16-bit range (limited when the format is s16)
};

// Page allocations of the export; tests replace them to make an allocation fail.
struct PageAllocator {
  void* (*obtain)(size_t bytes);  // null on failure
  void (*release)(void* block, size_t bytes);
};
extern PageAllocator exportPages;

constexpr uint32_t waveHeaderBytes = 44;
constexpr uint32_t floatWaveHeaderBytes = 58;  // with the fact chunk a float file needs

// x * 32767 rounded half to even, limited to +-32767; beyond the integer range the limit of its
// own sign, NaN 0. Call under FpModeGuard (round to nearest).
inline int16_t waveSample(float x) { return static_cast<int16_t>(roundToLimit(x * 32767.0f, 32767)); }

// Renders the song into fileName. On failure no file is left behind (a regular file that was
// created is deleted) and the player is open and stopped again.
bool waveExport(SongPlayer* player, const char* fileName, const WaveExportOptions& options,
                WaveExportResult* result);

}  // namespace copper
