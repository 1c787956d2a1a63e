#include "synth/voice/lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include "synth/fp.h"
#include "synth/voice/cycle_counter.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

constexpr float almostOne = 1.0f - 1.0f / 8388608.0f;  // 1 - 2^-23

uint32_t fixedSeed() { return 0x13579BDFu; }

class LfoTest : public ::testing::Test {
 protected:
  void SetUp() override { cycleCounterOverride(fixedSeed); }
  void TearDown() override { cycleCounterOverride(nullptr); }

  // Parameters: shape, key sync, one-shot, rate, start phase, polarity, amount.
  static Lfo make(float shape, float keySync, float oneShot, float rate, float start,
                  float polarity, float amount) {
    Lfo lfo{};
    lfoInit(&lfo);
    const float p[7] = {shape, keySync, oneShot, rate, start, polarity, amount};
    lfoSet(&lfo, p);
    return lfo;
  }

  static std::vector<float> ticks(Lfo* lfo, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) {
      lfoTick(lfo);
      out.push_back(lfo->output);
    }
    return out;
  }

  FpModeGuard fp;
};

// Setting the same parameters again is skipped: a change in any one of them must still be taken.
TEST_F(LfoTest, SetTakesAChangeInEveryParameter) {
  const float p[7] = {3, 1, 0, 70, 32, 2, 40};
  const Lfo fresh = make(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
  for (int i = 0; i < 7; i++) {
    float q[7];
    std::copy(p, p + 7, q);
    q[i] = i == 5 ? 1.0f : p[i] + 1.0f;
    Lfo lfo = fresh;
    lfoSet(&lfo, q);
    const Lfo expected = make(q[0], q[1], q[2], q[3], q[4], q[5], q[6]);
    EXPECT_EQ(std::memcmp(&lfo, &expected, sizeof lfo), 0) << "parameter " << i;
    lfoSet(&lfo, p);
    EXPECT_EQ(std::memcmp(&lfo, &fresh, sizeof lfo), 0) << "parameter " << i;
  }
}

TEST_F(LfoTest, RateAndStartPhaseMapping) {
  struct Rate {
    float p;
    uint32_t increment;
  };
  for (Rate r : {Rate{0, 1u << 20}, Rate{64, 1u << 25}, Rate{128, 1u << 30}}) {
    EXPECT_EQ(make(0, 0, 0, r.p, 0, 0, 1).increment, r.increment) << r.p;
  }
  struct Start {
    float p;
    uint32_t phase;
  };
  for (Start s : {Start{0, 0}, Start{32, 0x40000000u}, Start{64, 0x80000000u}, Start{128, 0}}) {
    EXPECT_EQ(make(0, 1, 0, 64, s.p, 0, 1).startPhase, s.phase) << s.p;
  }
}

TEST_F(LfoTest, ShapeSequences) {
  struct Case {
    float shape, polarity, amount;
    std::vector<float> expected;  // rate 128: four frames per cycle
  };
  const Case cases[] = {
      {0, 0, 128, {0, 32, 64, 96, 0}},
      {5, 0, 128, {0, 32, 64, 96, 0}},  // 5 to 7 are the saw
      {6, 0, 128, {0, 32, 64, 96, 0}},
      {7, 0, 128, {0, 32, 64, 96, 0}},
      {9, 0, 1, {0, 0.5f, almostOne, 0.5f - 1.0f / 8388608.0f, 0}},  // only shape AND 7 counts
      {1, 0, 1, {0, 0.5f, almostOne, 0.5f - 1.0f / 8388608.0f, 0}},
      {2, 0, 1, {0, 0, almostOne, almostOne, 0}},
      {0, 2, 100, {-50, -25, 0, 25, -50}},
      {0, 1, 100, {0, -25, -50, -75, 0}},
      {0, 257, 100, {0, -25, -50, -75, 0}},  // only the low byte of the polarity counts
      {2, 2, 100, {-50, -50, almostOne * 100 - 50, almostOne * 100 - 50, -50}},
  };
  for (const Case& c : cases) {
    Lfo lfo = make(c.shape, 0, 0, 128, 0, c.polarity, c.amount);
    EXPECT_EQ(ticks(&lfo, 5), c.expected) << c.shape << " " << c.polarity;
  }
  Lfo sine = make(3, 0, 0, 128, 0, 0, 1);
  std::vector<float> s = ticks(&sine, 4);
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_NEAR(s[1], 0.5f + 0.5f * 0.9999935f, 1e-7f);
  EXPECT_NEAR(s[2], 0.5f, 1e-6f);
  EXPECT_NEAR(s[3], 0.5f - 0.5f * 0.9999935f, 1e-7f);
}

TEST_F(LfoTest, KeySyncAndOneShot) {
  // A key-synced saw starting at half a cycle: the first tick shows the start phase.
  Lfo lfo = make(0, 1, 0, 128, 64, 0, 128);
  ticks(&lfo, 3);
  lfoKeySync(&lfo);
  EXPECT_EQ(ticks(&lfo, 3), (std::vector<float>{64, 96, 0}));
  // Without key sync the phase runs on.
  Lfo free = make(0, 0, 0, 128, 64, 0, 128);
  ticks(&free, 3);
  lfoKeySync(&free);
  EXPECT_EQ(ticks(&free, 1), (std::vector<float>{96}));

  // One-shot: rises once and holds just below the amount until the next synced note.
  Lfo once = make(0, 1, 1, 128, 0, 0, 128);
  lfoKeySync(&once);
  EXPECT_EQ(ticks(&once, 7),
            (std::vector<float>{0, 32, 64, 96, almostOne * 128, almostOne * 128, almostOne * 128}));
  EXPECT_EQ(once.phase, 0xFFFFFFFFu);
  lfoKeySync(&once);
  EXPECT_EQ(ticks(&once, 2), (std::vector<float>{0, 32}));
  // A one-shot triangle ends at 0.
  Lfo tri = make(1, 1, 1, 128, 0, 0, 1);
  lfoKeySync(&tri);
  EXPECT_EQ(ticks(&tri, 6).back(), 0.0f);
}

TEST_F(LfoTest, SampleAndHoldDrawsAfterEachWrap) {
  Lfo lfo = make(4, 0, 0, 128, 0, 0, 1);
  EXPECT_EQ(lfo.randomState, fixedSeed());
  uint32_t s1 = lcgNext(fixedSeed()), s2 = lcgNext(s1);
  auto value = [](uint32_t s) { return phaseToFloat(s) - 1.0f; };
  // The seed shows until the phase first wraps, then one draw per cycle.
  EXPECT_EQ(ticks(&lfo, 9), (std::vector<float>{value(fixedSeed()), value(fixedSeed()),
                                                 value(fixedSeed()), value(fixedSeed()), value(s1),
                                                 value(s1), value(s1), value(s1), value(s2)}));
  // A key-synced note-on draws at its first tick.
  Lfo synced = make(4, 1, 0, 64, 32, 0, 1);
  lfoKeySync(&synced);
  EXPECT_EQ(ticks(&synced, 2), (std::vector<float>{value(s1), value(s1)}));
}

TEST(CycleCounter, OverrideAndRestore) {
  cycleCounterOverride(fixedSeed);
  EXPECT_EQ(cycleCounterRead(), 0x13579BDFu);
  cycleCounterOverride(nullptr);
  // The real counter moves between reads.
  uint32_t a = cycleCounterRead();
  uint32_t b = a;
  for (int i = 0; i < 1000 && b == a; ++i) b = cycleCounterRead();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace copper
