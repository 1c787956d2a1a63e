// The song image: where its sections lie, found by one walk over the bytes (nothing is copied).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

constexpr int laneCount = 10;
constexpr int speechTextSlots = 256;
constexpr uint32_t masterBlockLimit = 0x4000;
constexpr uint32_t patchBankLimit = 0x100000;
constexpr uint32_t speechBlockLimit = 0x2000;  // sizes from here on mean "no speech block"

// Lanes in the order they are stored in a channel block.
enum LaneKind : int { laneNote = 0, laneProgram = 1, lanePitchBend = 2, laneController1 = 3 };

// Bytes per record (three time planes plus the value planes) and value planes per lane.
constexpr uint32_t laneRecordBytes[laneCount] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
constexpr int laneValuePlanes[laneCount] = {2, 1, 2, 1, 1, 1, 1, 1, 1, 1};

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
  LaneView lanes[16][laneCount];  // filled only for channels whose note count is not 0
  const uint8_t* masterParamBytes;
  const uint8_t* patchBankBytes;
  const uint8_t* speechBlock;  // null without a speech block
  const char* speechTexts[speechTextSlots];
};

// Reads an unaligned little-endian word.
inline uint32_t songWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Time delta of record i of a planar list of n records.
inline uint32_t planarDelta(const uint8_t* data, uint32_t n, uint32_t i) {
  return static_cast<uint32_t>(data[i]) + 256u * data[n + i] + 65536u * data[2 * n + i];
}

// Fills the section view. False when the master block or the patch bank is over its size
// limit. The image is trusted beyond that: check untrusted bytes with songValidate first.
bool songParse(SongContainer* song, const uint8_t* image);

// The format bounds the master, bank and speech blocks (about 1 MiB together) but not the
// lanes, whose counts are 32-bit words. 256 MiB holds over 600 times the built-in song's
// events; a file beyond it is refused before a byte of it is read.
constexpr uint64_t songImageLimit = 256ull << 20;

// Reads a song image file: only a regular file of at most songImageLimit bytes, and not a
// song source (named as such). False with a message naming the file.
bool songReadImage(const std::string& path, std::vector<uint8_t>* image, std::string* error);
// True when the bytes are a song source (text starting with its statements), not an image.
bool songLooksLikeSource(const uint8_t* bytes, size_t size);

}  // namespace copper
