#include "synth/fx/bass_boost.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "fx_fixture.h"

namespace copper {
namespace {

using testing::FxInstance;
using testing::stereoSignal;

void render(BassBoost* b, std::vector<float>& v) {
  int pairs = static_cast<int>(v.size() / 2);
  for (int i = 0; i < pairs; i += 128) bassBoostRender(b, v.data() + 2 * i, std::min(128, pairs - i));
}

TEST(BassBoost, OffPassesUnchangedAndKeepsTheCoefficients) {
  FxInstance fx;
  BassBoost* b = &fx->channelFx[0].bassBoost;
  std::vector<float> in = stereoSignal(256, [](int i, int side) { return std::sin(0.1f * i + side); });
  std::vector<float> out = in;
  bassBoostSet(b, 0);
  render(b, out);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);

  bassBoostSet(b, 64);
  BassBoost at64 = *b;
  bassBoostSet(b, 0.4f);  // rounds to 0: off, the coefficients stay those of 64
  EXPECT_EQ(b->enabled, 0);
  EXPECT_EQ(b->b0, at64.b0);
  EXPECT_EQ(b->a1, at64.a1);
  EXPECT_EQ(b->a2, at64.a2);
  out = in;
  render(b, out);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
}

TEST(BassBoost, ShelfGains) {
  struct Case { float p; double ideal, settled; };
  // The gain below the shelf is A^2 = 2^(p/64), from the parameter itself, not its rounding.
  // In single precision the pole pair sits so near 1 that the settled level is off by a few
  // 1e-4; the settled values come from a float-by-float evaluation of the same formulas.
  const Case cases[] = {{128, 4, 4.000387668609619},
                        {64, 2, 2.0002779960632324},
                        {0.6f, std::pow(2.0, 1.2 / 128), 1.005920171737671},
                        {32, std::sqrt(2.0), 1.4141042232513428}};
  for (const Case& k : cases) {
    FxInstance fx;
    BassBoost* b = &fx->channelFx[0].bassBoost;
    bassBoostSet(b, k.p);
    std::vector<float> dc = stereoSignal(44100, [](int, int) { return 1.0f; });
    render(b, dc);
    for (int side = 0; side < 2; side++) {
      EXPECT_NEAR(dc[2 * 44099 + side], k.settled, 1e-6 * k.settled) << "p " << k.p;
      EXPECT_NEAR(dc[2 * 44099 + side], k.ideal, 1e-3 * k.ideal) << "p " << k.p;
    }
  }
  // Far above 150 Hz the shelf leaves the level alone: a tone at a quarter of the rate.
  FxInstance fx;
  BassBoost* b = &fx->channelFx[0].bassBoost;
  bassBoostSet(b, 128);
  const float quarter[4] = {0, 1, 0, -1};
  std::vector<float> tone = stereoSignal(8192, [&](int i, int side) { return quarter[(i + side) & 3]; });
  render(b, tone);
  float peakL = 0, peakR = 0;
  for (int i = 4096; i < 8192; i++) {
    peakL = std::max(peakL, std::fabs(tone[2 * i]));
    peakR = std::max(peakR, std::fabs(tone[2 * i + 1]));
  }
  EXPECT_NEAR(peakL, 1.0, 0.01);
  EXPECT_NEAR(peakR, 1.0, 0.01);
}

TEST(BassBoost, SidesKeepTheirOwnStates) {
  FxInstance fx;
  BassBoost* b = &fx->channelFx[0].bassBoost;
  bassBoostSet(b, 100);
  std::vector<float> v = stereoSignal(512, [](int i, int side) { return side ? 0.0f : (i < 8 ? 1.0f : 0.0f); });
  render(b, v);
  // The right side sees only the offset that every input carries.
  for (int i = 0; i < 512; i++) ASSERT_LT(std::fabs(v[2 * i + 1]), 1e-4f) << i;
  EXPECT_GT(std::fabs(v[2 * 20]), 1e-3f);
}

}  // namespace
}  // namespace copper
