// Summary counts over float samples.
#include "player/sample_stats.h"
#include <cmath>
#include <limits>

namespace copper {

void sampleStatsAdd(SampleStats* s, const float* samples, size_t count) {
  float peak = s->peak;
  uint64_t bad = 0;
  for (size_t i = 0; i < count; i++) {
    const float m = std::fabs(samples[i]);
    if (!std::isfinite(m)) bad++;
    else if (m > peak) peak = m;
  }
  // A NaN compares false with everything: counted here, it cannot slip past the peak.
  if (bad) peak = std::numeric_limits<float>::infinity();
  s->peak = peak;
  s->nonFinite += bad;
}

}  // namespace copper
