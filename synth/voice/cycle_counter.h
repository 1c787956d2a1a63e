// Time-stamp counter read, used to seed the random LFO shape.
#pragma once
#include <cstdint>

namespace copper {

// The low 32 bits of the time-stamp counter, or of the override while one is set.
uint32_t cycleCounterRead();
// Replaces the counter (tests and tools, for reproducible renders); null restores it.
void cycleCounterOverride(uint32_t (*source)());

}  // namespace copper
