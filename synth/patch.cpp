// Placeholder bodies until this unit is built.
#include "synth/patch.h"
#include "synth/synth.h"

namespace copper {
const uint8_t* patchOfChannel(const SynthInstance*, int) { return nullptr; }
void patchUpdateVoice(SynthInstance*, int) {}
void patchUpdateChannel(SynthInstance*, int, float*) {}
}  // namespace copper
