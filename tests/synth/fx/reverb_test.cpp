#include "synth/fx/reverb.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <xmmintrin.h>
#include "fx_fixture.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

using testing::FxInstance;

// decay, damping, output low-cut, input gain
using Params = std::array<float, 4>;
const double baseFactors[6] = {0.9663845896720886, 0.9581863880157471, 0.9537839293479919,
                               0.9509331583976746, 0.9942600727081299, 0.9980447292327881};
const Params songParams = {38, 113, 56, 66};

TEST(Reverb, ParameterMapping) {
  struct Case { Params p; float timeScale; double e, damping, lowCut, inputGain; };
  const Case cases[] = {
      {{63, 128, 0, 128}, 1, 1, 1, 0, 1},
      {{0, 0, 128, 0}, 1, 1 / 4096.0, 0, 1, 0},
      {{255, 64, 64, 32}, 1, 16, 0.5, 1 / 16.0, 0.25},
      {songParams, 1, 0.3713, 113 / 128.0, std::pow(56 / 128.0, 4), 66 / 128.0},
      // At 88200 Hz the decay exponent, damping and low-cut halve; the input gain does not.
      {{63, 128, 128, 128}, 0.5f, 0.5, 0.5, 0.5, 1},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    synthConst.timeScale = k.timeScale;
    Reverb* r = &fx->masterFx.reverb;
    reverbSet(r, k.p.data());
    for (int i = 0; i < 6; i++)
      EXPECT_NEAR(r->gains[i], std::pow(baseFactors[i], k.e), 2e-5) << "decay " << k.p[0] << " gain " << i;
    EXPECT_FLOAT_EQ(r->damping, k.damping);
    EXPECT_FLOAT_EQ(r->outputLowCut, k.lowCut);
    EXPECT_FLOAT_EQ(r->inputGain, k.inputGain);
  }
}

TEST(Reverb, UndampedCombsRepeatAtTheirLineLengths) {
  FxInstance fx;
  Reverb* r = &fx->masterFx.reverb;
  Params p = {63, 128, 0, 128};  // e = 1: the gains are the base factors; no damping
  reverbSet(r, p.data());
  const int samples = 2 * 1926 + 2;
  std::vector<std::array<float, 8>> states(samples);
  for (int n = 0; n < samples; n++) {
    fx->reverbSend[0] = n == 0 ? 1.0f : 0.0f;
    reverbRender(r, 1);
    std::copy(r->combStates, r->combStates + 8, states[n].begin());
  }
  const int lengths[8] = {1309, 1635, 1811, 1926, 1327, 1631, 1833, 1901};
  const float signs[4] = {1, -1, 1, -1};
  for (int j = 0; j < 8; j++) {
    const double g = baseFactors[j % 4];
    for (int k = 0; k <= 2; k++) {
      const int at = k * lengths[j];
      EXPECT_NEAR(states[at][j], signs[j % 4] * std::pow(g, k), 1e-4) << "comb " << j << " echo " << k;
      // Between the echoes only the anti-denormal offset circulates.
      EXPECT_LT(std::fabs(states[at + 1][j]), 1e-4f) << "comb " << j << " after echo " << k;
      if (at > 0) {
        EXPECT_LT(std::fabs(states[at - 1][j]), 1e-4f) << "comb " << j << " before echo " << k;
      }
    }
  }
}

// The network in double precision from the unit's own coefficients: per side four damped
// combs (inputs +, -, +, -), their sum through two all-passes, then the output low-cut.
std::vector<double> networkInDouble(const Reverb& r, const std::vector<float>& send) {
  const int lengths[2][6] = {{1309, 1635, 1811, 1926, 220, 74}, {1327, 1631, 1833, 1901, 205, 77}};
  std::vector<double> out(2 * send.size());
  for (int side = 0; side < 2; side++) {
    std::vector<double> lines[6];
    for (int j = 0; j < 6; j++) lines[j].assign(lengths[side][j], 0.0);
    double comb[4] = {}, lowCut = 0;
    for (size_t i = 0; i < send.size(); i++) {
      const double x = send[i] * static_cast<double>(r.inputGain) + antiDenormal;
      const size_t at[6] = {i % lengths[side][0], i % lengths[side][1], i % lengths[side][2],
                            i % lengths[side][3], i % lengths[side][4], i % lengths[side][5]};
      double y = 0;
      for (int j = 0; j < 4; j++) {
        const double in = lines[j][at[j]] * r.gains[j] + (j % 2 ? -x : x);
        comb[j] += (in - comb[j]) * r.damping;
        lines[j][at[j]] = comb[j];
        y += comb[j];
      }
      for (int j = 4; j < 6; j++) {
        const double a = lines[j][at[j]], v = y + a * r.gains[j];
        lines[j][at[j]] = v;
        y = a - v * r.gains[j];
      }
      lowCut += (y - lowCut) * r.outputLowCut;
      out[2 * i + side] = y - lowCut;
    }
  }
  return out;
}

TEST(Reverb, OutputFollowsTheNetwork) {
  FxInstance fx;
  Reverb* r = &fx->masterFx.reverb;
  reverbSet(r, songParams.data());
  std::vector<float> send(6000, 0.0f);
  send[0] = 1.0f;
  send[700] = -0.5f;
  const std::vector<double> want = networkInDouble(*r, send);
  double largest = 0;
  for (int f = 0; f * 128 < 6000; f++) {
    const int n = std::min(128, 6000 - f * 128);
    std::copy(send.begin() + f * 128, send.begin() + f * 128 + n, fx->reverbSend);
    std::fill(fx->mainMix, fx->mainMix + 2 * n, 0.0f);
    reverbRender(r, n);
    for (int i = 0; i < 2 * n; i++) {
      const double w = want[2 * f * 128 + i];
      largest = std::max(largest, std::fabs(w));
      ASSERT_NEAR(fx->mainMix[i], w, 2e-6) << "sample " << f * 128 + i / 2 << " side " << i % 2;
    }
  }
  EXPECT_GT(largest, 0.05);  // the echoes did come out
}

// Largest change to a mainMix prefilled with 0.5, over 4096 samples after an impulse.
float largestChange(Reverb* r, SynthInstance* inst) {
  float largest = 0;
  for (int f = 0; f < 32; f++) {
    for (int i = 0; i < 128; i++) {
      inst->reverbSend[i] = f == 0 && i == 0 ? 1.0f : 0.0f;
      inst->mainMix[2 * i] = inst->mainMix[2 * i + 1] = 0.5f;
    }
    reverbRender(r, 128);
    for (int i = 0; i < 256; i++) largest = std::max(largest, std::fabs(inst->mainMix[i] - 0.5f));
  }
  return largest;
}

TEST(Reverb, DampingAndLowCutExtremes) {
  struct Case { const char* name; Params p; float atMost, atLeast; bool lowCutStill; };
  const Case cases[] = {
      // Damping 0: the comb states never move from 0, so nothing at all comes out.
      {"damping 0", {63, 0, 0, 128}, 0, 0, true},
      // Low-cut 128 follows the signal completely: the output is y - y.
      {"low-cut 128", {63, 128, 128, 128}, 1e-6f, 0, false},
      // Low-cut 0 never moves its state: the output is the all-pass output itself.
      {"low-cut 0", {63, 128, 0, 128}, 10, 0.1f, true},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    Reverb* r = &fx->masterFx.reverb;
    reverbSet(r, k.p.data());
    float change = largestChange(r, fx.inst.get());
    EXPECT_LE(change, k.atMost) << k.name;
    EXPECT_GE(change, k.atLeast) << k.name;
    if (k.lowCutStill) {
      EXPECT_EQ(r->lowCutStates[0], 0.0f) << k.name;
      EXPECT_EQ(r->lowCutStates[1], 0.0f) << k.name;
    }
  }
}

struct CsrRestore {
  unsigned saved = _mm_getcsr();
  ~CsrRestore() { _mm_setcsr(saved); }
};

bool linesAllZero(const Reverb* r) {
  return std::all_of(r->lines, r->lines + reverbLineTotal, [](float x) { return x == 0.0f; });
}

TEST(Reverb, UnderflowInTheBlockEmptiesTheReverb) {
  CsrRestore restore;
  FxInstance fx;
  Reverb* r = &fx->masterFx.reverb;
  Params p = {63, 128, 0, 128};
  reverbSet(r, p.data());
  r->lines[0] = 1.2e-38f;  // times the comb gain: below the smallest normal float
  r->lines[6975] = 0.5f;   // an echo due now in the first right comb: some output
  std::fill(fx->reverbSend, fx->reverbSend + 128, 0.0f);
  std::fill(fx->mainMix, fx->mainMix + 256, 0.0f);
  reverbRender(r, 50);
  // The block's output was added before the clear.
  EXPECT_TRUE(std::any_of(fx->mainMix, fx->mainMix + 100, [](float x) { return x != 0.0f; }));
  EXPECT_TRUE(std::all_of(r->positions, r->positions + 12, [](int x) { return x == 0; }));
  EXPECT_TRUE(std::all_of(r->combStates, r->combStates + 8, [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(linesAllZero(r));
  // The settings survive.
  EXPECT_EQ(r->damping, 1.0f);
  EXPECT_NEAR(r->gains[0], baseFactors[0], 2e-5);
}

TEST(Reverb, NoClearWithoutUnderflow) {
  CsrRestore restore;
  FxInstance fx;
  Reverb* r = &fx->masterFx.reverb;
  reverbSet(r, songParams.data());
  // A flag left over from earlier work must not count against this block.
  _mm_setcsr(_mm_getcsr() | 0x10);
  std::fill(fx->reverbSend, fx->reverbSend + 128, 0.0f);
  reverbRender(r, 100);
  EXPECT_EQ(r->positions[0], 100);
  // Three seconds of a tone, then ten of silence as the tail rings out: the offset on every
  // input keeps the states away from denormals, so the reverb is never emptied.
  long samples = 100;
  for (int f = 0; f < 13 * 44100 / 128; f++) {
    for (int i = 0; i < 128; i++) {
      fx->reverbSend[i] = f < 3 * 44100 / 128 ? 0.5f * std::sin(0.05f * (f * 128 + i)) : 0.0f;
    }
    reverbRender(r, 128);
    samples += 128;
  }
  for (int j = 0; j < 12; j++) EXPECT_EQ(r->positions[j], samples % reverbLineLengths[j]) << "line " << j;
  EXPECT_FALSE(linesAllZero(r));
}

}  // namespace
}  // namespace copper
