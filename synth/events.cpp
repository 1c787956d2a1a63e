// Placeholder bodies until this unit is built.
#include "synth/events.h"
#include "synth/synth.h"

namespace copper {
static const uint8_t* skip2(SynthInstance*, int, const uint8_t* d) { return d + 2; }
static const uint8_t* skip1(SynthInstance*, int, const uint8_t* d) { return d + 1; }
static const uint8_t* skip0(SynthInstance*, int, const uint8_t* d) { return d; }
const EventHandler eventHandlers[8] = {skip2, skip2, skip2, skip2, skip1, skip1, skip2, skip0};
void synthGetVoiceCounts(SynthInstance*, int32_t* out) { for (int i = 0; i < 17; i++) out[i] = 0; }
void synthGetChannelPrograms(SynthInstance*, int32_t* out) { for (int i = 0; i < 16; i++) out[i] = 0; }
}  // namespace copper
