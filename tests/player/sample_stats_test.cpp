/*
 * Feeds runs of float blocks to sampleStatsAdd, with a fresh SampleStats for each case, and checks
 * the peak and the count of non-finite samples after the last block.
 */
#include "player/sample_stats.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace copper {
namespace {

TEST(SampleStats, PeakAndNonFiniteCountOverBlocks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<std::vector<float>> blocks;
    float peak;
    uint64_t nonFinite;
  };
  const Case cases[] = {
      {{{}}, 0.0f, 0},
      {{{0.0f, -0.0f}}, 0.0f, 0},
      {{{0.25f, -0.5f}, {0.125f}}, 0.5f, 0},
      // A NaN is never smaller than the peak: a file of NaN is not silence.
      {{{nan, nan, nan}}, inf, 3},
      {{{0.5f, nan}, {-inf, 0.75f}}, inf, 2},
      {{{2.0f}, {inf}, {1.0f}}, inf, 1},
      {{{3e38f, -3e38f}}, 3e38f, 0},
  };
  for (const Case& c : cases) {
    SampleStats s;
    // Results carry over between blocks: {0.5, nan} then {-inf, 0.75} must end with an infinite
    // peak and a count of 2.
    for (const auto& b : c.blocks) sampleStatsAdd(&s, b.data(), b.size());
    EXPECT_EQ(s.peak, c.peak);
    EXPECT_EQ(s.nonFinite, c.nonFinite);
  }
}

}  // namespace
}  // namespace copper
