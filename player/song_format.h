// The song image format: section order, record sizes, limits, and the one walk over the bytes
// that the player, the validator, the compiler's image reader and the inspector share.
//
// Sections in order: header (ticks per beat, song end tick, tempo count words), tempo map, 16
// channel blocks, master parameter block, patch bank, speech block. Lists are planar: three
// planes of time delta bytes (low, middle, high), then the value planes, each a delta from the
// running value of its plane.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "synth/fx/master_fx.h"
#include "synth/patch.h"

namespace copper {

constexpr uint32_t songHeaderBytes = 12;
// Time planes, a microseconds-per-beat word plane, three signature planes.
constexpr uint32_t tempoRecordBytes = 10;
constexpr int songChannels = 16;

// A channel block: a note count word of 0 for an empty channel; otherwise every lane, in this
// order, as a count word and its records (the note lane's count is the note count).
constexpr int laneCount = 10;
enum SongLane : int { laneNote = 0, laneProgram = 1, laneBend = 2, laneCc1 = 3 };  // then controllers 2..7
// Bytes per record (three time planes plus the value planes) and value planes per lane.
constexpr uint32_t laneRecordBytes[laneCount] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
constexpr int laneValuePlanes[laneCount] = {2, 1, 2, 1, 1, 1, 1, 1, 1, 1};
extern const char* const laneNames[laneCount];  // "note", "program", "pitch bend", "controller 1" ...

// Blocks after the channels are a size word and that many bytes.
constexpr uint32_t masterBlockLimit = 0x4000;
constexpr uint32_t patchBankLimit = 0x100000;
constexpr uint32_t speechBlockLimit = 0x2000;  // sizes from here on (and 0) mean "no speech block"
constexpr int speechTextSlots = 256;

// A patch record: the parameter bytes, the voice limit, the route count, then the routes.
constexpr int patchParamCount = patchVoiceLimit;
constexpr uint32_t patchRecordBytes = patchRoutes;  // before its routes
constexpr uint32_t routeBytes = 3;                   // source, amount, destination

// The most bytes of messages one tick's event stream holds, its end marker included.
constexpr uint32_t eventBufferSize = 4096;

// Reads an unaligned little-endian word.
inline uint32_t songWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Time delta of record i of a planar list of n records.
inline uint32_t planarDelta(const uint8_t* data, uint32_t n, uint32_t i) {
  return static_cast<uint32_t>(data[i]) + 256u * data[n + i] + 65536u * data[2 * static_cast<size_t>(n) + i];
}

// Value plane k (0 or 1) of record i of a planar list of n records.
inline uint8_t planarValue(const uint8_t* data, uint32_t n, int k, uint32_t i) {
  return data[static_cast<size_t>(3 + k) * n + i];
}

// A planar list in the image.
struct SongList {
  uint32_t count;
  const uint8_t* data;  // its first record byte (after the count word, if it has one)
  size_t offset;        // of data in the image
};

// A sized block: its size word and bytes.
struct SongBlock {
  size_t offset;  // of the size word
  uint32_t size;
  const uint8_t* data;  // null for a speech block that is absent
};

struct SongChannelLayout {
  size_t offset;  // of its first word
  size_t bytes;
  bool empty;     // note count 0: no lanes stored
  SongList lanes[laneCount];
};

// Where every section of an image lies, found by songWalk (nothing is copied).
struct SongLayout {
  uint32_t ticksPerBeat;
  uint32_t songEndTick;
  SongList tempo;
  SongChannelLayout channels[songChannels];
  SongBlock master, bank, speech;
  bool hasSpeechBlock;
  size_t end;  // the byte after the last one the format reads
};

enum class SongPart { header, tempoMap, channels, master, bank, speech };

// Why a walk stopped: section and offset as the validator names them.
struct SongFault {
  SongPart part;
  bool cut;             // the image ends inside the section (otherwise a size is over its limit)
  std::string section;  // "header", "channel 3 note lane", "patch bank" ...
  size_t offset;
  std::string what;
};

// Walks the sections in image order. Every count and size is checked against size bytes (pass
// SIZE_MAX for an image already validated), and a master block or patch bank over its limit is
// refused. False with the fault otherwise; fault may be null.
bool songWalk(const uint8_t* image, size_t size, SongLayout* layout, SongFault* fault);

// "SECTION at byte offset N: WHAT".
std::string songFaultText(const SongFault& fault);

// Entries of a bank's offset table, of size bytes: the programs the synthesizer can select
// (patchBankCount), counted without reading past size.
uint32_t songBankCount(const uint8_t* bank, uint32_t size);

}  // namespace copper
