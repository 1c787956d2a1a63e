// Reverb: combs and all-passes fed from the mono reverbSend bus.
#pragma once

namespace copper {

struct Reverb {
  float inputGain;
};

void reverbInit(Reverb* r);
void reverbClear(Reverb* r);
void reverbSet(Reverb* r, const float* p);  // decay, damping, output low-cut, input gain
void reverbRender(Reverb* r, int pairs);    // reverbSend into mainMix

}  // namespace copper
