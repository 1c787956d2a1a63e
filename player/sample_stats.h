// What a render's summary reports about the synthesizer's float samples before any conversion.
#pragma once
#include <cstddef>
#include <cstdint>

namespace copper {

struct SampleStats {
  float peak = 0.0f;       // largest magnitude; infinite once any sample is NaN or infinite
  uint64_t nonFinite = 0;  // samples that are NaN or infinite
};

void sampleStatsAdd(SampleStats* s, const float* samples, size_t count);

}  // namespace copper
