// LFO, stepped once per frame.
#pragma once
#include <cstdint>

namespace copper {

struct Lfo {
  float output;
};

void lfoInit(Lfo* lfo);
void lfoSet(Lfo* lfo, const float* p);  // seven parameters
void lfoKeySync(Lfo* lfo);
void lfoTick(Lfo* lfo);

}  // namespace copper
