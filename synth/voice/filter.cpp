// Placeholder bodies until this unit is built.
#include "synth/voice/filter.h"

namespace copper {
void filterInit(VoiceFilter* f) { f->stride = 1; }
void filterSet(VoiceFilter*, const float*) {}
void filterRender(VoiceFilter*, const float*, float*, int) {}
}  // namespace copper
