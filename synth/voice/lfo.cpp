// Placeholder bodies until this unit is built.
#include "synth/voice/lfo.h"

namespace copper {
void lfoInit(Lfo*) {}
void lfoSet(Lfo*, const float*) {}
void lfoKeySync(Lfo*) {}
void lfoTick(Lfo*) {}
}  // namespace copper
