// Placeholder bodies until this unit is built.
#include "synth/voice/oscillator.h"

namespace copper {
void oscInit(Oscillator*, int) {}
void oscSet(Oscillator*, const float*) {}
void oscUpdatePitch(Oscillator*) {}
void oscRender(Oscillator*, float*, int) {}
}  // namespace copper
