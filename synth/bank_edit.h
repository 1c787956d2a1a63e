// A patch bank that is edited while it plays: every patch sits in a slot with room for the most
// routes a patch can hold, so no edit moves a patch and the synthesizer, which reads the bytes at
// every frame start, hears an edit from the next frame on exactly as if the bank had held it.
#pragma once
#include <cstddef>
#include <cstdint>
#include "synth/patch.h"

namespace copper {

constexpr int bankProgramLimit = 128;
constexpr int patchRouteLimit = 255;  // the route count is one byte
constexpr int patchSlotBytes = patchRoutes + 3 * patchRouteLimit;
constexpr int patchByteCount = patchVoiceLimit + 1;  // 88 parameter bytes and the voice limit
constexpr int voiceLimitLowest = 1, voiceLimitHighest = 64;

// bytes: an offset table of `programs` entries, then one slot per program (liveBankSize).
// The caller owns the memory; nothing here allocates.
struct LiveBank {
  uint8_t* bytes;
  int programs;
};

size_t liveBankSize(int programs);
// Programs of a bank as a song stores it, checked against its size: 0 when the offset table or
// a patch runs past size (or the bank holds more than bankProgramLimit programs).
int bankCheck(const uint8_t* bank, size_t size);
// Lays the programs of a checked bank out in bytes (liveBankSize(bankCheck(bank, size)) of them).
LiveBank liveBankFill(uint8_t* bytes, const uint8_t* bank, size_t size);
// The bank as a song stores it (patches back to back): out holds liveBankCompactSize bytes.
size_t liveBankCompactSize(const LiveBank& bank);
void liveBankCompact(const LiveBank& bank, uint8_t* out);
const uint8_t* liveBankPatch(const LiveBank& bank, int program);
// 90 + 3R: the bytes of one patch record.
inline size_t patchRecordSize(const uint8_t* patch) { return patchRoutes + 3u * patch[patchRouteCount]; }

enum class BankEdit : uint8_t { applied, clamped, noProgram, noByte };

// Sets byte `index` (0 to 87 a parameter, 88 the voice limit) of a program to value, held to
// what the byte can store (0 to 255, the voice limit 1 to 64; clamped says it was moved).
BankEdit bankSetByte(LiveBank* bank, int program, int index, int value);
// Replaces a program's routes with count (source, amount, destination) triples.
BankEdit bankSetRoutes(LiveBank* bank, int program, const uint8_t (*routes)[3], int count);
// Replaces a whole patch record (90 + 3R bytes, R as its byte 89 says).
BankEdit bankSetPatch(LiveBank* bank, int program, const uint8_t* patch, size_t size);

}  // namespace copper
