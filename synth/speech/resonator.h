// Two-pole formant resonator: y = a·x + b·y1 + c·y2, set from a centre frequency and a
// bandwidth with its peak gain normalised so that a gain of 1 passes DC at unity.
#pragma once

namespace copper {

// The coefficient triple (a, b, c) lives elsewhere (the speech control values, or the
// speech record's output triple); the state refers to it so that ramping the triple moves
// the resonator.
struct Resonator {
  const float* coeffs;
  float y1, y2;
};

// triple: a, b, c. freq and bandwidth in Hz; uses the rate constants of speechInit.
void resonatorSet(float* triple, float freq, float bandwidth, float gain);

inline float resonatorTick(Resonator* r, float x) {
  const float* k = r->coeffs;
  float y = k[0] * x + k[1] * r->y1 + k[2] * r->y2;
  r->y2 = r->y1;
  r->y1 = y;
  return y;
}

}  // namespace copper
