#include "synth/fx/mod_delay.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include "fx_fixture.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

using testing::FxInstance;
using testing::stereoSignal;

// mix, feedback, left time, right time, rate, depth, stereo phase
using Params = std::array<float, 7>;

// Runs the channel form over the signal in frames of 128 pairs through channelWork.
void process(ModDelay* d, std::vector<float>& v) {
  float* work = synthCurrent->channelWork;
  int pairs = static_cast<int>(v.size() / 2);
  for (int i = 0; i < pairs; i += 128) {
    int n = std::min(128, pairs - i);
    std::memcpy(work, v.data() + 2 * i, sizeof(float) * 2 * n);
    modDelayProcess(d, n);
    std::memcpy(v.data() + 2 * i, work, sizeof(float) * 2 * n);
  }
}

TEST(ModDelay, ParameterMapping) {
  FxInstance fx;
  ModDelay* ch = &fx->channelFx[0].modDelay;
  ModDelay* master = &fx->masterFx.modDelay;
  struct Case {
    Params p;
    float wet, dry, feedback;
    int delayLeft, delayRight;  // channel lines
    uint32_t increment;
    int depth;
    uint32_t offset;
  };
  const Case cases[] = {
      {{64, 64, 10, 10, 0, 0, 64}, 0, 1, 0, 80, 80, 1928, 0, 0},
      {{128, 0, 0, 128, 64, 128, 0}, 1, 0, -1, 0, 1024, 61685, 1023, 0x80000000u},
      {{0, 127, 1, 2, 128, 64, 96}, -1, 0, 63 / 64.0f, 8, 16, 1973916, 512, 0x40000000u},
      {{96, 96, 3, 5, 1, 1, 61}, 0.5f, 0.5f, 0.5f, 24, 40, 2035, 8, 0xFA000000u},
      // Unrouted bytes beyond 128: the phase offset wraps whole cycles, modulo 2^32.
      {{64, 64, 255, 200, 0, 255, 192}, 0, 1, 0, 2040, 1600, 1928, 2038, 0},
      {{64, 64, 0, 0, 0, 0, 200}, 0, 1, 0, 0, 0, 1928, 0, 0x10000000u},
      {{64, 64, 0, 0, 0, 0, 255}, 0, 1, 0, 0, 0, 1928, 0, 0x7E000000u},
  };
  for (const Case& k : cases) {
    modDelaySet(ch, k.p.data());
    EXPECT_EQ(ch->wet, k.wet);
    EXPECT_EQ(ch->dry, k.dry);
    EXPECT_EQ(ch->feedback, k.feedback);
    EXPECT_EQ(ch->delayLeft, k.delayLeft);
    EXPECT_EQ(ch->delayRight, k.delayRight);
    EXPECT_EQ(ch->lfoIncrement, k.increment);
    EXPECT_EQ(ch->depth, k.depth);
    EXPECT_EQ(ch->phaseOffset, k.offset) << "stereo phase " << k.p[6];
    // The master lines are 16 times longer: 248 samples per time step.
    modDelaySet(master, k.p.data());
    EXPECT_EQ(master->delayLeft, static_cast<int>(k.p[2] * 248));
    EXPECT_EQ(master->delayRight, static_cast<int>(k.p[3] * 248));
  }
}

TEST(ModDelay, TapsAndFeedback) {
  struct Case {
    const char* name;
    Params p;
    int tapLeft, tapRight;  // samples
    float first, ratio;     // first echo, then each echo times the ratio
  };
  // Wet only, depth 0: an impulse shows where each side reads the line.
  const Case cases[] = {
      {"one echo per tap", {128, 64, 10, 10, 0, 0, 64}, 79, 80, 1, 0},
      {"left time 0 wraps the line", {128, 64, 0, 1, 0, 0, 64}, 2047, 8, 1, 0},
      {"feedback -1 never dies", {128, 0, 10, 20, 0, 0, 64}, 79, 160, 1, -1},
      {"feedback 1/2", {128, 96, 5, 5, 0, 0, 64}, 39, 40, 1, 0.5f},
      {"inverted wet", {0, 64, 4, 4, 0, 0, 64}, 31, 32, -1, 0},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    ModDelay* d = &fx->channelFx[0].modDelay;
    modDelaySet(d, k.p.data());
    std::vector<float> v = stereoSignal(2200, [](int i, int) { return i == 0 ? 1.0f : 0.0f; });
    process(d, v);
    for (int side = 0; side < 2; side++) {
      const int tap = side ? k.tapRight : k.tapLeft;
      for (int i = 0; i < 2200; i++) {
        float want = 0;
        if (i > 0 && i % tap == 0) want = k.first * std::pow(k.ratio, i / tap - 1);
        // Every input carries the anti-denormal offset, which the line keeps.
        if (std::fabs(v[2 * i + side] - want) > 1e-4f) {
          ADD_FAILURE() << k.name << ": side " << side << " sample " << i << " is "
                        << v[2 * i + side] << ", want " << want;
          break;
        }
      }
    }
  }
}

TEST(ModDelay, SilenceCarriesTheOffset) {
  // The offset goes into every input and is never taken out: silence gives dry ε / 2 until
  // the taps reach the line's first entries, then ε / 2 + ε / 2 of wet from the line.
  const float eps = antiDenormal;
  FxInstance fx;
  ModDelay* d = &fx->channelFx[0].modDelay;
  Params half = {96, 64, 1, 1, 0, 0, 64};  // taps 7 and 8 samples
  modDelaySet(d, half.data());
  std::vector<float> v(2 * 20, 0.0f);
  process(d, v);
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(v[2 * i], i < 7 ? eps / 2 : eps) << i;
    EXPECT_EQ(v[2 * i + 1], i < 8 ? eps / 2 : eps) << i;
  }
  // The master form adds the wet part alone.
  ModDelay* echo = &fx->masterFx.modDelay;
  Params full = {128, 64, 1, 1, 0, 0, 64};  // taps 247 and 248
  modDelaySet(echo, full.data());
  for (int f = 0; f < 2; f++) {
    std::fill(fx->delaySend, fx->delaySend + 128, 0.0f);
    std::fill(fx->mainMix, fx->mainMix + 256, 0.0f);
    modDelayAddWet(echo, 128);
  }
  for (int i = 0; i < 128; i++) {
    const int at = 128 + i;
    EXPECT_EQ(fx->mainMix[2 * i], at < 247 ? 0.0f : eps) << at;
    EXPECT_EQ(fx->mainMix[2 * i + 1], at < 248 ? 0.0f : eps) << at;
  }
}

TEST(ModDelay, MixAtTheMiddleSkipsTheBlock) {
  FxInstance fx;
  ModDelay* d = &fx->channelFx[0].modDelay;
  Params echo = {128, 64, 10, 10, 64, 64, 64};
  modDelaySet(d, echo.data());
  std::vector<float> v = stereoSignal(100, [](int i, int) { return i == 5 ? 1.0f : 0.0f; });
  process(d, v);
  const int pos = d->writePos;
  const uint32_t phase = d->lfoPhase;
  std::vector<float> lineBefore(d->lineLeft, d->lineLeft + 2048);

  Params bypass = echo;
  bypass[0] = 64;
  modDelaySet(d, bypass.data());
  std::vector<float> in = stereoSignal(300, [](int i, int side) { return 0.001f * i - side; });
  std::vector<float> out = in;
  process(d, out);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);
  EXPECT_EQ(d->writePos, pos);
  EXPECT_EQ(d->lfoPhase, phase);
  EXPECT_TRUE(std::equal(lineBefore.begin(), lineBefore.end(), d->lineLeft));
}

// With a ramp 1/1024 per sample in the line, the wet output tells the exact delay.
std::vector<std::array<double, 2>> sweptDelays(float stereoPhase) {
  FxInstance fx;
  ModDelay* d = &fx->channelFx[0].modDelay;
  Params p = {128, 64, 10, 10, 128, 64, stereoPhase};  // 20 Hz sweep over 512 samples
  modDelaySet(d, p.data());
  const int pairs = 4096;
  std::vector<float> v = stereoSignal(pairs, [](int i, int) { return i / 1024.0f; });
  process(d, v);
  std::vector<std::array<double, 2>> delays;
  for (int i = 700; i < pairs; i++) delays.push_back({i - 1024.0 * v[2 * i], i - 1024.0 * v[2 * i + 1]});
  return delays;
}

TEST(ModDelay, StereoPhaseOfTheSweep) {
  // In phase: the left side runs exactly one sample ahead of the right all along the sweep.
  double lowest = 1e9, highest = -1e9;
  for (auto [left, right] : sweptDelays(64)) {
    ASSERT_NEAR(right - left, 1.0, 0.02);
    lowest = std::min(lowest, left);
    highest = std::max(highest, left);
  }
  EXPECT_NEAR(lowest, 79, 1);
  EXPECT_NEAR(highest, 79 + 512, 1);
  // Half a cycle apart: the sides sweep in opposite directions, their sum stays put.
  for (auto [left, right] : sweptDelays(0)) ASSERT_NEAR(left + right, 79 + 80 + 512, 0.05);
}

TEST(ModDelay, MasterFormAddsEchoesOfTheSendBus) {
  FxInstance fx;
  ModDelay* d = &fx->masterFx.modDelay;
  Params p = {128, 64, 1, 2, 0, 0, 64};  // 248 and 496 samples
  modDelaySet(d, p.data());
  std::vector<float> out(2 * 640);
  for (int f = 0; f < 5; f++) {
    for (int i = 0; i < 128; i++) {
      fx->delaySend[i] = f == 0 && i == 0 ? 1.0f : 0.0f;
      fx->mainMix[2 * i] = fx->mainMix[2 * i + 1] = 0.25f;
    }
    modDelayAddWet(d, 128);
    std::copy(fx->mainMix, fx->mainMix + 256, out.begin() + 256 * f);
  }
  for (int i = 0; i < 640; i++) {
    EXPECT_NEAR(out[2 * i], i == 247 ? 1.25f : 0.25f, 1e-4) << i;
    EXPECT_NEAR(out[2 * i + 1], i == 496 ? 1.25f : 0.25f, 1e-4) << i;
  }

  // Mix 64: nothing is added and the lines and the phase stand still.
  p[0] = 64;
  modDelaySet(d, p.data());
  const int pos = d->writePos;
  const uint32_t phase = d->lfoPhase;
  for (int i = 0; i < 128; i++) {
    fx->delaySend[i] = 1.0f;
    fx->mainMix[2 * i] = fx->mainMix[2 * i + 1] = 0.25f;
  }
  modDelayAddWet(d, 128);
  EXPECT_TRUE(std::all_of(fx->mainMix, fx->mainMix + 256, [](float x) { return x == 0.25f; }));
  EXPECT_EQ(d->writePos, pos);
  EXPECT_EQ(d->lfoPhase, phase);
}

}  // namespace
}  // namespace copper
