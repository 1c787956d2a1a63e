// Placeholder bodies until this unit is built.
#include "synth/fx/reverb.h"

namespace copper {
void reverbInit(Reverb*) {}
void reverbClear(Reverb*) {}
void reverbSet(Reverb*, const float*) {}
void reverbRender(Reverb*, int) {}
}  // namespace copper
