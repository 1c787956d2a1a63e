// Patch bank access and the modulation matrix.
#pragma once
#include <cstdint>

namespace copper {

struct SynthInstance;

// Patch record of a channel's current program (bank start + offset table entry).
const uint8_t* patchOfChannel(const SynthInstance* inst, int channel);
// Computes voiceParams of a busy voice from its channel's patch and routes, then voiceSet.
void patchUpdateVoice(SynthInstance* inst, int voice);
// Computes the 29 channelParams of a channel from its patch and routes.
void patchUpdateChannel(SynthInstance* inst, int channel, float* out);

}  // namespace copper
