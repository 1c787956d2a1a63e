// Reverb: per side four damped feedback combs, two all-passes and a one-pole low-cut,
// fed from the mono reverbSend bus.
#pragma once
#include <cstdint>

namespace copper {

// Lines in the order of the positions: left combs 1-4, left all-passes 1-2, then the same
// for the right side. Fixed lengths, not scaled by the sample rate.
constexpr int reverbLineLengths[12] = {1309, 1635, 1811, 1926, 220, 74,
                                       1327, 1631, 1833, 1901, 205, 77};
constexpr int reverbLineTotal = 13949;

struct Reverb {
  float gains[6];       // comb feedback 1-4, all-pass 1-2
  float inputGain;
  float damping;        // lowpass coefficient inside the combs, 1 = none
  float outputLowCut;   // coefficient of the output low-cut
  int32_t positions[12];
  float combStates[8];  // left combs 1-4, right combs 1-4
  float lowCutStates[2];
  float lines[reverbLineTotal];  // the twelve lines back to back
};

void reverbInit(Reverb* r);
void reverbClear(Reverb* r);
// States and all twelve lines (a full scan: for the rare path); reverbClear puts it at rest.
bool reverbBounded(const Reverb* r);
void reverbSet(Reverb* r, const float* p);  // decay, damping, output low-cut, input gain
void reverbRender(Reverb* r, int pairs);    // reverbSend into mainMix (synthCurrent)

}  // namespace copper
