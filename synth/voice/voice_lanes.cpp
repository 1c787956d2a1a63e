// Choosing the lane width once, from what the processor reports.
#include "synth/voice/voice_lanes.h"
#include <atomic>

namespace copper {

namespace {

int bestWidth() {
#if !COPPER_VOICE_LANES
  return 1;
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2") ? 8 : 4;
#else
  return 4;
#endif
}

const int best = bestWidth();
std::atomic<int> chosen{0};

}  // namespace

int laneWidthBest() { return best; }

int laneWidth() {
  const int w = chosen.load(std::memory_order_relaxed);
  return w != 0 ? w : best;
}

bool laneWidthForce(int width) {
  if (width != 0 && width != 1 && width != 4 && width != 8) return false;
  if (width > best) return false;
  chosen.store(width, std::memory_order_relaxed);
  return true;
}

}  // namespace copper
