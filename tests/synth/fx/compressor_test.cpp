#include "synth/fx/compressor.h"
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

// mode, stereo, auto gain, look-ahead, threshold, ratio, attack, release, output gain.
using Params = std::array<float, 9>;
// Threshold 64 is T = 1/4 and output gain 64 with auto gain off gives T: the signal comes
// out at its own level; ratio 128 holds it at the threshold; attack and release 0 are instant.
Params params(float mode, float stereo, float lookahead = 0, float ratio = 128) {
  return {mode, stereo, 0, lookahead, 64, ratio, 0, 0, 64};
}

// Renders the whole signal in frames of 128 pairs, in place.
void render(Compressor* c, std::vector<float>& v) {
  int pairs = static_cast<int>(v.size() / 2);
  for (int i = 0; i < pairs; i += 128) compressorRender(c, v.data() + 2 * i, std::min(128, pairs - i));
}

TEST(Compressor, CodeFromModeAndStereo) {
  struct Case { float mode, stereo; int code; };
  const Case cases[] = {
      {0, 0, 5}, {1, 0, 0}, {2, 0, 1}, {1, 1, 2}, {2, 1, 3}, {3, 0, 0}, {4, 0, 1},
      {5, 0, 4}, {6, 0, 5}, {7, 0, 4}, {8, 0, 5}, {9, 0, 0}, {0, 2, 9}, {1.4f, 0.6f, 2},
      // Mode 1 with the stereo parameter moved by a route: period 4.
      {1, 2, 4}, {1, 3, 6}, {1, 4, 8}, {1, 5, 10},
  };
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  for (const Case& k : cases) {
    Params p = params(k.mode, k.stereo);
    compressorSet(c, p.data());
    EXPECT_EQ(c->modeCode, k.code) << "mode " << k.mode << " stereo " << k.stereo;
  }
}

TEST(Compressor, ResetsOnlyWhenTheCodeChanges) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  // The first code 0 equals the remembered code of a cleared record: no reset.
  Params linkedPeak = params(1, 0);
  compressorSet(c, linkedPeak.data());
  EXPECT_EQ(c->gainLeft, 0.0f);
  EXPECT_EQ(c->gainRight, 0.0f);

  c->peakLeft = c->peakRight = 0.5f;
  c->sumLeft = c->sumRight = 3.0f;
  c->window[100] = 2.0f;
  c->line[7] = 0.25f;
  c->lineIndex = 3;
  c->windowIndex = 9;
  compressorSet(c, linkedPeak.data());
  EXPECT_EQ(c->peakLeft, 0.5f);
  EXPECT_EQ(c->window[100], 2.0f);
  EXPECT_EQ(c->gainLeft, 0.0f);

  Params independent = params(1, 1);
  compressorSet(c, independent.data());
  EXPECT_EQ(c->lastCode, 2);
  EXPECT_EQ(c->peakLeft, 0.0f);
  EXPECT_EQ(c->peakRight, 0.0f);
  EXPECT_EQ(c->sumLeft, 0.0f);
  EXPECT_EQ(c->sumRight, 0.0f);
  EXPECT_EQ(c->window[100], 0.0f);
  EXPECT_EQ(c->gainLeft, 1.0f);
  EXPECT_EQ(c->gainRight, 1.0f);
  // The look-ahead line and both positions are left alone.
  EXPECT_EQ(c->line[7], 0.25f);
  EXPECT_EQ(c->lineIndex, 3);
  EXPECT_EQ(c->windowIndex, 9);
}

TEST(Compressor, OffPassesTheBlockUnchangedAndUndelayed) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  for (float mode : {0.0f, 5.0f, 8.0f}) {
    Params p = params(mode, 0, 10);
    compressorSet(c, p.data());
    uint32_t s = 1;
    std::vector<float> in = stereoSignal(300, [&](int, int) {
      s = lcgNext(s);
      return static_cast<float>(static_cast<int32_t>(s)) * 4.6566e-10f;
    });
    std::vector<float> out = in;
    render(c, out);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0) << "mode " << mode;
    EXPECT_EQ(c->lineIndex, 0);
  }
}

TEST(Compressor, LookAheadDelaysByTheLinePlusOne) {
  struct Case { float lookahead; int delay; };
  // Bytes above 129 would run past the line's 5700 entries and are held at its end.
  const Case cases[] = {{0, 1}, {1, 45}, {2, 89}, {129, 5690}, {130, 5700}, {255, 5700}};
  for (const Case& k : cases) {
    FxInstance fx;
    Compressor* c = &fx->channelFx[0].compressor;
    // Independent peak (a changed code, so the gains start at 1); ratio 0 never reduces.
    Params p = params(1, 1, k.lookahead, 0);
    compressorSet(c, p.data());
    std::vector<float> v = stereoSignal(5800, [](int i, int side) {
      return i == 0 ? (side ? -0.25f : 0.5f) : 0.0f;
    });
    render(c, v);
    for (int i = 0; i < 5800; i++) {
      float wantL = i == k.delay ? 0.5f : 0.0f, wantR = i == k.delay ? -0.25f : 0.0f;
      if (v[2 * i] != wantL || v[2 * i + 1] != wantR) {
        ADD_FAILURE() << "look-ahead " << k.lookahead << ": sample " << i << " is " << v[2 * i]
                      << ", " << v[2 * i + 1];
        break;
      }
    }
  }
}

TEST(Compressor, SteadyGainsOfEachDetector) {
  struct Case {
    const char* name;
    float mode, stereo, ratio, left, right;
    double gainLeft, gainRight;
    double tolerance;  // the RMS sums gather rounding over the window
  };
  const Case cases[] = {
      // Linked: the level of (left + right) / 2 scales both sides alike.
      {"peak linked", 1, 0, 128, 0.9f, 0.1f, 0.5, 0.5, 0},
      {"peak linked at the threshold", 1, 0, 128, 0.25f, 0.25f, 1, 1, 0},
      {"peak independent", 1, 1, 128, 1.0f, -0.75f, 0.25, 1 / 3.0, 0},
      {"peak independent below", 1, 1, 128, 0.5f, 0.1f, 0.5, 1, 0},
      {"peak ratio 1/2", 1, 1, 64, 0.5f, 0.5f, 2 / 3.0, 2 / 3.0, 0},
      {"RMS linked", 2, 0, 128, 0.9f, 0.1f, 0.5, 0.5, 1e-4},
      {"RMS independent", 2, 1, 128, 1.0f, -0.125f, 0.25, 1, 1e-4},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    Compressor* c = &fx->channelFx[0].compressor;
    Params p = params(k.mode, k.stereo, 0, k.ratio);
    compressorSet(c, p.data());
    const int pairs = 8192 + 256;
    std::vector<float> v = stereoSignal(pairs, [&](int, int side) { return side ? k.right : k.left; });
    for (int i = 0; i < pairs; i += 128) {
      compressorRender(c, v.data() + 2 * i, 128);
      if (k.stereo == 0) {
        ASSERT_EQ(c->gainLeft, c->gainRight) << k.name << " at " << i;
      }
    }
    EXPECT_NEAR(c->gainLeft, k.gainLeft, k.tolerance + 1e-6) << k.name;
    EXPECT_NEAR(c->gainRight, k.gainRight, k.tolerance + 1e-6) << k.name;
    // The last sample left the one-entry line one sample late, scaled by the gain.
    EXPECT_NEAR(v[2 * pairs - 2], k.left * k.gainLeft, k.tolerance + 1e-6) << k.name;
    EXPECT_NEAR(v[2 * pairs - 1], k.right * k.gainRight, k.tolerance + 1e-6) << k.name;
  }
}

TEST(Compressor, AttackAndReleaseSmoothTheGain) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  // Attack 64: factor 2^-6 per sample toward a lower target; release 128: 2^-16 back up.
  Params p = {1, 1, 0, 0, 64, 128, 64, 128, 64};
  compressorSet(c, p.data());
  std::vector<float> loud = stereoSignal(1, [](int, int) { return 0.5f; });
  compressorRender(c, loud.data(), 1);
  EXPECT_FLOAT_EQ(c->gainLeft, 1.0f + (0.5f - 1.0f) / 64.0f);
  std::vector<float> quiet = stereoSignal(1, [](int, int) { return 0.0f; });
  float g = c->gainLeft;
  compressorRender(c, quiet.data(), 1);
  // The peak still holds the level: the gain keeps falling.
  EXPECT_LT(c->gainLeft, g);

  // Ratio 0 (same code, no reset) makes the target 1: the gain rises at the release rate.
  Params rising = p;
  rising[5] = 0;
  compressorSet(c, rising.data());
  const float fromLeft = c->gainLeft, fromRight = c->gainRight;
  ASSERT_LT(fromLeft, 1.0f);
  ASSERT_LT(fromRight, 1.0f);
  compressorRender(c, quiet.data(), 1);
  EXPECT_EQ(c->gainLeft, fromLeft + (1.0f - fromLeft) * 0x1p-16f);
  EXPECT_EQ(c->gainRight, fromRight + (1.0f - fromRight) * 0x1p-16f);
}

TEST(Compressor, NewestLevelScalesTheDelayedSample) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  // Independent peak, ratio 1, attack and release instant, one-entry line.
  Params p = params(1, 1);
  compressorSet(c, p.data());
  std::vector<float> v = stereoSignal(12, [](int i, int) { return i < 10 ? 0.125f : 0.5f; });
  render(c, v);
  // Sample 10 still carries the quiet input of sample 9, already scaled by the gain that
  // the loud sample 10 asks for (level 2: gain 1/2).
  EXPECT_EQ(v[2 * 9], 0.125f);
  EXPECT_EQ(v[2 * 10], 0.0625f);
  EXPECT_EQ(v[2 * 10 + 1], 0.0625f);
  EXPECT_EQ(v[2 * 11], 0.25f);
}

TEST(Compressor, SilenceLevels) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  // The decayed peak gains the offset every sample: it settles at 2^-18 / (1 - 0.9998),
  // linked (one peak, in peakLeft) or per side.
  for (float stereo : {0.0f, 1.0f}) {
    Params peak = params(1, stereo);
    compressorSet(c, peak.data());
    std::vector<float> silence(2 * 100000, 0.0f);
    render(c, silence);
    EXPECT_NEAR(c->peakLeft, 0.0190735, 2e-5) << "stereo " << stereo;
    EXPECT_NEAR(c->peakRight, stereo ? 0.0190735 : 0.0, 2e-5) << "stereo " << stereo;
  }

  // The independent RMS sums gain the offset every sample and never lose it.
  Params rms = params(2, 1);
  compressorSet(c, rms.data());
  std::vector<float> block(2 * 1280, 0.0f);
  render(c, block);
  EXPECT_NEAR(c->sumLeft, 1280 * antiDenormal, 1e-7);
  EXPECT_NEAR(c->sumRight, 1280 * antiDenormal, 1e-7);

  // The linked RMS detector squares the offset itself: once the window is full of it the
  // level is the offset's own RMS, 2^-18, times 1/T = 4 (read from the detector scratch).
  Params linked = params(2, 0);
  compressorSet(c, linked.data());
  std::vector<float> quiet(2 * (8192 + 128), 0.0f);
  render(c, quiet);
  EXPECT_EQ(c->sumLeft, 8192 * antiDenormal * antiDenormal);
  const float* level = fx->voiceWork;
  EXPECT_NEAR(level[254], 0x1p-16, 0x1p-16 * 1e-6);
  EXPECT_EQ(level[255], level[254]);
}

TEST(Compressor, RmsSumDriftingBelowZeroReadsAsSilence) {
  for (float stereo : {0.0f, 1.0f}) {
    FxInstance fx;
    Compressor* c = &fx->channelFx[0].compressor;
    Params p = params(2, stereo);
    compressorSet(c, p.data());
    uint32_t s = 4;
    auto noise = [&](int, int) {
      s = lcgNext(s);
      return static_cast<float>(static_cast<int32_t>(s)) * 4.6566e-10f;  // full scale
    };
    std::vector<float> loud = stereoSignal(3 * 8192, noise);
    render(c, loud);
    // After the window has emptied of loud squares the sum holds only rounding residue.
    float lowest = 1.0f;
    bool finite = true;
    for (int block = 0; block < 64; block++) {
      std::vector<float> quiet(2 * 512, 0.0f);
      render(c, quiet);
      lowest = std::min({lowest, c->sumLeft, c->sumRight});
      for (float x : quiet) finite = finite && std::isfinite(x);
    }
    ASSERT_LT(lowest, 0.0f) << "this input no longer drives the sum below zero; choose another";
    EXPECT_TRUE(finite);
    EXPECT_TRUE(std::isfinite(c->gainLeft) && std::isfinite(c->gainRight));
    // The unit still works afterwards: a steady tone above the threshold is held down.
    std::vector<float> tone = stereoSignal(8192 + 512, [](int, int) { return 0.5f; });
    render(c, tone);
    EXPECT_NEAR(c->gainLeft, 0.5, 1e-3) << "stereo " << stereo;
    EXPECT_NEAR(c->gainRight, 0.5, 1e-3) << "stereo " << stereo;
  }
}

TEST(Compressor, SwitchedOffKeepsTheLineForWhenItReturns) {
  FxInstance fx;
  Compressor* c = &fx->channelFx[0].compressor;
  Params on = params(1, 1, 1, 0);  // 44 samples of look-ahead: delay 45
  compressorSet(c, on.data());
  std::vector<float> v = stereoSignal(10, [](int i, int) { return i == 0 ? 1.0f : 0.0f; });
  render(c, v);
  Params off = params(0, 1, 1, 0);
  compressorSet(c, off.data());
  std::vector<float> passing = stereoSignal(50, [](int, int) { return 0.125f; });
  render(c, passing);
  EXPECT_EQ(passing[98], 0.125f);
  compressorSet(c, on.data());  // code change: gains reset to 1, line untouched
  std::vector<float> after(2 * 64, 0.0f);
  render(c, after);
  for (int i = 0; i < 64; i++) EXPECT_EQ(after[2 * i], i == 35 ? 1.0f : 0.0f) << i;
}

}  // namespace
}  // namespace copper
