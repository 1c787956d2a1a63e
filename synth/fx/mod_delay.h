// Modulated delay: chorus/flanger on a channel, stereo echo in the master chain.
#pragma once
#include <cstdint>

namespace copper {

struct ModDelay {
  float* lineLeft;        // owned by the instance: 2048 floats per channel, 32768 for the master
  float* lineRight;
  int32_t indexMask;      // line length - 1: 2047 or 32767
  int32_t writePos;
  int32_t delayLeft, delayRight;  // base delays, whole samples
  uint32_t lfoPhase;      // one triangle cycle is 2^32
  uint32_t lfoIncrement;  // phase step per sample
  uint32_t phaseOffset;   // added to lfoPhase for the right side
  int32_t depth;          // sweep range, samples
  float feedback;         // -1 .. almost +1
  float dry, wet;         // wet 0 bypasses the unit
};

void modDelayInit(ModDelay* d);
// Both lines scanned (for the rare path); modDelayInit puts a diverged delay at rest.
bool modDelayBounded(const ModDelay* d);
// Seven parameters: mix, feedback, left time, right time, rate, depth, stereo phase.
void modDelaySet(ModDelay* d, const float* p);
void modDelayProcess(ModDelay* d, int pairs);  // in place on channelWork (synthCurrent)
void modDelayProcessOn(ModDelay* d, float* buf, int pairs);  // in place on buf
void modDelayAddWet(ModDelay* d, int pairs);   // delaySend into mainMix (synthCurrent)

}  // namespace copper
