// Oscillator: eight modes, band-limited triangle and pulse by closed-form box filtering.
#pragma once
#include <cstdint>

namespace copper {

struct Oscillator {
  int32_t mode;
};

void oscInit(Oscillator* osc, int index);
void oscSet(Oscillator* osc, const float* p);  // six parameters
void oscUpdatePitch(Oscillator* osc);
void oscRender(Oscillator* osc, float* voiceWork, int n);

}  // namespace copper
