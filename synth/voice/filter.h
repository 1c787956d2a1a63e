// Voice filter: state-variable and ladder kinds, two-times oversampled.
#pragma once
#include <cstdint>

namespace copper {

struct VoiceFilter {
  int32_t mode;
  int32_t stride;
};

void filterInit(VoiceFilter* f);
void filterSet(VoiceFilter* f, const float* p);  // mode, cutoff, resonance
void filterRender(VoiceFilter* f, const float* in, float* out, int n);

}  // namespace copper
