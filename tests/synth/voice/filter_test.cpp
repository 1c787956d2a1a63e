/*
 * Checks the voice filter from its coefficients to its samples. Parameters go through filterSet,
 * and the coefficients it writes are compared with fixed numbers. Rendered output is then held
 * against settled values, sine levels and a plain sample-by-sample reference. The calls that
 * render two or four filters at once are compared with filterRender run on one filter at a time. A
 * filter carries its state from call to call, so those tests copy it after filterSet and before
 * any rendering, which gives both sides the same start.
 */
#include "synth/voice/filter.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <utility>
#include <vector>
#include "synth/synth.h"

namespace copper {
namespace {

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Global state that has to be in place before set() is called: the coefficients expected below
    // hold for this rate.
    synthConst.timeScale = 1.0f;  // 44100 Hz
    filterInit(&f);
  }
  void set(float mode, float cutoff, float resonance) {
    const float p[3] = {mode, cutoff, resonance};
    filterSet(&f, p);
  }
  // Runs a constant input for n samples and returns the last output.
  float settle(float x, int n) {
    // Renders in place and leaves the state in f for the caller to inspect. n must be at least 1,
    // because back() on an empty vector is undefined.
    std::vector<float> buf(n, x);
    filterRender(&f, buf.data(), buf.data(), n);
    return buf.back();
  }
  VoiceFilter f{};
};

TEST_F(FilterTest, LadderCoefficientsAt44100) {
  struct Case { float cutoff, resonance, gain, pole, feedback, tolerance; };
  // In each row the pole is 1 - 2 * gain: 1 - 2 * 0.0140137 = 0.9719726, and 0.4 gives 0.2. A
  // stage adds gain times two successive inputs, so this relation gives it unity gain for a
  // constant input. At resonance 128 the expected feedback is smaller at the high cutoff than at
  // the low one.
  const Case cases[] = {
      {64, 0, 0.0140137f, 0.9719726f, 0.0f, 1e-7f},
      {128, 128, 0.4f, 0.2f, 9.1f, 1e-6f},
      {0, 128, 0.00043941f, 0.99912119f, 15.192286f, 2e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " resonance " << c.resonance);
    set(6, c.cutoff, c.resonance);
    EXPECT_NEAR(f.ladderGain, c.gain, c.tolerance);
    EXPECT_NEAR(f.ladderPole, c.pole, c.tolerance);
    EXPECT_NEAR(f.ladderFeedback, c.feedback, c.tolerance * 10);
  }
}

// The calls to set() share one filter with no filterInit between them. The later checks look for
// values left by earlier calls, so their order matters.
TEST_F(FilterTest, EachKindWritesOnlyItsOwnCoefficients) {
  set(1, 64, 64);
  EXPECT_EQ(f.frequency, 0.03125f);
  EXPECT_EQ(f.damping, 0.5f);
  EXPECT_EQ(f.ladderGain, 0.0f);

  set(7, 128, 0);  // ladder: the state-variable pair keeps its values
  EXPECT_EQ(f.frequency, 0.03125f);
  EXPECT_EQ(f.damping, 0.5f);
  EXPECT_NEAR(f.ladderGain, 0.4f, 1e-7f);

  // 9 chooses ladder coefficients (signed low byte 9 >= 6) yet renders as mode 1.
  set(9, 0, 0);
  EXPECT_EQ(f.frequency, 0.03125f);
  EXPECT_NEAR(f.ladderGain, 0.00043941f, 1e-8f);
  EXPECT_EQ(f.mode & 7, 1);

  // 250 is -6 as a signed byte: state-variable coefficients, rendered as ladder high-pass.
  set(250, 0, 0);
  // Both values differ from the 0.03125 and 0.5 kept so far, which proves that the pair was
  // written again: cutoff 0 gives 2^-10 and resonance 0 gives 1.
  EXPECT_EQ(f.frequency, 1.0f / 1024.0f);
  EXPECT_EQ(f.damping, 1.0f);
}

TEST_F(FilterTest, BypassCopiesExactlyNSamplesOrLeavesTheBufferAlone) {
  set(0, 64, 64);
  float in[6] = {1, -2, 3, -4, 5, -6};
  // The 9s are markers. Rendering 4 of 6 samples must leave the last two in place, so a copy that
  // runs too far shows up.
  float out[6] = {9, 9, 9, 9, 9, 9};
  filterRender(&f, in, out, 4);
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, -2, 3, -4, 9, 9}));
  filterRender(&f, in, in, 6);
  EXPECT_EQ(std::vector<float>(in, in + 6), (std::vector<float>{1, -2, 3, -4, 5, -6}));
}

TEST_F(FilterTest, StateVariableAtRestSettlesAtItsSmallOffset) {
  // The +t on the input and the -t in the first pass leave low near -q*t/(2F) and band near
  // +t/(2F): 2^-9 at cutoff 0 (F = 2^-10) and resonance 0 (q = 1).
  set(1, 0, 0);
  // The long run is needed because at F = 2^-10 and q = 1 a disturbance takes about 1000 samples
  // to fall by a factor of e.
  const float low = settle(0.0f, 200000);
  EXPECT_NEAR(low, -0.00195f, 1e-5f);
  EXPECT_NEAR(f.band, 0.00195f, 1e-5f);
}

TEST_F(FilterTest, SettledOutputsForAConstantInput) {
  struct Case { float mode, cutoff, resonance, input, expected, tolerance; };
  // Mode 6 traced: at resonance 0 there is no feedback, so three stages settle near 0.5. The last
  // repeats y = 0.0280274 * 0.5 + 0.9719726 * s, then s = y - y^3 / 6. At s = 0.31125, y is
  // 0.31654 and the cubic takes off 0.00529, which returns the same s.
  const Case cases[] = {
      {5, 64, 0, 0.5f, 0.5000037f, 2e-7f},  // peak with q = 1 passes the input, plus its offset
      {6, 64, 0, 0.5f, 0.31125f, 1e-5f},    // the cubic acts inside the last stage's recursion
      {7, 64, 0, 0.5f, 0.5f - 0.31125f, 1e-5f},
      // Low-pass unity and high-pass nothing at DC, both off by the band's offset t/(2F).
      {1, 64, 0, 0.5f, 0.5f, 1e-4f},
      {3, 64, 0, 0.5f, 0.0f, 1e-4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    filterInit(&f);
    set(c.mode, c.cutoff, c.resonance);
    EXPECT_NEAR(settle(c.input, 20000), c.expected, c.tolerance);
  }
}

// Peak of the settled response to a sine of the given cycles per sample and amplitude 0.25.
float sineResponse(VoiceFilter* f, double cycles) {
  const int n = 16384;
  std::vector<float> buf(n);
  for (int i = 0; i < n; i++) buf[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * cycles * i));
  filterRender(f, buf.data(), buf.data(), n);
  float peak = 0;
  // The first half is skipped as settling time. The slowest probe, about 0.001 cycles per sample,
  // still completes about eight cycles in the other 8192 samples, so its crest is seen.
  for (int i = n / 2; i < n; i++) peak = std::max(peak, std::fabs(buf[i]));
  return peak / 0.25f;
}

TEST_F(FilterTest, EachModeShapesTheSpectrumAsNamed) {
  // Cutoff 64 (F = 2^-5, twice oversampled) puts the state-variable corner near 440 Hz at
  // 44100 Hz; probe a decade below, at the corner and a factor 20 above.
  const double fc = 2 * std::asin(0.03125 / 2) / (2 * M_PI) * 2;  // cycles per sample
  // Any leaves a probe unchecked.
  enum Expect { Pass, Block, Any };
  struct Case { float mode; Expect below, at, above; };
  const Case cases[] = {
      {1, Pass, Pass, Block},   // low
      {2, Block, Pass, Block},  // band
      {3, Block, Pass, Pass},   // high
      {4, Pass, Block, Pass},   // notch
      {5, Pass, Pass, Pass},    // peak at resonance 0: the input itself
      {6, Pass, Any, Block},    // ladder low
      {7, Any, Any, Pass},      // ladder high, input minus the low output: lags, so only above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The loop turns by 2 * asin(F / 2) per pass and makes two passes per sample, so fc is about
    // 0.00995 cycles per sample. The top probe is then about 0.199, still below the limit of 0.5.
    const double probes[3] = {fc / 10, fc, fc * 20};
    const Expect expected[3] = {c.below, c.at, c.above};
    for (int k = 0; k < 3; k++) {
      filterInit(&f);
      set(c.mode, 64, 0);
      const float gain = sineResponse(&f, probes[k]);
      // The bound is well below 1 because the ladder's cubic lowers the level even in its pass
      // band.
      if (expected[k] == Pass) {
        EXPECT_GT(gain, 0.6f) << "probe " << k;
      } else if (expected[k] == Block) {
        EXPECT_LT(gain, 0.25f) << "probe " << k;
      }
    }
  }
}

// The two passes per sample written out plainly, state by state, as a reference for the
// rendering routines.
float referenceStep(VoiceFilter& f, float x) {
  const float t = 1.0f / 262144.0f;
  const int mode = f.mode & 7;
  if (mode == 0) return x;
  if (mode <= 5) {
    const float xi = x + t;
    // Only the first pass subtracts t. Each pass moves low with the old band, derives high from
    // the new low, then moves band.
    f.low = f.low + (f.band * f.frequency - t);
    float high = (xi - f.band * f.damping) - f.low;
    f.band = f.band + high * f.frequency;
    f.low = f.low + f.band * f.frequency;
    high = (xi - f.band * f.damping) - f.low;
    f.band = f.band + high * f.frequency;
    // Entry 0 only fills the index, since mode 0 has already returned. The high used here was
    // computed before the last band update, while low and band are the final values.
    const float out[6] = {0, f.low, f.band, high, high + f.low, (high + f.band) + f.low};
    return out[mode];
  }
  for (int pass = 0; pass < 2; pass++) {
    // The feedback uses stage4 from the previous pass, so it lags by one pass.
    const float u = (x + t) - f.stage4 * f.ladderFeedback;
    // The old outputs are saved before they are overwritten, because each stage sums the previous
    // stage's old and new output.
    const float s1 = f.stage1, s2 = f.stage2, s3 = f.stage3;
    f.stage1 = (u + f.stage0) * f.ladderGain + f.stage1 * f.ladderPole;
    f.stage2 = (s1 + f.stage1) * f.ladderGain + f.stage2 * f.ladderPole;
    f.stage3 = (s2 + f.stage2) * f.ladderGain + f.stage3 * f.ladderPole;
    f.stage4 = (s3 + f.stage3) * f.ladderGain + f.stage4 * f.ladderPole;
    // The result is stored back, so the cubic also shapes the next pass and the feedback, not just
    // the output.
    f.stage4 = f.stage4 - ((f.stage4 * f.stage4) * f.stage4) * 0.16666667f;
    f.stage4 = f.stage4 - t;
    // Holds the bare input, without t or feedback. The first pass thus pairs x with the previous
    // sample, the second pairs it with itself.
    f.stage0 = x;
  }
  return mode == 6 ? f.stage4 : x - f.stage4;
}

TEST_F(FilterTest, EveryModeFollowsItsRecursionsExactly) {
  // Resonance well above 0, so the ladder's feedback term takes part.
  for (int mode = 0; mode < 8; mode++) {
    for (float cutoff : {0.0f, 70.0f, 128.0f}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " cutoff " << cutoff);
      filterInit(&f);
      set(static_cast<float>(mode), cutoff, 100);
      // Copied after set(), so the reference starts with the same coefficients and state.
      VoiceFilter ref = f;
      std::vector<float> buf(300), expected(300);
      // The sine's phase step grows by about 0.026 radians per sample and passes pi near i = 121,
      // so the input sweeps the whole band. The square wave adds jumps every 40 samples.
      for (int i = 0; i < 300; i++) buf[i] = 0.6f * std::sin(0.013f * i * i) + ((i / 40) % 2) * 0.3f;
      for (int i = 0; i < 300; i++) expected[i] = referenceStep(ref, buf[i]);
      filterRender(&f, buf.data(), buf.data(), 300);
      ASSERT_EQ(buf, expected);
      EXPECT_EQ(f.low, ref.low);
      EXPECT_EQ(f.band, ref.band);
      EXPECT_EQ(f.stage0, ref.stage0);
      EXPECT_EQ(f.stage4, ref.stage4);
    }
  }
}

TEST_F(FilterTest, StrideTwoWalksOneSideOnly) {
  for (float mode : {2.0f, 6.0f}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    float stereo[16], mono[8];
    for (int i = 0; i < 8; i++) {
      mono[i] = stereo[2 * i] = std::sin(0.7f * i);
      // Values far from the signal mark the other side, so any write to it is noticed.
      stereo[2 * i + 1] = 100.0f + i;
    }
    VoiceFilter other{};
    filterInit(&f);
    filterInit(&other);
    set(mode, 90, 40);
    // Copied before the stride changes, so other still walks the mono buffer. The count of 8 means
    // frames, not floats.
    other = f;
    f.stride = 2;
    filterRender(&f, stereo, stereo, 8);
    filterRender(&other, mono, mono, 8);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(stereo[2 * i], mono[i]);
      EXPECT_EQ(stereo[2 * i + 1], 100.0f + i);
    }
  }
}

TEST_F(FilterTest, SplitBuffersGiveTheSameSamplesAsOneRender) {
  for (float mode : {1.0f, 4.0f, 6.0f, 7.0f}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    std::vector<float> whole(200), split(200);
    for (int i = 0; i < 200; i++) whole[i] = split[i] = std::sin(0.05f * i * i);
    filterInit(&f);
    set(mode, 100, 120);
    VoiceFilter g = f;
    filterRender(&f, whole.data(), whole.data(), 200);
    // The second call must continue from the state the first one left in g. 77 is odd, so a loop
    // working in blocks also has to handle a remainder.
    filterRender(&g, split.data(), split.data(), 77);
    filterRender(&g, split.data() + 77, split.data() + 77, 123);
    EXPECT_EQ(whole, split);
  }
}

TEST_F(FilterTest, SerialPairGivesTheSameSamplesAsTwoRenders) {
  for (int m1 = 0; m1 < 8; m1++) {
    for (int m2 = 0; m2 < 8; m2++) {
      SCOPED_TRACE(testing::Message() << "modes " << m1 << ", " << m2);
      VoiceFilter a{}, b{};
      filterInit(&a);
      filterInit(&b);
      const float pa[3] = {static_cast<float>(m1), 96, 100};
      const float pb[3] = {static_cast<float>(m2), 50, 70};
      filterSet(&a, pa);
      filterSet(&b, pb);
      // Rendering changes the filters, so the twins are taken first.
      VoiceFilter a2 = a, b2 = b;
      std::vector<float> fused(100), apart(100);
      for (int i = 0; i < 100; i++) fused[i] = apart[i] = std::sin(0.2f * i) + ((i / 9) % 2) * 0.5f;
      filterRenderSerial(&a, &b, fused.data(), 100);
      filterRender(&a2, apart.data(), apart.data(), 100);
      filterRender(&b2, apart.data(), apart.data(), 100);
      ASSERT_EQ(fused, apart);
      ASSERT_EQ(a.low, a2.low);
      ASSERT_EQ(b.band, b2.band);
      ASSERT_EQ(a.stage4, a2.stage4);
      ASSERT_EQ(b.stage1, b2.stage1);
    }
  }
}

TEST_F(FilterTest, PairOverTwoBuffersGivesTheSameSamplesAsTwoRenders) {
  for (int m1 = 0; m1 < 8; m1++) {
    for (int m2 = 0; m2 < 8; m2++) {
      SCOPED_TRACE(testing::Message() << "modes " << m1 << ", " << m2);
      VoiceFilter a{}, b{};
      filterInit(&a);
      filterInit(&b);
      const float pa[3] = {static_cast<float>(m1), 96, 100};
      const float pb[3] = {static_cast<float>(m2), 50, 70};
      filterSet(&a, pa);
      filterSet(&b, pb);
      VoiceFilter a2 = a, b2 = b;
      std::vector<float> x(100), y(100);
      for (int i = 0; i < 100; i++) {
        x[i] = std::sin(0.2f * i) + ((i / 9) % 2) * 0.5f;
        // A different signal from x, so that mixing up the two buffers or filters would show.
        y[i] = std::sin(0.03f * i * i);
      }
      std::vector<float> x2 = x, y2 = y;
      filterRenderPair(&a, x.data(), &b, y.data(), 100);
      filterRender(&a2, x2.data(), x2.data(), 100);
      filterRender(&b2, y2.data(), y2.data(), 100);
      ASSERT_EQ(x, x2);
      ASSERT_EQ(y, y2);
      for (auto [p, q] : {std::pair{&a, &a2}, std::pair{&b, &b2}}) {
        ASSERT_EQ(p->low, q->low);
        ASSERT_EQ(p->band, q->band);
        ASSERT_EQ(p->stage0, q->stage0);
        ASSERT_EQ(p->stage4, q->stage4);
        ASSERT_EQ(p->stage1, q->stage1);
      }
    }
  }
}

TEST_F(FilterTest, FourOverFourBuffersGiveTheSameSamplesAsFourRenders) {
  // Every mode four times (one loop), and mixes that run as pairs.
  std::vector<std::array<int, 4>> modeSets;
  for (int m = 0; m < 8; m++) modeSets.push_back({m, m, m, m});
  modeSets.push_back({6, 6, 6, 2});
  // The second filter runs with the frequency and damping left by filterInit, unlike its
  // neighbours.
  modeSets.push_back({1, 9, 1, 1});  // 9 renders as 1 with ladder coefficients only
  for (const auto& modes : modeSets) {
    SCOPED_TRACE(testing::Message() << "modes " << modes[0] << modes[1] << modes[2] << modes[3]);
    VoiceFilter g[4]{}, h[4]{};
    std::vector<float> x[4], y[4];
    for (int k = 0; k < 4; k++) {
      filterInit(&g[k]);
      // Cutoffs 40, 65, 90, 115 and resonances 20, 50, 80, 110 keep the four apart, so swapped
      // coefficients would change the samples.
      const float p[3] = {static_cast<float>(modes[k]), 40.0f + 25 * k, 30.0f * k + 20};
      filterSet(&g[k], p);
      h[k] = g[k];
      x[k].resize(90);
      for (int i = 0; i < 90; i++) x[k][i] = std::sin(0.05f * (k + 1) * i) + ((i / 7) % 2) * 0.4f;
      y[k] = x[k];
    }
    VoiceFilter* const gp[4] = {&g[0], &g[1], &g[2], &g[3]};
    float* const xp[4] = {x[0].data(), x[1].data(), x[2].data(), x[3].data()};
    // The second frame starts from the state stored by the first, so a state value not written
    // back shows up as differing samples.
    for (int frame = 0; frame < 2; frame++) {
      filterRenderFour(gp, xp, 90);
      for (int k = 0; k < 4; k++) filterRender(&h[k], y[k].data(), y[k].data(), 90);
      for (int k = 0; k < 4; k++) ASSERT_EQ(x[k], y[k]) << "filter " << k << " frame " << frame;
    }
  }
}

}  // namespace
}  // namespace copper
