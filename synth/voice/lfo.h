// LFO, stepped once per frame; its output is in parameter units for the modulation matrix.
#pragma once
#include <cstdint>

namespace copper {

// Shapes, taken AND 7: 0 rising saw, 1 triangle, 2 square, 3 sine, 4 sample and hold,
// 5 to 7 as 0.
struct Lfo {
  float output;        // shape value * amplitude + offset after the latest tick
  int32_t shape;
  int32_t keySync;     // nonzero: restart at note-on
  int32_t oneShot;     // nonzero: stop at the end of the first cycle
  uint32_t increment;  // phase step per frame
  uint32_t phase;      // 2^32 = one cycle
  uint32_t startPhase;
  float amplitude, offset;
  uint32_t randomState;  // lcgNext state of sample and hold
  uint32_t lastPhase;    // phase of the previous sample-and-hold tick
  // The parameters lfoSet last worked from (valid when setFrom[7] is 1).
  float setFrom[8];
};

void lfoInit(Lfo* lfo);
// Parameters: shape, key sync, one-shot, rate, start phase, polarity, amount (normally 0..128).
void lfoSet(Lfo* lfo, const float* p);
void lfoKeySync(Lfo* lfo);
void lfoTick(Lfo* lfo);

}  // namespace copper
