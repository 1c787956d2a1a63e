// Cycle counter: any varying 32-bit value serves as a seed; an override makes it fixed.
#include "synth/voice/cycle_counter.h"

#include <atomic>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace copper {

namespace {
std::atomic<uint32_t (*)()> overrideSource{nullptr};
}

uint32_t cycleCounterRead() {
  if (auto source = overrideSource.load(std::memory_order_relaxed)) return source();
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void cycleCounterOverride(uint32_t (*source)()) {
  overrideSource.store(source, std::memory_order_relaxed);
}

}  // namespace copper
