// Waveshaper: saturation, clip, bit crusher, sample and hold and filter modes, mono and stereo.
#pragma once
#include <cstdint>
#include "synth/voice/filter.h"

namespace copper {

// Modes (taken & 15): 0 off, 1 saturation, 2 clip, 3 bit crusher, 4 sample and hold,
// 5 to 15 the inner filters with filter mode (mode - 4).
struct Waveshaper {
  int32_t mode;
  float drive;           // input gain of modes 1 to 3, 2^((p - 32) / 16)
  float gain;            // output gain of modes 1 and 2
  float bias;            // added after the drive in modes 1 and 2
  float crushScale;      // mode 3: input to integer steps
  int32_t crushStep;     // mode 3: step size in 16-bit units
  int32_t crushMask;     // mode 3: bits 9 and up flipped in the result
  uint32_t holdPhase;    // mode 4: a wrap takes a new sample
  uint32_t holdIncrement;
  float heldLeft, heldRight;
  VoiceFilter filterA;   // mono form and left side
  VoiceFilter filterB;   // right side
  // The parameters waveshaperSet last worked from (valid when setFrom[4] is 1).
  float setFrom[5];
};

void waveshaperInit(Waveshaper* w);
// The held samples and both inner filters; waveshaperInit puts a diverged shaper at rest.
bool waveshaperBounded(const Waveshaper* w);
void waveshaperSet(Waveshaper* w, const float* p);  // mode, drive, A, B
void waveshaperRenderMono(Waveshaper* w, const float* in, float* out, int n);
void waveshaperRenderStereo(Waveshaper* w, const float* in, float* out, int pairs);

}  // namespace copper
