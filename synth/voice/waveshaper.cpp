// Placeholder bodies until this unit is built.
#include "synth/voice/waveshaper.h"

namespace copper {
void waveshaperInit(Waveshaper*) {}
void waveshaperSet(Waveshaper*, const float*) {}
void waveshaperRenderMono(Waveshaper*, const float*, float*, int) {}
void waveshaperRenderStereo(Waveshaper*, const float*, float*, int) {}
}  // namespace copper
