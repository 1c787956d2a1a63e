// Placeholder bodies until this unit is built.
#include "synth/voice/cycle_counter.h"

namespace copper {
uint32_t cycleCounterRead() { return 0; }
void cycleCounterOverride(uint32_t (*)()) {}
}  // namespace copper
