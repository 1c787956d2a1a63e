// Patch bank access and the modulation matrix.
#pragma once
#include <cstddef>
#include <cstdint>

namespace copper {

struct SynthInstance;

// Patch record bytes.
constexpr int patchVoiceLimit = 88;  // most voices one channel on this patch may own
constexpr int patchRouteCount = 89;  // R, followed by R routes of (source, amount, destination)
constexpr int patchRoutes = 90;

// Number of programs in a bank. The bank stores no count: its offset table ends where the
// lowest patch begins, so entry p exists when 4p + 4 does not pass the smallest offset of the
// entries 0 to p; the count also stops at an entry that points into the table, and at 128. A
// null bank has none.
int patchBankCount(const uint8_t* bank);
// The same count for a bank of size bytes not yet checked: no word at or past size is read, and
// the count stops before it.
int patchBankCountWithin(const uint8_t* bank, size_t size);
// Patch record of a channel's current program (bank start + offset table entry).
const uint8_t* patchOfChannel(const SynthInstance* inst, int channel);
// Computes voiceParams of a busy voice from its channel's patch and routes, then voiceSet.
void patchUpdateVoice(SynthInstance* inst, int voice);
// Computes the 29 channelParams of a channel from its patch and routes.
void patchUpdateChannel(SynthInstance* inst, int channel, float* out);

}  // namespace copper
