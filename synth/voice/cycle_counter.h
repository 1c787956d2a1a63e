// The processor's free-running cycle counter, the seed of the random LFO shape.
#pragma once
#include <cstdint>

namespace copper {

uint32_t cycleCounterRead();
// Replaces the counter (tests and tools, for reproducible renders); null restores it.
void cycleCounterOverride(uint32_t (*source)());

}  // namespace copper
