// The reference's conversions against the synthesizer's own units: what docs/reference.md says
// a byte means is what the synthesizer does with it, and the phoneme list is the reader's.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "compiler/params.h"
#include "support/rate_scope.h"
#include "synth/speech/phoneme_table.h"
#include "synth/voice/envelope.h"
#include "synth/voice/filter.h"
#include "synth/voice/lfo.h"

namespace copper {
namespace {

const float values[] = {0, 1, 16, 32, 50, 64, 80, 96, 112, 127};

class ReferenceUnits : public ::testing::Test {
 protected:
  RateScope rate_;  // 44100 Hz
};

TEST_F(ReferenceUnits, FilterCutoffIsTheStateVariableCoefficient) {
  for (float p : values) {
    VoiceFilter f{};
    const float params[3] = {1, p, 0};
    filterSet(&f, params);
    // The oversampled state-variable filter's tuning: F = 2 sin(pi fc / (2 x 44100)).
    const double fc = svfCutoffHz(p);
    EXPECT_NEAR(2 * std::sin(3.14159265358979 * fc / 88200), f.frequency, 1e-5 * f.frequency + 1e-9) << p;
  }
}

TEST_F(ReferenceUnits, LadderCutoffIsTheStageCoefficient) {
  for (float p : values) {
    VoiceFilter f{};
    const float params[3] = {6, p, 0};
    filterSet(&f, params);
    // A stage y = a (x + x') + (1 - 2a) y' is a bilinear one-pole with tan(pi fc / 88200) = a / (1 - a).
    const double w = std::tan(3.14159265358979 * ladderCutoffHz(p) / 88200);
    EXPECT_NEAR(w / (1 + w), f.ladderGain, 1e-5 * f.ladderGain) << p;
  }
}

TEST_F(ReferenceUnits, EnvelopeTimesAreTheEnvelopesFrames) {
  for (float p : values) {
    const float params[6] = {p, p, 0, 64, p, 128};
    Envelope e{};
    envInit(&e);
    envSet(&e, params);
    int frames = 0;
    do {
      envTick(&e, 1);
      ++frames;
    } while (e.state == 1 && frames < 10000);
    EXPECT_NEAR(frames * frameMs, attackMs(p), 1e-6) << "attack " << p;
    // Decay toward 0: frames until the level is at half or below, against the half-life.
    if (p >= 16) {
      int half = 0;
      while (e.level > 64 && half < 100000) {
        envTick(&e, 1);
        ++half;
      }
      EXPECT_NEAR(half, halfLifeMs(p) / frameMs, 1.0) << "decay " << p;
    }
  }
}

TEST_F(ReferenceUnits, SustainSlopeIsTheFactorPerFrame) {
  for (float p : values) {
    const float params[6] = {0, 0, 128, p, 0, 128};
    Envelope e{};
    envSet(&e, params);
    EXPECT_NEAR(20 * std::log10(e.sustainFactor) / (frameMs / 1000), sustainSlopeDbPerSecond(p), 0.05) << p;
  }
}

TEST_F(ReferenceUnits, LfoRateIsTheIncrementPerFrame) {
  for (float p : values) {
    const float params[7] = {0, 0, 0, p, 0, 0, 64};
    Lfo l{};
    lfoSet(&l, params);
    const double hz = double(l.increment) / 4294967296.0 * (1000 / frameMs);
    EXPECT_NEAR(hz, lfoRateHz(p), 1e-4 * hz) << p;
  }
}

TEST(ReferencePhonemes, TheListIsTheReadersTableInItsMatchingOrder) {
  ASSERT_EQ(phonemeNameCount, pausePhoneme);
  for (int i = 0; i < phonemeNameCount; ++i)
    EXPECT_STREQ(phonemeNames[i].name, phonemeTable.entry[i].name) << i;
}

TEST(ReferenceTables, EveryValueReadsInItsUnit) {
  // A meaning for every parameter, and no conversion that fails to give a value.
  for (int i = 0; i < patchParamCount; ++i) {
    ASSERT_NE(patchParamMeanings[i].text, nullptr) << i;
    if (paramValueNames(patchParamMeanings[i].unit).empty()) {
      for (float p : values) EXPECT_NE(paramValueText(patchParamMeanings[i].unit, p), "-") << patchParams[i].name;
    }
  }
  EXPECT_EQ(paramValueText(ParamUnit::svfCutoff, 64), "439 Hz");
  EXPECT_EQ(paramValueText(ParamUnit::attack, 64), "186 ms");
  EXPECT_EQ(paramValueText(ParamUnit::halfLife, 96), "half in 611 ms");
  EXPECT_EQ(paramValueText(ParamUnit::lfoRate, 64), "2.69 Hz");
  EXPECT_EQ(paramValueText(ParamUnit::cents, 96), "+25.0 cents");
  EXPECT_EQ(paramValueText(ParamUnit::bassBoost, 128), "+12.0 dB");
}

}  // namespace
}  // namespace copper
