// The formant half: level curve, noise, resonators, blending into targets, and the render
// checked against a double-precision model of the same signal flow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "synth/speech/speech.h"
#include "synth/speech/speech_test_fixture.h"
#include "synth/synth.h"

namespace copper {
namespace {

using Speech = SpeechFixture;

TEST(SpeechLevel, LevelToGainTable) {
  struct Case {
    float level;
    float exact;  // 0: only near the curve
  };
  const Case cases[] = {{70, 1.0f}, {76, 2.0f}, {64, 0.5f}, {82, 4.0f}, {0, 0}, {-16, 0}, {62, 0}, {43.5f, 0}};
  for (const Case& c : cases) {
    double reference = std::exp2((c.level - 70.0) / 6.0);
    if (c.exact != 0) {
      EXPECT_EQ(levelToGain(c.level), c.exact) << c.level;
    }
    EXPECT_NEAR(levelToGain(c.level), reference, reference * 1e-6) << c.level;
  }
  // The silence frame's levels: very quiet, not silent.
  EXPECT_NEAR(levelToGain(0), 3.1e-4, 0.05e-4);
  EXPECT_NEAR(levelToGain(-16), 4.8e-5, 0.05e-5);
  // The exponent is (v - 70) times the double 0.16666667, rounded to float once; a division
  // by 6 lands one float lower on these levels, and the gain moves with it.
  const struct {
    float level, gain;
  } exact[] = {{-19, 0x1.1f59a4p-15f}, {-16, 0x1.965fdep-15f}, {60, 0x1.428a2ep-2f}, {90, 0x1.428a32p+3f}};
  for (const auto& c : exact) EXPECT_EQ(levelToGain(c.level), c.gain) << c.level;
}

TEST_F(Speech, FirstNoiseValuesAfterInit) {
  EXPECT_NEAR(speechNoise(s), -0.1443376f, 1e-7);
  EXPECT_NEAR(speechNoise(s), -0.0507646f, 1e-7);
  EXPECT_NEAR(speechNoise(s), 0.1905431f, 1e-7);
  EXPECT_EQ(s->noiseSeed, 0x0BB38435u * (0x0BB38435u * 0x3619636Bu + 0x3619636Bu) + 0x3619636Bu);
}

// An independent double-precision resonator set-up.
void referenceResonator(double rate, double freq, double bandwidth, double gain, double* abc) {
  double pi = 4.0 * std::atan(1.0);
  double r = std::exp(-pi * bandwidth / rate);
  abc[1] = 2.0 * r * std::cos(2.0 * pi * freq / rate);
  abc[2] = -r * r;
  abc[0] = gain * (1.0 - abc[1] - abc[2]);
}

TEST_F(Speech, OutputResonatorCoefficients) {
  EXPECT_NEAR(s->outputCoeffs[0], 3.5477f, 1e-4);
  EXPECT_NEAR(s->outputCoeffs[1], -0.20827f, 1e-5);
  EXPECT_NEAR(s->outputCoeffs[2], -0.56558f, 1e-5);
  EXPECT_EQ(s->outputResonator.coeffs, s->outputCoeffs);
  // -π/SR and 2π/SR from the double π, rounded once: the float π would give one float more.
  EXPECT_EQ(speechConst.negPiOverRate, -0x1.2acb24p-14f);
  EXPECT_EQ(speechConst.twoPiOverRate, 0x1.2acb24p-13f);
  for (uint32_t rate : {22050u, 48000u, 96000u}) {
    speechInit(rate);
    speechReset();
    double abc[3];
    referenceResonator(rate, 12000, 4000, 2, abc);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s->outputCoeffs[i], abc[i], 2e-6 * 4) << rate << " " << i;
  }
}

TEST_F(Speech, ResonatorPassesDcAtItsGainAndPeaksAtItsFrequency) {
  float abc[3];
  resonatorSet(abc, 1000.0f, 100.0f, 0.5f);
  Resonator r{abc, 0, 0};
  float y = 0;
  for (int i = 0; i < 20000; i++) y = resonatorTick(&r, 1.0f);
  EXPECT_NEAR(y, 0.5f, 1e-4);

  auto amplitude = [&](double freq) {
    Resonator q{abc, 0, 0};
    double peak = 0;
    for (int i = 0; i < 44100; i++) {
      float out = resonatorTick(&q, static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / 44100.0)));
      if (i > 22050) peak = std::max(peak, std::fabs(static_cast<double>(out)));
    }
    return peak;
  };
  double atCentre = amplitude(1000), below = amplitude(900), above = amplitude(1100);
  EXPECT_GT(atCentre, 2 * below);
  EXPECT_GT(atCentre, 2 * above);
  // Half power one half bandwidth away from the centre.
  EXPECT_NEAR(amplitude(1050) / atCentre, std::sqrt(0.5), 0.03);
}

TEST_F(Speech, FormantScaleByController5) {
  struct Case {
    int value;
    double scale;
  };
  for (Case c : {Case{0, 0.70711}, Case{64, 1.0}, Case{127, 1.40658}}) {
    speechController(5, c.value);
    EXPECT_NEAR(s->formantScale, c.scale, 1e-5) << c.value;
    // Every resonator frequency is scaled, the fixed ones included: compare resonator 4
    // (fixed 3200 Hz, 200 Hz) and resonator 1 (F1 of the frame) of a fresh target.
    speechTargetStep(s, 17, 17, 0.0f);
    const SpeechFrame& iy = speechFrames[17];
    double abc[3];
    referenceResonator(44100, 3200 * c.scale, 200, levelToGain(iy.param[spLevel4]), abc);
    EXPECT_NEAR(s->targetParams[3 * 4 + 1], abc[1], 2e-5) << c.value;
    referenceResonator(44100, 250 * c.scale, 60, levelToGain(iy.param[spLevel1]), abc);
    EXPECT_NEAR(s->targetParams[3 * 1 + 1], abc[1], 2e-5) << c.value;
  }
}

TEST_F(Speech, ResetSelectsSilenceAndLinksTheResonators) {
  for (int i = 0; i < speechResonatorCount; i++)
    EXPECT_EQ(s->resonatorStates[i].coeffs, s->currentParams + 3 * i);
  for (int j = 0; j < speechControlCount; j++) EXPECT_EQ(s->currentParams[j], s->targetParams[j]);
  EXPECT_EQ(s->curFrame, silenceFrame);
  EXPECT_EQ(s->prevFrame, silenceFrame);
  EXPECT_EQ(s->speed, 3);
  EXPECT_EQ(s->formantScale, 1.0f);
  EXPECT_NEAR(s->currentParams[scVoicing], 3.1e-4, 0.1e-4);  // very quiet, not silent
  EXPECT_NEAR(s->currentParams[scBypass], levelToGain(-19), 1e-9);
}

// A target blended by hand: frame a moved towards frame b by w, parameter by parameter.
SpeechFrame blend(const SpeechFrame& a, const SpeechFrame& b, float w) {
  SpeechFrame out;
  for (int p = 0; p < speechParamCount; p++) out.param[p] = a.param[p] + (b.param[p] - a.param[p]) * w;
  return out;
}

TEST_F(Speech, TargetStepBlendsAlongTheRatioOfPriorities) {
  struct Case {
    int cur, prev;
    float t;
    int from;  // frame blended with
    double w;
  };
  const Case cases[] = {
      {17, 0, 0.5f, 0, 0.5},                     // equal priorities: linear
      {0, 24, 0.5f, 24, std::pow(0.5, 9.0 / 2)},  // priorities 2 and 9: k = prev / cur
      {24, 0, 0.5f, 0, std::pow(0.5, 2.0 / 9)},
      {6, 0, 0.9f, 6, 0.0},                      // 26 against 2: current frame at once
      {0, 6, 0.9f, 0, 0.0},
      {60, 18, 0.0f, 18, 0.0},                   // weight 0: the current frame exactly
      {52, 0, 0.5f, 0, std::pow(0.5, 2.0 / 10)},  // priorities 10 and 2, 8 apart: still blended
      {34, 0, 0.5f, 34, 0.0},                    // 11 and 2, 9 apart: the current frame
  };
  for (const Case& c : cases) {
    speechTargetStep(s, c.cur, c.prev, c.t);
    float expected[speechControlCount];
    SpeechFrame hand = blend(speechFrames[c.cur], speechFrames[c.from], static_cast<float>(c.w));
    speechSetTarget(s, &hand, &hand, 0.0f, expected);
    for (int j = 0; j < speechControlCount; j++)
      EXPECT_NEAR(s->targetParams[j], expected[j], 1e-5 * (1 + std::fabs(expected[j])))
          << "cur " << c.cur << " prev " << c.prev << " value " << j;
  }
  speechTargetStep(s, 60, 18, 0.0f);
  float exact[speechControlCount];
  speechSetTarget(s, &speechFrames[60], &speechFrames[60], 0.0f, exact);
  for (int j = 0; j < speechControlCount; j++) EXPECT_EQ(s->targetParams[j], exact[j]) << j;
}

// The render's signal flow in double: the two noise draws, the parallel bank with
// alternating signs, the high-passes and the output stage. The control ramps stay in float:
// the narrow resonators would otherwise magnify the ramps' own rounding.
struct ReferenceSpeech {
  float cur[speechControlCount];
  double y1[8] = {}, y2[8] = {};
  double prevSource = 0, hp1 = 0, hp2 = 0, noiseState = 0;
  uint32_t seed = 0;
  double out[3];

  double noise() {
    seed = seed * 196314165u + 907633515u;
    double u = 2.0 + (seed >> 9) / 4194304.0 - 3.0;
    noiseState = u + 0.75 * noiseState;
    return 0.25 * noiseState;
  }
  template <typename T>
  double tick(int k, const T* abc, double x) {
    double y = abc[0] * x + abc[1] * y1[k] + abc[2] * y2[k];
    y2[k] = y1[k];
    y1[k] = y;
    return y;
  }
  void render(const float* target, float* work, int n) {
    float step[speechControlCount];
    for (int j = 0; j < speechControlCount; j++) step[j] = (target[j] - cur[j]) / static_cast<float>(n);
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < speechControlCount; j++) cur[j] += step[j];
      double src = cur[scVoicing] * work[2 * i] + cur[scAspiration] * noise();
      double acc = tick(0, cur, src) + tick(1, cur + 3, src);
      double e = src + cur[scFrication] * noise() - prevSource;
      prevSource = src;
      for (int r = 2; r < 7; r++) acc = tick(r, cur + 3 * r, e) - acc;
      double v = cur[scBypass] * e - acc - hp1;
      hp1 += 0.012 * v;
      double u = v - hp2;
      hp2 += 0.012 * u;
      double o = tick(7, out, u) - u;
      work[2 * i] = static_cast<float>(o);
      work[2 * i + 1] = static_cast<float>(o);
    }
  }
};

TEST_F(Speech, RenderFollowsTheDoubleModel) {
  ReferenceSpeech ref;
  for (int j = 0; j < speechControlCount; j++) ref.cur[j] = s->currentParams[j];
  for (int j = 0; j < 3; j++) ref.out[j] = s->outputCoeffs[j];

  const int n = 128;
  std::vector<float> work(2 * n), refWork(2 * n);
  // Silence towards an "iy", then "iy" held, then towards a fricative with noise.
  const int steps[][3] = {{17, 18, 0}, {17, 17, 0}, {54, 17, 0}, {54, 54, 0}};
  double worst = 0, peak = 0;
  int phase = 0;
  for (const auto& st : steps) {
    speechTargetStep(s, st[0], st[1], 0.25f);
    for (int i = 0; i < n; i++) {
      // A harmonically rich saw on the left; the right side must not be heard.
      float saw = static_cast<float>(((phase++ % 200) / 100.0) - 1.0) * 0.3f;
      work[2 * i] = saw;
      work[2 * i + 1] = 0.9f;
      refWork[2 * i] = saw;
      refWork[2 * i + 1] = 0.9f;
    }
    speechRender(work.data(), n);
    ref.render(s->targetParams, refWork.data(), n);
    for (int i = 0; i < 2 * n; i++) {
      worst = std::max(worst, std::fabs(static_cast<double>(work[i]) - refWork[i]));
      peak = std::max(peak, std::fabs(static_cast<double>(refWork[i])));
    }
    for (int i = 0; i < n; i++) ASSERT_EQ(work[2 * i], work[2 * i + 1]);
  }
  EXPECT_GT(peak, 0.01);
  EXPECT_LT(worst, 1e-4 * peak);
  // The ramps end within rounding of the targets, without being snapped onto them.
  for (int j = 0; j < speechControlCount; j++)
    EXPECT_NEAR(s->currentParams[j], s->targetParams[j], 1e-5 * (1 + std::fabs(s->targetParams[j])));
}

TEST_F(Speech, RightSideOfTheVoicesGivesNoExcitation) {
  speechTargetStep(s, 17, 17, 0.0f);
  SpeechSynth saved = *s;
  const int n = 128;
  std::vector<float> rightOnly(2 * n), silent(2 * n, 0.0f);
  for (int i = 0; i < n; i++) rightOnly[2 * i + 1] = (i % 20 < 10) ? 0.8f : -0.8f;
  speechRender(rightOnly.data(), n);
  *s = saved;  // the resonator links point into the record, so restore it in place
  speechRender(silent.data(), n);
  for (int i = 0; i < 2 * n; i++) EXPECT_EQ(rightOnly[i], silent[i]) << i;
}

}  // namespace
}  // namespace copper
