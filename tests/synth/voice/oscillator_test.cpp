#include "synth/voice/oscillator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <set>
#include <vector>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

// Sample-rate constants of 44100 Hz, set here so the oscillator can be tested alone.
class OscillatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = synthConst;
    synthConst.pitchReference = (261.62558f * 2147483648.0f) / 44100.0f;
    synthConst.timeScale = 1.0f;
  }
  void TearDown() override { synthConst = saved; }

  // Parameters: mode, ring, transpose, detune, colour, gain; basePitch as the voice sets it.
  static Oscillator make(float mode, float ring, float colour, float gain = 128.0f,
                         float transpose = 64.0f, float detune = 64.0f, int index = 0) {
    Oscillator osc{};
    oscInit(&osc, index);
    osc.basePitch = 60.0f;
    const float p[6] = {mode, ring, transpose, detune, colour, gain};
    oscSet(&osc, p);
    return osc;
  }

  SynthConstants saved;
  FpModeGuard fp;
};

TEST_F(OscillatorTest, ParameterMapping) {
  struct Case {
    float transpose, detune, basePitch;
    uint32_t increment;
  };
  const Case pitches[] = {
      {64, 64, 60, 12740060u}, {64, 64, 72, 25480120u}, {76, 64, 60, 25480120u},
      {52, 64, 72, 12740060u},  // one octave down again
      {64, 64, 200, 0x80000000u},  // beyond half the rate: out of range
  };
  for (const Case& c : pitches) {
    Oscillator osc{};
    oscInit(&osc, 0);
    osc.basePitch = c.basePitch;
    const float p[6] = {1, 0, c.transpose, c.detune, 64, 128};
    oscSet(&osc, p);
    EXPECT_EQ(osc.increment, c.increment) << c.transpose << " " << c.basePitch;
  }
  // Detune spans half a semitone each way; the noise filter follows transpose and
  // detune only.
  Oscillator osc = make(4, 0, 0, 128, 64, 0);
  EXPECT_EQ(osc.pitchOffset, -0.5f);
  osc = make(4, 0, 0);
  EXPECT_EQ(osc.noiseFrequency, 0.03125f);
  EXPECT_EQ(osc.noiseDamping, 1.0f);
  EXPECT_EQ(osc.gain, 1.0f);

  struct Colour {
    float colour;
    uint32_t threshold;
    float damping;
  };
  const Colour colours[] = {{0, 0, 1.0f},
                            {32, 0x40000000u, 0.5f},
                            {64, 0x80000000u, 1.0f - std::sqrt(0.5f)},
                            {128, 0, 0.0f},
                            {127, 2u * 127u * 16777216u, 1.0f - std::sqrt(127.0f / 128.0f)}};
  for (const Colour& c : colours) {
    osc = make(1, 0, c.colour);
    EXPECT_EQ(osc.threshold, c.threshold) << c.colour;
    EXPECT_EQ(osc.noiseDamping, c.damping) << c.colour;
  }
  osc = make(9.4f, 2.5f, 0);
  EXPECT_EQ(osc.mode, 9);
  EXPECT_EQ(osc.flags, 2);  // ties to even
}

// oscSet keeps the powers of an unchanged pitch, and an oscillator that is off has none: after
// any run of sets and note-ons a sounding oscillator's pitch values must be those of one set once
// from the same parameters and base pitch.
TEST_F(OscillatorTest, PitchFollowsEverySetAndNoteOn) {
  struct Step {
    bool noteOn;  // the voice's note-on: a new base pitch and oscUpdatePitch, no set
    float mode, transpose, detune, gain, basePitch;
  };
  const Step steps[] = {
      {false, 1, 64, 64, 128, 60},  {false, 1, 64, 64, 100, 60},  // gain alone
      {false, 1, 64, 64, 100, 67},  // base pitch alone
      {false, 1, 70, 64, 100, 67},  {false, 1, 70, 30, 90, 67},   // offset and more
      {true, 1, 70, 30, 90, 72},    {false, 1, 70, 30, 80, 67},   // note-on, then gain at the set's base
      {true, 1, 70, 30, 80, 72},    {false, 1, 70, 30, 80, 67},   // note-on, then the same set as before it
      {true, 1, 70, 30, 80, 48},    {false, 1, 64, 64, 80, 48},   // note-on, then the offset
      {false, 1, 64, NAN, 80, 0},   {false, 1, 64, NAN, 70, 0},   {false, 1, 64, 64, 70, 0},
      {false, 0, 64, 64, 70, 0},    {false, 0, 64, 64, 70, 5},    // off: the base pitch moves
      {false, 3, 64, 64, 70, 5},                                  // and on again
      {false, 0, 64, 64, 70, 5},    {false, 0, 80, 64, 70, 5},    {false, 2, 80, 64, 70, 5},
      {false, 0, 80, 64, 70, 5},    {true, 0, 80, 64, 70, 9},     {false, 0, 60, 64, 70, 9},
      {false, 4, 60, 64, 70, 9},    // off, a note-on, a new offset, then on
  };
  Oscillator osc{};
  oscInit(&osc, 0);
  for (size_t k = 0; k < std::size(steps); k++) {
    const Step& s = steps[k];
    const float p[6] = {s.mode, 0, s.transpose, s.detune, 64, s.gain};
    osc.basePitch = s.basePitch;
    if (s.noteOn) oscUpdatePitch(&osc);
    else oscSet(&osc, p);
    if (s.mode == 0) continue;
    Oscillator fresh{};
    oscInit(&fresh, 0);
    fresh.basePitch = s.basePitch;
    oscSet(&fresh, p);
    EXPECT_EQ(osc.increment, fresh.increment) << "step " << k;
    EXPECT_EQ(std::bit_cast<uint32_t>(osc.noiseFrequency), std::bit_cast<uint32_t>(fresh.noiseFrequency))
        << "step " << k;
    EXPECT_EQ(std::bit_cast<uint32_t>(osc.pitchOffset), std::bit_cast<uint32_t>(fresh.pitchOffset)) << "step " << k;
  }
}

// The mean of the ideal triangle or pulse over [t0, t1], t1 > t0, from its primitive, in
// double: the independent check of the closed forms.
double idealMean(int mode, double c, double g, double t0, double t1) {
  auto prim = [&](double t) {
    double whole = std::floor(t), f = t - whole;
    if (mode == 1) {
      double v = f < c ? -g * f + g * f * f / c
                        : g * (f - c) - g * (f - c) * (f - c) / (1.0 - c);
      return v;  // a whole cycle has mean 0
    }
    double cycle = 2.0 * g * c - g;
    double v = f <= c ? g * f : g * c - g * (f - c);
    return whole * cycle + v;
  };
  return (prim(t1) - prim(t0)) / (t1 - t0);
}

TEST_F(OscillatorTest, BoxFilteredShapesAreTheMeanOfTheIdealWave) {
  struct Case {
    int mode;
    float colour;
    uint32_t increment, phase;
  };
  // Increments and phases are multiples of 512 so that the phase conversion is exact.
  const Case cases[] = {
      {1, 64, 0x02000000u, 0},          {1, 20, 0x05123400u, 0x12345600u},
      {1, 110, 0x0F000200u, 0xF0000000u}, {1, 0, 0x03000000u, 0},
      {1, 64, 0x41234400u, 0x11111000u}, {1, 100, 0x7FFFFE00u, 0x33333200u},
      {1, 3, 0x2F000000u, 0},           {2, 32, 0x02000000u, 0},
      {2, 90, 0x0A001200u, 0xABCDEE00u}, {2, 64, 0x43210000u, 0x01234400u},
      {2, 5, 0x21000000u, 0x00001000u},  {2, 126, 0x35000000u, 0x10000000u},
  };
  std::set<int> seen[3];
  for (const Case& c : cases) {
    Oscillator osc = make(static_cast<float>(c.mode), 0, c.colour, 96);
    osc.increment = c.increment;
    osc.phase = c.phase;
    const double cf = (osc.threshold >> 9) * 0x1p-23;
    const double d = (c.increment >> 9) * 0x1p-23;
    float buf[300] = {};
    uint32_t phase = c.phase;
    oscRender(&osc, buf, 300);
    for (int i = 0; i < 300; ++i) {
      const bool a = phase - c.increment < osc.threshold, w = phase < c.increment,
                 b = phase < osc.threshold;
      seen[c.mode].insert(a * 4 + w * 2 + b);
      const double end = (phase >> 9) * 0x1p-23 + 1.0;
      const double expected = idealMean(c.mode, cf, 0.75, end - d, end);
      ASSERT_NEAR(buf[i], expected, 2e-4) << "mode " << c.mode << " colour " << c.colour
                                          << " sample " << i << " case " << a * 4 + w * 2 + b;
      phase += c.increment;
    }
    EXPECT_EQ(osc.phase, phase);
  }
  // Every case a forward step of less than a cycle can reach was met (0,0,1 and 1,1,0
  // cannot occur).
  EXPECT_EQ(seen[1], (std::set<int>{0, 2, 3, 4, 5, 7}));
  EXPECT_EQ(seen[2], (std::set<int>{0, 2, 3, 4, 5, 7}));
}

TEST_F(OscillatorTest, GivenShapeValues) {
  // Triangle at the quarter cycle: the mean over 0.2421875 .. 0.25.
  Oscillator osc = make(1, 0, 64);
  osc.increment = 0x02000000u;
  osc.phase = 0x40000000u;
  float v[1] = {0};
  oscRender(&osc, v, 1);
  EXPECT_EQ(v[0], -0.015625f);

  // Pulse of width 0.25: wholly inside, wholly outside and split in half by the edge.
  osc = make(2, 0, 32, 64);
  osc.increment = 0x02000000u;
  struct Pulse {
    uint32_t phase;
    float expected;
  };
  for (Pulse p : {Pulse{0x20000000u, 0.5f}, Pulse{0x41000000u, 0.0f}, Pulse{0x80000000u, -0.5f}}) {
    osc.phase = p.phase;
    v[0] = 0;
    oscRender(&osc, v, 1);
    EXPECT_EQ(v[0], p.expected) << std::hex << p.phase;
  }

  // Colour 128 wraps the pulse width to 0: a constant -G.
  osc = make(2, 0, 128, 64);
  float buf[256] = {};
  oscRender(&osc, buf, 256);
  for (float x : buf) ASSERT_EQ(x, -0.5f);

  struct Sine {
    uint32_t phase;
    float expected;
  };
  for (Sine s : {Sine{0, 0.0f}, Sine{0x40000000u, 0.9999935f}, Sine{0xC0000000u, -0.9999936f},
                 Sine{0x20000000u, 0.7071066f}}) {
    osc = make(3, 0, 0, 64);
    osc.phase = s.phase;
    v[0] = 0;
    oscRender(&osc, v, 1);
    EXPECT_NEAR(v[0], s.expected * 0.5f, 3e-8f) << std::hex << s.phase;
  }
}

TEST_F(OscillatorTest, SineFollowsTheTrueSine) {
  Oscillator osc = make(3, 0, 0, 128, 64, 71);
  float buf[280] = {};
  uint32_t phase = osc.phase;
  oscRender(&osc, buf, 280);
  for (int i = 0; i < 280; ++i) {
    ASSERT_NEAR(buf[i], std::sin(2.0 * M_PI * phase / 4294967296.0), 1e-5) << i;
    phase += osc.increment;
  }
}

TEST_F(OscillatorTest, NoiseStartsFromItsSeed) {
  Oscillator osc = make(4, 0, 0);
  float v[2] = {0, 0};
  oscRender(&osc, v, 1);
  EXPECT_EQ(lcgNext(0xDEADBEEFu), 0xACA226E6u);
  EXPECT_EQ(osc.noiseState, 0xACA226E6u);
  EXPECT_NEAR(v[0], 0.35959521f, 3e-8f);
  EXPECT_EQ(osc.phase, 0u);

  // Each oscillator of a voice has its own seed.
  Oscillator second = make(4, 0, 0, 128, 64, 64, 1), third = make(4, 0, 0, 128, 64, 64, 2);
  EXPECT_EQ(second.noiseState, 0xBAADF00Du);
  EXPECT_EQ(third.noiseState, 0xD3ADC0DEu);

  // A high colour turns the noise into a ringing band around the filter frequency
  // (2^-5 of the rate): neighbouring samples become strongly alike.
  auto lagOneCorrelation = [](float colour) {
    Oscillator osc = make(4, 0, colour);
    std::vector<float> x(4000, 0.0f);
    for (int k = 0; k < 4000; k += 200) oscRender(&osc, x.data() + k, 200);
    double r0 = 0, r1 = 0;
    for (int i = 1; i < 4000; ++i) {
      r0 += x[i] * x[i];
      r1 += x[i] * x[i - 1];
    }
    return r1 / r0;
  };
  EXPECT_LT(std::fabs(lagOneCorrelation(0)), 0.1);
  EXPECT_GT(lagOneCorrelation(126), 0.9);
}

TEST_F(OscillatorTest, PhaseModulatedSine) {
  Oscillator osc = make(5, 0, 0, 100, 64, 80);
  const float g = osc.gain;
  float buf[64] = {};
  uint32_t phase = osc.phase;
  oscRender(&osc, buf, 64);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(buf[i], sinApprox((1.0f + (phaseToFloat(phase) - 1.0f)) * 6.2831855f) * g) << i;
    phase += osc.increment;
  }
  // A modulator of 0.25 shifts by half a cycle: the sine turns over.
  Oscillator shifted = make(5, 0, 0, 100, 64, 80);
  float mod[64];
  for (float& m : mod) m = 0.25f;
  oscRender(&shifted, mod, 64);
  for (int i = 0; i < 64; ++i) ASSERT_NEAR(mod[i], -buf[i], 2e-5f) << i;
}

// How each mode combines with what the earlier oscillators left in voiceWork.
TEST_F(OscillatorTest, CombiningWithTheBuffer) {
  auto inst = std::make_unique<SynthInstance>();
  SynthInstance* savedCurrent = synthCurrent;
  synthCurrent = inst.get();
  for (int i = 0; i < 2 * maxFrameLength; ++i) {
    inst->auxBusA[i] = 0.01f * (i % 17) - 0.05f;
    inst->auxBusB[i] = 0.02f * (i % 5) - 0.03f;
  }
  float prior[32];
  for (int i = 0; i < 32; ++i) prior[i] = 0.1f + 0.03f * i;

  for (int mode = 0; mode <= 9; ++mode) {
    const bool replaces = (mode & 7) >= 5;
    Oscillator alone = make(static_cast<float>(mode), 0, 40, 90, 64, 70);
    float zero[32] = {};
    oscRender(&alone, zero, 32);  // the signal itself (mode 5 with no modulator)
    for (float ring : {0.0f, 1.0f, 2.0f}) {
      Oscillator osc = make(static_cast<float>(mode), ring, 40, 90, 64, 70);
      float buf[32];
      std::copy(prior, prior + 32, buf);
      oscRender(&osc, buf, 32);
      uint32_t phase = 0;
      for (int i = 0; i < 32; ++i) {
        float expected;
        if ((mode & 7) == 0) {
          expected = prior[i];
        } else if (mode == 5) {
          // The phase-modulated sine hears the buffer as its modulator, then replaces it or,
          // with the ring bit, multiplies it.
          const float v = sinApprox((prior[i] * 2.0f + phaseToFloat(phase)) * 6.2831855f) * osc.gain;
          expected = ring == 1.0f ? prior[i] * v : v;
          phase += osc.increment;
        } else if (ring == 1.0f) {
          expected = prior[i] * zero[i];
        } else {
          expected = replaces ? zero[i] : prior[i] + zero[i];
        }
        ASSERT_EQ(buf[i], expected) << "mode " << mode << " ring " << ring << " sample " << i;
      }
      EXPECT_EQ(osc.phase, alone.phase) << mode;
    }
    const bool steps = mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 9;
    EXPECT_EQ(alone.phase != 0, steps) << mode;
  }
  // Aux inputs are (left + right) * G * 0.6 of their bus.
  Oscillator aux = make(7, 0, 0, 64);
  float v[3] = {};
  oscRender(&aux, v, 3);
  EXPECT_EQ(v[2], ((inst->auxBusB[4] + inst->auxBusB[5]) * 0.5f) * 0.6f);
  // The ring bit on a cleared buffer stays silent.
  Oscillator ringed = make(3, 1, 0);
  float cleared[16] = {};
  oscRender(&ringed, cleared, 16);
  for (float x : cleared) EXPECT_EQ(x, 0.0f);
  synthCurrent = savedCurrent;
}

// Only the low three bits of the mode select the shape: 8 is off, 9 the triangle, and so on.
TEST_F(OscillatorTest, ModeIsTakenAndSeven) {
  auto inst = std::make_unique<SynthInstance>();
  SynthInstance* savedCurrent = synthCurrent;
  synthCurrent = inst.get();
  for (int i = 0; i < 2 * maxFrameLength; ++i) {
    inst->auxBusA[i] = 0.03f * (i % 7) - 0.1f;
    inst->auxBusB[i] = 0.05f - 0.02f * (i % 3);
  }
  for (int mode : {8, 9, 10, 11, 12, 13, 14, 15, -7}) {
    Oscillator wide = make(static_cast<float>(mode), 0, 40, 90, 64, 70);
    Oscillator narrow = make(static_cast<float>(mode & 7), 0, 40, 90, 64, 70);
    float a[48], b[48];
    for (int i = 0; i < 48; ++i) a[i] = b[i] = 0.2f - 0.01f * i;
    oscRender(&wide, a, 48);
    oscRender(&narrow, b, 48);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(a[i], b[i]) << "mode " << mode << " sample " << i;
    EXPECT_EQ(wide.phase, narrow.phase) << mode;
    EXPECT_EQ(wide.noiseState, narrow.noiseState) << mode;
  }
  synthCurrent = savedCurrent;
}

TEST_F(OscillatorTest, SplitRenderMatchesWhole) {
  for (int mode : {1, 2, 3, 4, 5}) {
    Oscillator a = make(static_cast<float>(mode), 0, 45, 100, 70, 50);
    Oscillator b = a;
    float whole[280], split[280];
    for (int i = 0; i < 280; ++i) whole[i] = split[i] = 0.001f * (i % 13);
    oscRender(&a, whole, 280);
    oscRender(&b, split, 1);
    oscRender(&b, split + 1, 139);
    oscRender(&b, split + 140, 140);
    for (int i = 0; i < 280; ++i) ASSERT_EQ(whole[i], split[i]) << "mode " << mode << " " << i;
  }
}

TEST_F(OscillatorTest, PairRenderMatchesTwoRenders) {
  // Noise pairs (share one loop) with and without ring, and pairs that fall back.
  struct Case { float mode1, ring1, mode2, ring2; };
  const Case cases[] = {{4, 0, 4, 0}, {4, 1, 4, 1}, {4, 0, 4, 1}, {4, 0, 1, 0}, {2, 1, 12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modes " << c.mode1 << ", " << c.mode2 << " rings "
                                    << c.ring1 << ", " << c.ring2);
    Oscillator a = make(c.mode1, c.ring1, 30, 100, 70, 50, 0);
    Oscillator b = make(c.mode2, c.ring2, 90, 60, 58, 80, 2);
    Oscillator a2 = a, b2 = b;
    std::vector<float> x(150), y(150);
    for (int i = 0; i < 150; i++) {
      x[i] = std::sin(0.1f * i);
      y[i] = 0.5f - std::cos(0.02f * i);
    }
    std::vector<float> x2 = x, y2 = y;
    for (int frame = 0; frame < 2; frame++) {
      oscRenderPair(&a, x.data(), &b, y.data(), 150);
      oscRender(&a2, x2.data(), 150);
      oscRender(&b2, y2.data(), 150);
      ASSERT_EQ(x, x2);
      ASSERT_EQ(y, y2);
    }
  }
}

TEST_F(OscillatorTest, TinyStepsAndCornersStayFinite) {
  struct Case {
    int mode;
    uint32_t increment, threshold;
  };
  // Steps and corners below 512 would leave a zero fraction in the corner formulas.
  const Case cases[] = {{1, 300, 0x80000000u},  {1, 0x02000000u, 300}, {1, 0x01000000u, 1},
                        {1, 511, 511},          {2, 100, 0x40000000u}, {2, 0x02000000u, 7},
                        {1, 0, 0x80000000u}};
  for (const Case& c : cases) {
    Oscillator osc = make(static_cast<float>(c.mode), 0, 64);
    osc.increment = c.increment;
    osc.threshold = c.threshold;
    for (uint32_t start : {0u, c.threshold - 100u, c.threshold, 0xFFFFFF00u}) {
      osc.phase = start;
      float buf[280] = {};
      oscRender(&osc, buf, 280);
      for (float x : buf) {
        ASSERT_TRUE(std::isfinite(x)) << c.mode << " " << c.increment << " " << c.threshold;
        ASSERT_LE(std::fabs(x), 2.5f) << c.mode << " " << c.increment << " " << c.threshold;
      }
    }
  }
}

}  // namespace
}  // namespace copper
