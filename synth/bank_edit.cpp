// The editable bank: fixed slots behind an offset table the synthesizer reads as any bank's.
#include "synth/bank_edit.h"
#include <cstring>

namespace copper {

namespace {

// Built byte by byte, lowest first, so neither the alignment of p nor the machine's byte order
// matters.
uint32_t readWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void writeWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The slots start right after the offset table: with 2 programs, program 1 lies at 8 + 855 = 863.
// The program is not checked here, so callers test hasProgram first.
uint8_t* slot(LiveBank* bank, int program) {
  return bank->bytes + 4 * bank->programs + static_cast<size_t>(program) * patchSlotBytes;
}

bool hasProgram(const LiveBank* bank, int program) { return program >= 0 && program < bank->programs; }

}  // namespace

size_t liveBankSize(int programs) { return static_cast<size_t>(programs) * (4 + patchSlotBytes); }

int bankCheck(const uint8_t* bank, size_t size) {
  // The table as far as its smallest offset, as the synthesizer reads it: that must lie in the bank.
  if (bank == nullptr || size < 4 || readWord(bank) > size) return 0;
  const int count = patchBankCountWithin(bank, size);
  if (count == 0 || count > bankProgramLimit) return 0;
  for (int p = 0; p < count; p++) {
    const size_t offset = readWord(bank + 4 * p);  // in size_t: an offset near 2^32 must not wrap
    // This test must come first: patchRecordSize reads the route count at byte 89, which has to
    // lie inside the bank.
    if (offset + patchRoutes > size) return 0;
    if (offset + patchRecordSize(bank + offset) > size) return 0;
  }
  return count;
}

// A bank that fails bankCheck gives a LiveBank of 0 programs with nothing written. bytes must not
// overlap bank, since it is cleared before the patches are copied.
LiveBank liveBankFill(uint8_t* bytes, const uint8_t* bank, size_t size) {
  LiveBank live{bytes, bankCheck(bank, size)};
  std::memset(bytes, 0, liveBankSize(live.programs));
  for (int p = 0; p < live.programs; p++) {
    writeWord(bytes + 4 * p, static_cast<uint32_t>(4 * live.programs + p * patchSlotBytes));
    const uint8_t* patch = bank + readWord(bank + 4 * p);
    // The record fits its slot whatever it holds: a one-byte route count allows at most 90 + 3 *
    // 255 = 855 bytes.
    std::memcpy(slot(&live, p), patch, patchRecordSize(patch));
  }
  return live;
}

const uint8_t* liveBankPatch(const LiveBank& bank, int program) {
  return bank.bytes + 4 * bank.programs + static_cast<size_t>(program) * patchSlotBytes;
}

size_t liveBankCompactSize(const LiveBank& bank) {
  size_t size = 4u * bank.programs;
  for (int p = 0; p < bank.programs; p++) size += patchRecordSize(liveBankPatch(bank, p));
  return size;
}

// Drops the unused route room of each slot. Two patches with 2 and 0 routes take 96 and 90 bytes,
// so their offsets are 8 and 104 and the total is 194.
void liveBankCompact(const LiveBank& bank, uint8_t* out) {
  size_t at = 4u * bank.programs;
  for (int p = 0; p < bank.programs; p++) {
    const uint8_t* patch = liveBankPatch(bank, p);
    writeWord(out + 4 * p, static_cast<uint32_t>(at));
    std::memcpy(out + at, patch, patchRecordSize(patch));
    at += patchRecordSize(patch);
  }
}

// A value of 300 is stored as 255, and a voice limit of 0 as 1, because note-on ignores a channel
// whose patch has limit 0. Index 89, the route count, is refused; it changes only together with
// the routes.
BankEdit bankSetByte(LiveBank* bank, int program, int index, int value) {
  if (!hasProgram(bank, program)) return BankEdit::noProgram;
  if (index < 0 || index >= patchByteCount) return BankEdit::noByte;
  const int lowest = index == patchVoiceLimit ? voiceLimitLowest : 0;
  const int highest = index == patchVoiceLimit ? voiceLimitHighest : 255;
  const int held = value < lowest ? lowest : value > highest ? highest : value;
  slot(bank, program)[index] = static_cast<uint8_t>(held);
  return held == value ? BankEdit::applied : BankEdit::clamped;
}

// A count of 300 keeps the first 255 triples, and a negative one removes all routes; both report
// clamped. Old triples past the new count stay in the slot but no longer belong to the record.
BankEdit bankSetRoutes(LiveBank* bank, int program, const uint8_t (*routes)[3], int count) {
  if (!hasProgram(bank, program)) return BankEdit::noProgram;
  const int held = count < 0 ? 0 : count > patchRouteLimit ? patchRouteLimit : count;
  uint8_t* patch = slot(bank, program);
  std::memcpy(patch + patchRoutes, routes, 3u * held);
  patch[patchRouteCount] = static_cast<uint8_t>(held);
  return held == count ? BankEdit::applied : BankEdit::clamped;
}

BankEdit bankSetPatch(LiveBank* bank, int program, const uint8_t* patch, size_t size) {
  if (!hasProgram(bank, program)) return BankEdit::noProgram;
  // The minimum size is tested before patchRecordSize reads byte 89. A size that disagrees with
  // the record's own count leaves the slot unchanged.
  if (size < static_cast<size_t>(patchRoutes) || size != patchRecordSize(patch)) return BankEdit::noByte;
  std::memcpy(slot(bank, program), patch, size);
  return BankEdit::applied;
}

}  // namespace copper
