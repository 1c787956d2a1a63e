// Waveshaper: saturation, clip, crusher, sample and hold and filter modes, mono and stereo.
#pragma once
#include <cstdint>
#include "synth/voice/filter.h"

namespace copper {

struct Waveshaper {
  int32_t mode;
  VoiceFilter filterA, filterB;
};

void waveshaperInit(Waveshaper* w);
void waveshaperSet(Waveshaper* w, const float* p);  // mode, drive, A, B
void waveshaperRenderMono(Waveshaper* w, const float* in, float* out, int n);
void waveshaperRenderStereo(Waveshaper* w, const float* in, float* out, int pairs);

}  // namespace copper
