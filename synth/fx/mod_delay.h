// Modulated delay: chorus/flanger on a channel, stereo echo in the master chain.
#pragma once
#include <cstdint>

namespace copper {

struct ModDelay {
  float* lineLeft;
  float* lineRight;
  uint32_t indexMask;
};

void modDelayInit(ModDelay* d);
void modDelaySet(ModDelay* d, const float* p);  // seven parameters
void modDelayProcess(ModDelay* d, int pairs);   // in place on channelWork
void modDelayAddWet(ModDelay* d, int pairs);    // delaySend into mainMix

}  // namespace copper
