/*
 * Checks the master effects from their 22 parameter bytes to the stereo mix they leave in place.
 * Each case builds a fresh FxInstance, which also becomes the current synth that masterFxRender
 * works on, so filter states and delay lines start from zero. Parameters go in through
 * synthSetMasterParams before rendering; one test leaves that step out and expects silence. The
 * echo tests pair echoBytes, which quiets the other units, with renderImpulse, which sends a
 * single impulse through the chain.
 */
#include "synth/fx/master_fx.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include "fx_fixture.h"

namespace copper {
namespace {

using testing::FxInstance;

using Bytes = std::array<uint8_t, 22>;
// Bytes 0-3 set the reverb, 4-10 the delay, 11 and 12 the low-cut and high-cut, 13-21 the
// compressor.
const Bytes songBytes = {38, 113, 56, 66, 87, 88, 69, 90, 1, 4, 61, 15, 115, 1, 1, 1, 1, 88, 21, 63, 73, 99};

TEST(MasterFx, SongParameters) {
  FxInstance fx;
  synthSetMasterParams(fx.inst.get(), songBytes.data());
  for (int i = 0; i < 22; i++) EXPECT_EQ(fx->masterParams[i], songBytes[i]);
  const MasterFx& m = fx->masterFx;
  // The exponent comes from decay byte 38: ((38 + 1) / 64)^2 = 0.3713.
  EXPECT_NEAR(m.reverb.gains[0], std::pow(0.9663845896720886, 0.3713), 1e-4);
  EXPECT_FLOAT_EQ(m.reverb.damping, 0.8828125f);
  EXPECT_NEAR(m.reverb.outputLowCut, 0.03664, 1e-5);
  EXPECT_FLOAT_EQ(m.reverb.inputGain, 0.515625f);
  // Mix and feedback are centred on 64: (87 - 64) / 64 = 0.359375 and (88 - 64) / 64 = 0.375.
  EXPECT_FLOAT_EQ(m.modDelay.wet, 0.359375f);
  EXPECT_FLOAT_EQ(m.modDelay.feedback, 0.375f);
  // Each time step is 248 samples on the master lines: 69 * 248 = 17112.
  EXPECT_EQ(m.modDelay.delayLeft, 17112);
  EXPECT_EQ(m.modDelay.delayRight, 22320);
  EXPECT_EQ(m.modDelay.lfoIncrement, 2035u);
  EXPECT_EQ(m.modDelay.depth, 32);
  EXPECT_EQ(m.modDelay.phaseOffset, 0xFA000000u);  // -3/128 of a cycle
  // Both cuts use ((byte + 1) / 128)^2: byte 15 gives (16 / 128)^2 = 1/64, byte 115 gives (116 /
  // 128)^2.
  EXPECT_EQ(m.lowCutCoefficient, 0.015625f);
  EXPECT_EQ(m.highCutCoefficient, 0.8212890625f);
  EXPECT_EQ(m.compressor.modeCode, 2);  // peak, independent sides
  EXPECT_EQ(m.compressor.lookahead, 44);
  EXPECT_NEAR(1 / m.compressor.invThreshold, 0.9170, 1e-4);
  EXPECT_FLOAT_EQ(m.compressor.ratio, 0.1640625f);
  EXPECT_NEAR(m.compressor.attack, 0.01667, 1e-5);
  EXPECT_NEAR(m.compressor.release, 0.001791, 1e-6);
  EXPECT_NEAR(m.compressor.outputGain, 4.555, 1e-3);  // auto gain on: not times T
}

TEST(MasterFx, LowAndHighCut) {
  struct Case {
    const char* name;
    uint8_t low, high;
    float coefficientLow, coefficientHigh;
    std::vector<float> in, out;
  };
  const float b126 = (127 / 128.0f) * (127 / 128.0f);
  const Case cases[] = {
      // Low-cut 127 (A = 1) leaves x minus the previous x; high-cut 127 (B = 1) is skipped.
      {"both at 127", 127, 127, 1, 1, {1, 0.5f, 0.5f, -1}, {1, -0.5f, 0, -1.5f}},
      {"low-cut 0", 0, 127, 1 / 16384.0f, 1, {1, 1}, {1, 1 - 1 / 16384.0f}},
      // Any other high-cut byte filters, from the state it had.
      {"high-cut 126", 127, 126, 1, b126, {1, 1}, {0.3f + b126 * 0.7f, (0.3f + b126 * 0.7f) * (1 - b126)}},
      // Bytes above 127 are taken as they are, and a coefficient of 4 still filters.
      {"byte 255", 255, 255, 4, 4, {1}, {0.3f + 4 * (1 - 0.3f)}},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    Bytes bytes = songBytes;
    bytes[11] = k.low;
    bytes[12] = k.high;
    synthSetMasterParams(fx.inst.get(), bytes.data());
    MasterFx* m = &fx->masterFx;
    EXPECT_EQ(m->lowCutCoefficient, k.coefficientLow) << k.name;
    EXPECT_EQ(m->highCutCoefficient, k.coefficientHigh) << k.name;
    // A nonzero starting state tells a skipped high-cut from one that ran: filtering would pull
    // 0.3 into the output and move the state.
    m->highCutLeft = m->highCutRight = 0.3f;
    std::vector<float> buf;
    for (float x : k.in) buf.insert(buf.end(), {x, x});
    masterCutRender(m, buf.data(), static_cast<int>(k.in.size()));
    for (size_t i = 0; i < k.out.size(); i++) {
      EXPECT_NEAR(buf[2 * i], k.out[i], 1e-6) << k.name << " sample " << i;
      EXPECT_NEAR(buf[2 * i + 1], k.out[i], 1e-6) << k.name << " sample " << i;
    }
    if (k.high == 127) {
      EXPECT_EQ(m->highCutLeft, 0.3f) << k.name;
      EXPECT_EQ(m->highCutRight, 0.3f) << k.name;
    }
  }
}

// The fixture leaves the cut coefficients at 0. A high-cut with coefficient 0 cannot move its
// state from 0, so its output stays 0 whatever the buses hold.
TEST(MasterFx, SilentUntilTheParametersAreLoaded) {
  FxInstance fx;
  for (int i = 0; i < 128; i++) {
    fx->mainMix[2 * i] = fx->mainMix[2 * i + 1] = 0.5f;
    fx->reverbSend[i] = fx->delaySend[i] = 0.5f;
  }
  masterFxRender(128);
  EXPECT_TRUE(std::all_of(fx->mainMix, fx->mainMix + 256, [](float x) { return x == 0.0f; }));
}

// Reverb silent (damping 0), compressor off, low-cut 127: the output is the first difference
// of whatever reached the DC blocker.
Bytes echoBytes(uint8_t mix) {
  // Both delay times are 1 (248 samples), feedback 64 means none, and depth 0 keeps the taps
  // fixed, so an impulse gives one echo per side.
  return {0, 0, 0, 0, mix, 64, 1, 1, 0, 0, 64, 127, 127, 0, 0, 0, 0, 64, 0, 0, 0, 64};
}

std::vector<float> renderImpulse(FxInstance& fx, int frames) {
  std::vector<float> out;
  for (int f = 0; f < frames; f++) {
    // mainMix is both input and output, so a frame left uncleared would feed its result back in as
    // dry signal.
    std::fill(fx->mainMix, fx->mainMix + 256, 0.0f);
    std::fill(fx->reverbSend, fx->reverbSend + 128, 0.0f);
    std::fill(fx->delaySend, fx->delaySend + 128, 0.0f);
    if (f == 0) fx->delaySend[0] = 1.0f;
    masterFxRender(128);
    out.insert(out.end(), fx->mainMix, fx->mainMix + 256);
  }
  return out;
}

TEST(MasterFx, EchoesPassTheDcBlockerTheCutsAndTheCompressor) {
  // Compressor off, or on as a one-sample delay: linked peak, no look-ahead, threshold
  // 64 with output gain 64 (unity), ratio 0, release 0 (the gains start at 0 and reach 1
  // at once).
  struct Case { const char* name; uint8_t mode; int late; };
  const Case cases[] = {{"compressor off", 0, 0}, {"compressor on", 1, 1}};
  for (const Case& k : cases) {
    FxInstance fx;
    Bytes bytes = echoBytes(128);
    bytes[13] = k.mode;
    synthSetMasterParams(fx.inst.get(), bytes.data());
    std::vector<float> out = renderImpulse(fx, 3);
    // The DC blocker answers an impulse with 1, then r - 1. The low-cut's first difference turns
    // that into 1, then (r - 1) - 1, about -1.003.
    const float r = synthConst.dcCoefficient;
    // Left echo after 247 samples, right after 248; each then differentiated.
    const int l = 247 + k.late, rt = 248 + k.late;
    EXPECT_NEAR(out[2 * l], 1.0f, 1e-4) << k.name;
    EXPECT_NEAR(out[2 * (l + 1)], (r - 1) - 1, 1e-4) << k.name;
    EXPECT_NEAR(out[2 * rt + 1], 1.0f, 1e-4) << k.name;
    EXPECT_NEAR(out[2 * (rt + 1) + 1], (r - 1) - 1, 1e-4) << k.name;
    EXPECT_LT(std::fabs(out[2 * (l - 1)]), 1e-4f) << k.name;
    // Sample 100 lies before either echo, so a value here would mean the send leaks through
    // undelayed.
    EXPECT_LT(std::fabs(out[2 * 100]), 1e-4f) << k.name;
  }
}

TEST(MasterFx, DelayMixAtTheMiddleLeavesTheEchoStill) {
  FxInstance fx;
  Bytes bytes = echoBytes(64);
  synthSetMasterParams(fx.inst.get(), bytes.data());
  std::vector<float> out = renderImpulse(fx, 3);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  // Silence alone would also fit a delay running with wet gain 0. The unmoved position and phase
  // and the empty lines show that the block was skipped and the impulse was not even stored.
  const ModDelay& d = fx->masterFx.modDelay;
  EXPECT_EQ(d.writePos, 0);
  EXPECT_EQ(d.lfoPhase, 0u);
  EXPECT_TRUE(std::all_of(d.lineLeft, d.lineLeft + masterLineLength, [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(std::all_of(d.lineRight, d.lineRight + masterLineLength, [](float x) { return x == 0.0f; }));
}

}  // namespace
}  // namespace copper
