// The song image as the player reads it: where its sections lie (nothing is copied).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "player/song_format.h"

namespace copper {

struct LaneView {
  uint32_t count;
  const uint8_t* data;  // the lane's planes: 3 time planes, then the value planes
};

struct SongContainer {
  uint32_t ticksPerBeat;
  uint32_t tickDivisor;  // ticksPerBeat * 10000
  uint32_t songEndTick;
  uint32_t tempoCount;
  const uint8_t* tempoData;
  LaneView lanes[songChannels][laneCount];  // filled only for channels whose note count is not 0
  const uint8_t* masterParamBytes;
  const uint8_t* patchBankBytes;
  const uint8_t* speechBlock;  // null without a speech block
  const char* speechTexts[speechTextSlots];
};

// Fills the section view. False when the master block or the patch bank is over its size
// limit. The image is trusted beyond that: check untrusted bytes with songValidate first.
bool songParse(SongContainer* song, const uint8_t* image);

// The format bounds the master, bank and speech blocks (about 1 MiB together) but not the
// lanes, whose counts are 32-bit words. 256 MiB holds over 600 times the built-in song's
// events; a file beyond it is refused before a byte of it is read.
constexpr uint64_t songImageLimit = 256ull << 20;

// True when the bytes are a song source (text starting with its statements), not an image.
bool songLooksLikeSource(const uint8_t* bytes, size_t size);

}  // namespace copper
