/*
 * Checks the waveshaper's modes against worked numbers and reference objects. Each test sends four
 * parameters through waveshaperSet, which turns them into stored coefficients, and then looks at
 * those fields or at the samples of a mono or stereo render. The shaper carries held values, hold
 * phase and filter memory from call to call, so the order of init, set and render matters, and
 * compared objects must start from equal state.
 */
#include "synth/voice/waveshaper.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "synth/synth.h"

namespace copper {
namespace {

class WaveshaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synthConst.timeScale = 1.0f;  // 44100 Hz
    // waveshaperInit leaves the settings alone, as the last test shows, so this
    // value-initialisation is what gives them a defined start.
    w = Waveshaper{};
    waveshaperInit(&w);
  }
  void set(float mode, float drive, float a, float b) {
    const float p[4] = {mode, drive, a, b};
    waveshaperSet(&w, p);
  }
  float one(float x) {
    float y;
    waveshaperRenderMono(&w, &x, &y, 1);
    return y;
  }
  Waveshaper w;
};

// Setting the same parameters again is skipped: a change in any one of them must still be taken,
// and going back must sound as a fresh shaper does (fields of other modes may stay behind).
TEST_F(WaveshaperTest, SetTakesAChangeInEveryParameter) {
  auto freshSet = [](const float* p) {
    Waveshaper s{};
    waveshaperInit(&s);
    waveshaperSet(&s, p);
    return s;
  };
  // The shaper comes in by value: hold phase and filter memory advance in the copy only, so the
  // caller's object can be set again from an unplayed state.
  auto sound = [](Waveshaper s) {
    std::vector<float> x(64);
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.9f * std::sin(0.3f * static_cast<float>(i));
    waveshaperRenderMono(&s, x.data(), x.data(), static_cast<int>(x.size()));
    return x;
  };
  for (const float mode : {1.0f, 2.0f, 3.0f, 4.0f, 7.0f}) {
    for (int i = 0; i < 4; i++) {
      const float p[4] = {mode, 40, 100, 70};
      float q[4] = {p[0], p[1], p[2], p[3]};
      // Exactly one parameter differs from p: the mode goes up by one, so 4 leaves the hold for a
      // filter mode, and the others drop by 9, for example drive 40 to 31.
      q[i] = i == 0 ? mode + 1.0f : p[i] - 9.0f;
      Waveshaper w = freshSet(p);
      waveshaperSet(&w, q);
      EXPECT_EQ(sound(w), sound(freshSet(q))) << "mode " << mode << ", parameter " << i;
      waveshaperSet(&w, p);
      EXPECT_EQ(sound(w), sound(freshSet(p))) << "mode " << mode << ", parameter " << i;
    }
  }
}

TEST_F(WaveshaperTest, DriveDoublesEverySixteenSteps) {
  // The drive is 2^((p - 32) / 16): 0 gives 2^-2 = 0.25 and 128 gives 2^6 = 64.
  const float cases[][2] = {{32, 1.0f}, {0, 0.25f}, {128, 64.0f}, {48, 2.0f}};
  for (const auto& c : cases) {
    set(0, c[0], 0, 0);
    EXPECT_EQ(w.drive, c[1]) << "drive parameter " << c[0];
  }
}

TEST_F(WaveshaperTest, SaturationGainUsesTheTrueArctangent) {
  set(1, 32, 128, 64);
  // At drive 1 and pA 128 the gain is 1 / atan(1) = 4 / pi. The curve itself only approximates the
  // arctangent, so full scale comes out slightly under 1.
  EXPECT_FLOAT_EQ(w.gain, 1.2732395f);
  EXPECT_NEAR(one(1.0f), 0.99999535f, 1e-7f);

  // Drive 22.6: the curve folds back, so loud inputs come out quieter.
  set(1, 104, 127, 64);
  EXPECT_FLOAT_EQ(w.drive, 22.627417f);
  // 1 / atan(22.627) = 0.65504, times pA / 128 = 127 / 128, gives 0.64992.
  EXPECT_NEAR(w.gain, 0.64991969f, 1e-7f);
  const float table[][2] = {{0.05f, 0.55044532f}, {0.1f, 0.73263401f}, {0.2f, 0.70379645f},
                            {0.5f, 0.39223021f},  {1.0f, 0.20817456f}};
  for (const auto& row : table) {
    EXPECT_NEAR(one(row[0]), row[1], 2e-7f) << "input " << row[0];
    // pB 64 means no bias, so a negated input must give the negated output.
    EXPECT_NEAR(one(-row[0]), -row[1], 2e-7f) << "input " << -row[0];
  }
}

TEST_F(WaveshaperTest, BiasShiftsTheArgumentAfterTheDrive) {
  // pB 96: bias (32/128)*2 = 0.5 times the drive 2.
  set(2, 48, 128, 96);
  // The stored bias already contains the drive, so the argument is x * 2 + 1: -0.75 gives -0.5,
  // and -2 gives -3, which is clipped to -1.
  EXPECT_EQ(w.bias, 1.0f);
  EXPECT_EQ(one(0.0f), 1.0f);
  EXPECT_EQ(one(-0.75f), -0.5f);
  EXPECT_EQ(one(-2.0f), -1.0f);
}

TEST_F(WaveshaperTest, ClipLimitsAtUnityBeforeTheGain) {
  set(2, 48, 64, 64);  // drive 2, gain 0.5, bias 0
  // 0.75 * 2 = 1.5 is clipped to 1 and then halved; 0.25 stays below the clip, so drive and gain
  // cancel out.
  EXPECT_EQ(one(0.75f), 0.5f);
  EXPECT_EQ(one(-0.75f), -0.5f);
  EXPECT_EQ(one(0.25f), 0.25f);
}

TEST_F(WaveshaperTest, CrusherRoundsClampsAndFlipsBits) {
  const float lsb = 1.0f / 32768.0f;
  set(3, 32, 0, 0);  // 16-bit steps, no mask
  EXPECT_EQ(w.crushStep, 1);
  struct Case { float in, out; };
  const Case plain[] = {
      {0.3f, std::nearbyint(0.3f * 32768.0f) * lsb},
      {2.5f * lsb, 2.0f * lsb},  // ties to even
      {3.5f * lsb, 4.0f * lsb},
      {1.0f, 32767.0f * lsb},
      {-1.5f, -32767.0f * lsb},
  };
  for (const Case& c : plain) EXPECT_EQ(one(c.in), c.out) << "input " << c.in;

  set(3, 32, 0, 64);  // pB 64 flips bit 15: silence becomes +1.0
  // The output is 32768 steps, one above the clamp limit, so the mask must act after the clamp.
  EXPECT_EQ(one(0.0f), 1.0f);

  // Steps of 32769 with drive 64: the integer product wraps past 2^31 and turns negative
  // before the clamp.
  set(3, 128, 128, 0);
  EXPECT_EQ(w.crushStep, 32769);
  EXPECT_EQ(one(1.0f), 32767.0f * lsb);
  // 1100 * 64 * 32768 / 32769 rounds to 70398; times 32769 that is 2306872062, which reads as
  // -1988095234 in 32 bits and clamps to the negative limit.
  EXPECT_EQ(one(1100.0f), -32767.0f * lsb);
}

TEST_F(WaveshaperTest, HoldIncrementByParameter) {
  struct Case { float a; uint32_t increment; };
  // The increment is 2^(22 + 10 * pA / 128) on a 32-bit phase: 2^22 wraps every 1024 samples, 2^27
  // every 32. At 128 it would be 2^32, which does not fit and becomes 0.
  const Case cases[] = {{0, 0x400000u}, {64, 0x8000000u}, {127, 0xF2817700u}, {128, 0u}};
  for (const Case& c : cases) {
    set(4, 32, c.a, 0);
    EXPECT_EQ(w.holdIncrement, c.increment) << "pA " << c.a;
  }
}

TEST_F(WaveshaperTest, HoldTakesASampleOnEveryWrap) {
  set(4, 32, 0, 0);  // one new sample every 1024
  std::vector<float> buf(3000);
  for (int i = 0; i < 3000; i++) buf[i] = static_cast<float>(i + 1);
  waveshaperRenderMono(&w, buf.data(), buf.data(), 3000);
  EXPECT_EQ(buf[0], 0.0f);
  // The phase starts at 0, so the 1024th step is the first to wrap: index 1023 takes its own input
  // at once, and until then the cleared held value sounds. A third wrap would come at index 3071,
  // past the end.
  EXPECT_EQ(buf[1022], 0.0f);
  EXPECT_EQ(buf[1023], 1024.0f);
  EXPECT_EQ(buf[2046], 1024.0f);
  EXPECT_EQ(buf[2047], 2048.0f);
  EXPECT_EQ(buf[2999], 2048.0f);
}

TEST_F(WaveshaperTest, StereoHoldTakesBothSidesAtOnce) {
  set(4, 32, 64, 0);  // every 32 pairs
  std::vector<float> buf(2 * 100);
  for (int i = 0; i < 100; i++) {
    buf[2 * i] = static_cast<float>(i);
    buf[2 * i + 1] = static_cast<float>(-i);
  }
  waveshaperRenderStereo(&w, buf.data(), buf.data(), 100);
  for (int i = 0; i < 100; i++) {
    // Integer division finds the last wrap: i = 62 gives 63 / 32 * 32 - 1 = 31, and i = 63 gives
    // 63. The phase must step once per pair, not once per sample.
    const float expected = i < 31 ? 0.0f : static_cast<float>((i + 1) / 32 * 32 - 1);
    EXPECT_EQ(buf[2 * i], expected) << "pair " << i;
    EXPECT_EQ(buf[2 * i + 1], -expected) << "pair " << i;
  }
}

TEST_F(WaveshaperTest, OffCopiesOrLeavesInPlace) {
  // Mode 12 hands its filters mode 8, which renders as bypass.
  for (float mode : {0.0f, 12.0f}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    set(mode, 32, 0, 0);
    // Values beyond full scale and a tiny one would reveal clamping or rounding; the 9s in the
    // output would reveal samples that were not written.
    const std::vector<float> in = {0.5f, -3.0f, 7.0f, 1e-20f, -0.25f, 2.0f};
    std::vector<float> out(6, 9.0f);
    waveshaperRenderMono(&w, in.data(), out.data(), 6);
    EXPECT_EQ(out, in);
    std::vector<float> stereoOut(6, 9.0f);
    waveshaperRenderStereo(&w, in.data(), stereoOut.data(), 3);
    EXPECT_EQ(stereoOut, in);
    std::vector<float> inPlace = in;
    waveshaperRenderStereo(&w, inPlace.data(), inPlace.data(), 3);
    EXPECT_EQ(inPlace, in);
  }
}

TEST_F(WaveshaperTest, StereoPointModesTreatBothSidesAlike) {
  for (float mode : {1.0f, 2.0f, 3.0f}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    set(mode, 60, 100, 70);
    float stereo[8] = {0.1f, -0.4f, 0.9f, 0.02f, -1.3f, 0.6f, 0.0f, -0.05f};
    float mono[8];
    std::copy(stereo, stereo + 8, mono);
    waveshaperRenderStereo(&w, stereo, stereo, 4);
    waveshaperRenderMono(&w, mono, mono, 8);
    EXPECT_EQ(std::vector<float>(stereo, stereo + 8), std::vector<float>(mono, mono + 8));
  }
}

TEST_F(WaveshaperTest, FilterModesMatchAVoiceFilter) {
  // Shaper modes 5 to 11 are filter modes 1 to 7; stereo runs one filter per side, the
  // ladder modes 10 and 11 included.
  for (int mode = 5; mode <= 11; mode++) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    // Clears the filter memory left by the previous mode, since the reference filter starts from
    // zero.
    waveshaperInit(&w);
    set(static_cast<float>(mode), 100, 80, 90);
    VoiceFilter ref{};
    filterInit(&ref);
    const float fp[3] = {static_cast<float>(mode - 4), 80, 90};
    filterSet(&ref, fp);
    // Copied before either filter renders, so both sides start with the same coefficients and
    // empty memory. The stereo shaper below is copied before the mono render for the same reason.
    VoiceFilter refRight = ref;

    std::vector<float> mono(64), left(64), right(64), stereo(128);
    for (int i = 0; i < 64; i++) {
      mono[i] = left[i] = stereo[2 * i] = std::sin(0.3f * i);
      right[i] = stereo[2 * i + 1] = (i % 7) * 0.1f - 0.3f;
    }
    Waveshaper stereoShaper = w;
    waveshaperRenderMono(&w, mono.data(), mono.data(), 64);
    waveshaperRenderStereo(&stereoShaper, stereo.data(), stereo.data(), 64);
    filterRender(&ref, left.data(), left.data(), 64);
    filterRender(&refRight, right.data(), right.data(), 64);
    EXPECT_EQ(mono, left);
    for (int i = 0; i < 64; i++) {
      ASSERT_EQ(stereo[2 * i], left[i]) << "pair " << i;
      ASSERT_EQ(stereo[2 * i + 1], right[i]) << "pair " << i;
    }
  }
}

TEST_F(WaveshaperTest, FilterModeComesFromTheWholeModeNumber) {
  // 21 selects the filter routine like 5, but its filters get mode 17: ladder coefficients
  // are written and the state-variable low-pass renders with the ones from before.
  set(5, 32, 80, 30);
  set(21, 32, 20, 100);
  EXPECT_EQ(w.filterA.mode, 17);
  EXPECT_EQ(w.filterB.mode, 17);
  VoiceFilter ref{};
  filterInit(&ref);
  const float before[3] = {1, 80, 30}, after[3] = {17, 20, 100};
  // Both sets are replayed in order because the first leaves the low-pass coefficients that the
  // second does not replace.
  filterSet(&ref, before);
  filterSet(&ref, after);
  std::vector<float> shaped(64), filtered(64);
  for (int i = 0; i < 64; i++) shaped[i] = filtered[i] = std::sin(0.4f * i);
  waveshaperRenderMono(&w, shaped.data(), shaped.data(), 64);
  filterRender(&ref, filtered.data(), filtered.data(), 64);
  EXPECT_EQ(shaped, filtered);
}

TEST_F(WaveshaperTest, InitClearsHeldValuesAndFiltersButKeepsSettings) {
  set(4, 32, 0, 0);
  // Non-zero values are planted by hand so that the zeros checked below can only come from
  // waveshaperInit.
  w.holdPhase = 123;
  w.heldLeft = 0.5f;
  w.heldRight = -0.5f;
  w.filterA.low = 1.0f;
  w.filterB.stage4 = 2.0f;
  waveshaperInit(&w);
  EXPECT_EQ(w.holdPhase, 0u);
  EXPECT_EQ(w.heldLeft, 0.0f);
  EXPECT_EQ(w.heldRight, 0.0f);
  EXPECT_EQ(w.filterA.low, 0.0f);
  EXPECT_EQ(w.filterB.stage4, 0.0f);
  EXPECT_EQ(w.mode, 4);
  EXPECT_EQ(w.holdIncrement, 0x400000u);
}

}  // namespace
}  // namespace copper
