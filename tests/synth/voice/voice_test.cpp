#include "synth/voice/voice.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include "synth/synth.h"
#include "synth/voice/voice_lanes.h"
#include "support/bank_builder.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;

constexpr float t = 1.0f / 262144.0f;  // 2^-18 added by every voice

// A bare voice on an initialised instance (for synthConst and synthCurrent), driven directly.
class VoiceTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> bank = buildBank({PatchBytes{}});
  Instance synth{bank};
  PatchBytes patch;
  Voice voice{};

  void SetUp() override { voiceInit(&voice); }
  void set(Voice* v) {
    float p[voiceParamCount];
    for (int i = 0; i < voiceParamCount; i++) p[i] = patch[i];
    voiceSet(v, p);
  }
  // Sets the patch, starts a note and steps one frame, as event handling and the frame loop do.
  void start(Voice* v, int key = 60) {
    set(v);
    voiceNoteOn(v, key, 100);
    set(v);
    voiceFrameUpdate(v);
  }
  // Renders one frame of v into a cleared channelWork and returns it.
  std::vector<float> render(Voice* v, int n = 128) {
    std::memset(synth->channelWork, 0, sizeof synth->channelWork);
    voiceRender(v, n);
    return std::vector<float>(synth->channelWork, synth->channelWork + 2 * n);
  }
  std::vector<float> left(const std::vector<float>& stereo) {
    std::vector<float> l(stereo.size() / 2);
    for (size_t i = 0; i < l.size(); i++) l[i] = stereo[2 * i] - t;
    return l;
  }
};

TEST_F(VoiceTest, PanIsConstantPower) {
  struct Case { uint8_t pan; float left, right; };
  const Case cases[] = {{0, 1.0f, 0.0f}, {64, 0.70710677f, 0.70710677f}, {128, 0.0f, 1.0f},
                        {32, std::sqrt(0.75f), 0.5f}};
  for (const Case& c : cases) {
    patch[0] = c.pan;
    set(&voice);
    EXPECT_EQ(voice.leftGain, c.left) << "pan " << int(c.pan);
    EXPECT_EQ(voice.rightGain, c.right) << "pan " << int(c.pan);
  }
}

TEST_F(VoiceTest, BalanceSetsTheParallelMix) {
  struct Case { float balance, mix1, mix2; };
  const Case cases[] = {{0, 1, 0}, {128, 0, 1}, {64, 1, 1}, {96, 0.5f, 1}, {32, 1, 0.5f},
                        {63.75f, 1.00390625f, 1}};  // -0.25 rounds to 0: the k >= 0 branch
  for (const Case& c : cases) {
    float p[voiceParamCount];
    for (int i = 0; i < voiceParamCount; i++) p[i] = patch[i];
    p[27] = c.balance;
    voiceSet(&voice, p);
    EXPECT_EQ(voice.filter1Mix, c.mix1) << "balance " << c.balance;
    EXPECT_EQ(voice.filter2Mix, c.mix2) << "balance " << c.balance;
  }
}

TEST_F(VoiceTest, TransposesSetTheOscillatorPitches) {
  patch[1] = 76;
  patch[2] = 3;           // oscillator 1 sine
  patch[8 + 2] = 52;      // oscillator 2 a further octave down
  start(&voice, 60);
  for (const Oscillator& o : voice.osc) EXPECT_EQ(o.basePitch, 72.0f);
  EXPECT_EQ(voice.osc[0].increment, 25480120u);
  EXPECT_EQ(voice.osc[1].increment, 12740060u);
}

TEST_F(VoiceTest, SilentVoiceAddsOnlyTheConstantOffset) {
  start(&voice);
  for (int frame = 0; frame < 3; frame++) {
    for (float x : render(&voice)) ASSERT_EQ(x, t);
    voiceFrameUpdate(&voice);
  }
}

TEST_F(VoiceTest, StateVariableOffsetLeavesThroughTheDcBlocker) {
  patch[20] = 1;  // low-pass at cutoff 0: settles near -2^-9 from rest
  start(&voice);
  std::vector<float> out;
  for (int frame = 0; frame < 400; frame++) {
    out = render(&voice);
    voiceFrameUpdate(&voice);
  }
  EXPECT_NE(voice.filter[0].low, 0.0f);
  for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], t, 1e-7f);
}

// Oscillator 1 as a sine of the given pitch, oscillator 2 as a pulse.
void twoOscillators(PatchBytes& p) {
  p[2] = 3;
  p[4] = 80;
  p[7] = 100;
  p[8] = 2;
  p[10] = 64;
  p[12] = 40;
  p[13] = 60;
}

TEST_F(VoiceTest, FilterRoutings) {
  twoOscillators(patch);
  patch[20] = 1;   // filter 1 low-pass
  patch[21] = 70;
  patch[23] = 3;   // filter 2 high-pass
  patch[24] = 90;
  patch[25] = 60;
  auto run = [&](uint8_t routing, uint8_t balance) {
    patch[26] = routing;
    patch[27] = balance;
    Voice v{};
    voiceInit(&v);
    start(&v);
    return left(render(&v));
  };
  const std::vector<float> single = run(0, 0);
  EXPECT_EQ(run(2, 0), single);          // balance 0: filter 1 alone
  EXPECT_EQ(run(1, 64), run(3, 64));     // both serial
  EXPECT_NE(run(1, 64), single);
  const std::vector<float> sum = run(2, 64);
  // Balance 128 is filter 2 alone: what a single filter 1 with filter 2's settings gives.
  const std::vector<float> filter2 = run(2, 128);
  std::swap_ranges(patch.params + 20, patch.params + 23, patch.params + 23);
  EXPECT_EQ(run(0, 0), filter2);
  for (size_t i = 0; i < sum.size(); i++) EXPECT_NEAR(sum[i], single[i] + filter2[i], 2e-6f);
}

TEST_F(VoiceTest, SingleRoutingFreezesFilterTwo) {
  twoOscillators(patch);
  patch[20] = 1;
  patch[23] = 1;
  patch[26] = 0;
  start(&voice);
  voice.filter[1].low = 0.25f;
  voice.filter[1].band = -0.125f;
  render(&voice);
  EXPECT_EQ(voice.filter[1].low, 0.25f);
  EXPECT_EQ(voice.filter[1].band, -0.125f);
  EXPECT_NE(voice.filter[0].low, 0.0f);
}

TEST_F(VoiceTest, RetriggerTwoRampsFromSilenceOverTheFirstFrame) {
  // Oscillator 1 reads aux bus A: a constant 0.5 on both sides gives 0.6.
  for (int i = 0; i < 2 * 128; i++) synth->auxBusA[i] = 0.5f;
  patch[2] = 6;
  patch[7] = 128;
  patch[58] = 2;
  patch[0] = 0;  // left only
  start(&voice);
  EXPECT_EQ(voice.amplitude, 0.0f);
  EXPECT_EQ(voice.amplitudeStep, 1.0f / 128.0f);
  const std::vector<float> out = left(render(&voice));
  const double r = synthConst.dcCoefficient;
  for (int k = 0; k < 128; k++) {
    // The DC blocker turns the constant into 0.6 * R^k; the ramp scales sample k by k/128.
    const double expected = 0.6 * std::pow(r, k) * k / 128.0;
    ASSERT_NEAR(out[k], expected, 1e-6) << "sample " << k;
  }
  EXPECT_EQ(voice.amplitude, 1.0f);
}

TEST_F(VoiceTest, RetriggerTwoRepeatsTheNoiseExactly) {
  patch[2] = 4;    // noise
  patch[7] = 128;
  patch[6] = 20;
  patch[20] = 2;   // through a band-pass, so filter states matter too
  patch[21] = 80;
  patch[58] = 2;
  start(&voice);
  const std::vector<float> first = render(&voice);
  voiceFrameUpdate(&voice);
  render(&voice);
  start(&voice);
  EXPECT_EQ(render(&voice), first);
}

TEST_F(VoiceTest, RetriggerOneRestartsPhasesAndDcOnly) {
  patch[2] = 4;
  patch[7] = 128;
  patch[8] = 1;    // a triangle to see the phase
  patch[13] = 100;
  patch[20] = 2;
  patch[58] = 1;
  start(&voice);
  const std::vector<float> first = render(&voice);
  voiceFrameUpdate(&voice);
  render(&voice);
  const uint32_t noise = voice.osc[0].noiseState;
  const float band = voice.filter[0].band;
  const float level = voice.env[0].level;
  const float amplitude = voice.amplitude;
  voice.dc.leftOut = 0.5f;
  voiceNoteOn(&voice, 60, 100);
  EXPECT_EQ(voice.osc[1].phase, 0u);
  EXPECT_EQ(voice.osc[0].noiseState, noise);
  EXPECT_EQ(voice.filter[0].band, band);
  EXPECT_EQ(voice.env[0].level, level);
  EXPECT_EQ(voice.env[0].state, EnvAttack);
  EXPECT_EQ(voice.amplitude, amplitude);
  EXPECT_EQ(voice.dc.leftOut, 0.0f);
  voiceFrameUpdate(&voice);
  EXPECT_NE(render(&voice), first);
}

TEST_F(VoiceTest, RetriggerZeroKeepsThePhases) {
  patch[2] = 1;
  patch[7] = 100;
  patch[58] = 0;
  start(&voice);
  render(&voice);
  const uint32_t phase = voice.osc[0].phase;
  ASSERT_NE(phase, 0u);
  voiceNoteOn(&voice, 62, 100);
  EXPECT_EQ(voice.osc[0].phase, phase);
  EXPECT_EQ(voice.note, 62);
  EXPECT_EQ(voice.osc[0].basePitch, 62.0f);
}

TEST_F(VoiceTest, AmplitudeFollowsEnvelopeOneOverEachFrame) {
  patch[37] = 64;  // envelope 1 gain 0.5
  start(&voice);   // attack 0: the first tick reaches 128
  EXPECT_EQ(voice.env[0].output, 64.0f);
  EXPECT_EQ(voice.amplitudeStep, 0.5f / 128.0f);
  render(&voice);
  EXPECT_EQ(voice.amplitude, 0.5f);
  voiceNoteOff(&voice);
  EXPECT_EQ(voice.gate, 0);
  voiceFrameUpdate(&voice);  // release 0: instant
  EXPECT_EQ(voice.env[0].state, EnvOff);
  EXPECT_EQ(voice.amplitudeStep, -0.5f / 128.0f);
}

// The chain as whole-frame passes, one unit after the other: the voice's blocked, fused render
// must give the same bits.
std::vector<float> renderByUnits(Voice* v, SynthInstance* inst, int n) {
  float* w = inst->voiceWork;
  float* wb = inst->voiceWorkB;
  std::fill(w, w + n, 0.0f);
  for (Oscillator& o : v->osc) oscRender(&o, w, n);
  const int routing = v->filterRouting & 0xFF;
  if (routing == 2) filterRender(&v->filter[1], w, wb, n);
  filterRender(&v->filter[0], w, w, n);
  if (routing == 2) {
    for (int i = 0; i < n; i++) w[i] = wb[i] * v->filter2Mix + w[i] * v->filter1Mix;
  } else if (routing != 0) {
    filterRender(&v->filter[1], w, w, n);
  }
  waveshaperRenderMono(&v->shaper, w, w, n);
  dcBlockerMono(&v->dc, w, w, n);
  std::vector<float> out(2 * n, 0.0f);
  for (int i = 0; i < n; i++) {
    const float s = w[i] * v->amplitude;
    v->amplitude += v->amplitudeStep;
    out[2 * i] = (s * v->leftGain + t) + out[2 * i];
    out[2 * i + 1] = (s * v->rightGain + t) + out[2 * i + 1];
  }
  return out;
}

TEST_F(VoiceTest, BlockedRenderMatchesWholeFramePasses) {
  twoOscillators(patch);
  patch[0] = 40;
  patch[28] = 1;  // saturation
  patch[29] = 50;
  patch[30] = 110;
  patch[31] = 70;
  patch[36] = 60;
  struct Case { uint8_t routing, mode1, mode2; };
  const Case cases[] = {{0, 1, 0}, {0, 6, 0}, {1, 6, 7}, {1, 2, 6}, {2, 5, 7}, {3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "routing " << int(c.routing) << " modes " << int(c.mode1)
                                    << ", " << int(c.mode2));
    patch[26] = c.routing;
    patch[20] = c.mode1;
    patch[21] = 85;
    patch[22] = 90;
    patch[23] = c.mode2;
    patch[24] = 60;
    patch[25] = 50;
    Voice a{};
    voiceInit(&a);
    start(&a);
    Voice b = a;
    for (int frame = 0; frame < 4; frame++) {
      if (frame == 2) {
        voiceNoteOff(&a);
        voiceNoteOff(&b);
      }
      ASSERT_EQ(render(&a), renderByUnits(&b, synth.inst, 128)) << "frame " << frame;
      voiceFrameUpdate(&a);
      voiceFrameUpdate(&b);
    }
    // A frame length that is not a multiple of the block, as at 48000 Hz.
    ASSERT_EQ(render(&a, 140), renderByUnits(&b, synth.inst, 140));
  }
}

// Routing, filter modes and pan of one voice of a group, and its first oscillator's mode (0: noise
// in the first two voices, a sine in the others), ring bit and colour, its shaper's mode, and
// the second oscillator's mode, ring bit and colour (a pulse by default).
struct Side {
  uint8_t routing, mode1, mode2, pan;
  uint8_t osc = 0, ring = 0, shaper = 1, colour = 80;
  uint8_t osc2 = 2, ring2 = 0, colour2 = 40;
};

enum class GroupCall { Sum, Separate };

// Renders voices built from sides as one group (into the channel sum, or each apart and summed
// after) and one by one, over frames with a note-off and a length that is not a multiple of the
// block, and compares the sums and the voices' states. auxLevel scales the aux buses.
void expectGroupMatchesSingles(PatchBytes& patch, const std::vector<Side>& sides, SynthInstance* inst,
                               GroupCall call, const std::function<void(Voice*)>& start, float auxLevel = 1.0f) {
  const size_t count = sides.size();
  std::vector<Voice> grouped(count), apart(count);
  for (size_t k = 0; k < count; k++) {
    patch[0] = sides[k].pan;
    patch[26] = sides[k].routing;
    patch[20] = sides[k].mode1;
    patch[21] = static_cast<uint8_t>(70 + 7 * k);
    patch[22] = 90;
    patch[23] = sides[k].mode2;
    patch[24] = 60;
    patch[25] = 50;
    patch[2] = sides[k].osc != 0 ? sides[k].osc : k < 2 ? 4 : 3;
    patch[3] = sides[k].ring;
    patch[6] = sides[k].colour;
    patch[8] = sides[k].osc2;
    patch[9] = sides[k].ring2;
    patch[12] = sides[k].colour2;
    patch[28] = sides[k].shaper;
    voiceInit(&grouped[k]);
    start(&grouped[k]);
    apart[k] = grouped[k];
  }
  float* channelWork = inst->channelWork;
  // Other voices' sum already in the buffer, so the order of the additions shows; the aux buses
  // feed oscillator modes 6 and 7.
  auto fill = [&](int n) {
    for (int i = 0; i < 2 * n; i++) {
      channelWork[i] = 0.3f * std::sin(0.7f * i);
      inst->auxBusA[i] = auxLevel * (0.5f * std::sin(0.05f * i));
      inst->auxBusB[i] = auxLevel * (0.4f * std::cos(0.11f * i));
    }
  };
  std::vector<std::vector<float>> outs(count, std::vector<float>(2 * maxFrameLength));
  for (int frame = 0; frame < 4; frame++) {
    const int n = frame == 3 ? 139 : 128;  // not a multiple of the block, as at 48000 Hz
    if (frame == 2) {
      voiceNoteOff(&grouped[0]);
      voiceNoteOff(&apart[0]);
    }
    fill(n);
    std::vector<Voice*> g(count);
    for (size_t k = 0; k < count; k++) g[k] = &grouped[k];
    if (call == GroupCall::Sum) {
      voiceRenderGroup(g.data(), static_cast<int>(count), n);
    } else {
      std::vector<float*> o(count);
      for (size_t k = 0; k < count; k++) o[k] = outs[k].data();
      voiceRenderSeparate(g.data(), static_cast<int>(count), n, inst->voiceWork, inst->voiceWorkB, o.data());
      for (size_t k = 0; k < count; k++) {
        for (int i = 0; i < 2 * n; i++) channelWork[i] = outs[k][i] + channelWork[i];
      }
    }
    const std::vector<float> together(channelWork, channelWork + 2 * n);
    fill(n);
    for (Voice& v : apart) voiceRender(&v, n);
    const std::vector<float> oneByOne(channelWork, channelWork + 2 * n);
    ASSERT_EQ(together, oneByOne) << "frame " << frame;
    for (size_t k = 0; k < count; k++) {
      ASSERT_EQ(std::memcmp(&grouped[k], &apart[k], sizeof(Voice)), 0) << "state of voice " << k;
      voiceFrameUpdate(&grouped[k]);
      voiceFrameUpdate(&apart[k]);
    }
  }
}

// Every lane width the processor runs; the test puts the widest back after.
std::vector<int> laneWidths() {
  std::vector<int> widths = {1, 4};
  if (laneWidthBest() == 8) widths.push_back(8);
  return widths;
}

TEST_F(VoiceTest, GroupRenderAddsTheSameSamplesAsSingleRenders) {
  twoOscillators(patch);
  patch[28] = 1;  // saturation
  patch[29] = 50;
  patch[30] = 110;
  patch[31] = 70;
  patch[36] = 60;
  patch[27] = 50;  // both filters heard in parallel routing
  // Equal and mixed filter kinds and modes, single, parallel and serial routings side by side,
  // every oscillator mode with and without the ring bit, and counts that leave lanes unused or
  // split into several calls at the narrower widths.
  const std::vector<std::vector<Side>> groups = {
      {{0, 6, 0, 20}, {0, 6, 0, 100}},
      {{0, 2, 0, 64}, {0, 7, 0, 10}},
      {{0, 0, 0, 64}, {0, 1, 0, 90}},
      {{1, 6, 7, 30}, {0, 2, 0, 64}},
      {{0, 4, 0, 64}, {2, 5, 7, 80}},
      {{1, 2, 6, 0}, {2, 1, 3, 128}},
      {{2, 2, 6, 40}, {2, 2, 6, 90}},
      {{2, 6, 1, 64}, {2, 3, 7, 64}},
      {{0, 6, 0, 20}, {0, 6, 0, 100}, {0, 6, 0, 64}, {0, 6, 0, 0}},
      {{0, 2, 0, 20}, {0, 2, 0, 100}, {0, 2, 0, 64}, {0, 5, 0, 0}},
      {{2, 2, 6, 40}, {2, 2, 6, 90}, {2, 2, 6, 10}, {2, 2, 6, 128}},
      {{0, 1, 0, 40}, {1, 2, 6, 90}, {2, 7, 3, 10}, {0, 1, 0, 128}},
      {{1, 6, 7, 30}, {3, 6, 7, 90}},
      {{1, 1, 3, 30}, {1, 1, 3, 90}, {1, 1, 3, 0}, {1, 1, 3, 128}},
      {{1, 1, 3, 30}, {1, 1, 3, 90}, {1, 1, 6, 0}, {1, 1, 3, 128}},
      {{0, 6, 0, 20, 1}, {0, 6, 0, 100, 2}, {0, 6, 0, 64, 3}, {0, 6, 0, 0, 4},
       {0, 6, 0, 30, 5}, {0, 6, 0, 80, 6}, {0, 6, 0, 90, 7}, {0, 6, 0, 128, 1, 1}},
      {{0, 1, 0, 20, 2, 1}, {0, 2, 0, 100, 3, 1}, {0, 3, 0, 64, 4, 1}, {0, 4, 0, 0, 5, 1},
       {0, 5, 0, 30, 6, 1}, {0, 6, 0, 80, 7, 1}, {0, 7, 0, 90, 1}, {0, 0, 0, 128, 2}},
      {{2, 1, 6, 20}, {1, 2, 7, 100}, {2, 3, 0, 64}, {1, 4, 5, 0},
       {2, 5, 4, 30}, {1, 6, 3, 80}, {2, 7, 2, 90}, {1, 0, 1, 128}},
      {{1, 6, 6, 20}, {1, 6, 6, 100}, {1, 6, 6, 64}, {1, 6, 6, 0}, {1, 6, 6, 30}},
      {{2, 3, 3, 20}, {2, 3, 3, 100}, {2, 3, 3, 64}, {0, 3, 0, 0}, {0, 3, 0, 30}, {0, 3, 0, 50},
       {0, 3, 0, 70}},
      {{0, 6, 0, 20}, {0, 7, 0, 100}, {0, 6, 0, 64}},
      // Both filters in one loop: either one off in every lane, ladders before state-variable
      // filters, and a voice with one filter beside them.
      {{1, 0, 1, 30}, {2, 0, 6, 90}},
      {{2, 0, 0, 64}, {1, 0, 3, 50}},
      {{1, 0, 6, 64}, {0, 0, 0, 50}},
      {{2, 6, 0, 30}, {1, 7, 0, 90}},
      {{1, 6, 2, 30}, {2, 7, 4, 90}},
      {{1, 6, 2, 30}, {2, 7, 7, 90}, {0, 6, 0, 20}},
      {{1, 1, 0, 30}, {2, 6, 0, 90}},
      // Every shaper off, so the filters (or none) feed the DC blocker and pan in one loop.
      {{0, 1, 0, 20, 3, 0, 0}, {0, 6, 0, 100, 3, 0, 0}},
      {{0, 0, 0, 20, 3, 0, 0}, {0, 0, 0, 100, 4, 0, 0}},
      {{2, 6, 2, 30, 1, 0, 0}, {1, 1, 7, 90, 2, 0, 0}, {0, 0, 0, 64, 3, 0, 0}},
      {{0, 6, 0, 20, 1, 0, 0}, {0, 6, 0, 100, 2, 0, 0}, {0, 1, 0, 64, 3, 0, 0}, {0, 2, 0, 0, 4, 0, 0},
       {2, 6, 1, 30, 3, 0, 0}, {1, 7, 3, 80, 1, 0, 0}, {0, 3, 0, 90, 2, 0, 0}, {0, 6, 0, 128, 3, 0, 0}},
      // Noise and sines side by side in one oscillator slot, with and without the ring bit.
      {{0, 6, 0, 20, 4, 1}, {0, 6, 0, 100, 4}, {0, 1, 0, 64, 3, 1}, {0, 2, 0, 0, 3},
       {0, 6, 0, 30, 4}, {0, 3, 0, 80, 3}, {0, 6, 0, 90, 4, 1}},
      // Triangles of every corner: the plain saw (0), corners below the smallest fraction, the
      // colour whose threshold wraps to 0 (128); high keys wrap often.
      {{0, 6, 0, 20, 1, 0, 1, 0}, {0, 6, 0, 100, 1, 0, 1, 1}, {0, 1, 0, 64, 1, 1, 1, 4}, {0, 2, 0, 0, 1, 0, 1, 64},
       {0, 6, 0, 30, 1, 0, 1, 100}, {0, 3, 0, 80, 1, 1, 1, 127}, {0, 6, 0, 90, 1, 0, 1, 128}, {0, 7, 0, 9, 1}},
      // Shaper modes: off, clip, crusher, hold, and its filter modes (12 renders as bypass).
      {{0, 1, 0, 20, 3, 0, 0}, {0, 2, 0, 100, 3, 0, 2}, {2, 6, 1, 64, 1, 0, 3}, {1, 7, 2, 0, 2, 0, 4},
       {0, 6, 0, 30, 3, 0, 5}, {0, 3, 0, 80, 1, 0, 10}, {0, 6, 0, 90, 2, 0, 11}, {0, 4, 0, 128, 3, 0, 12}},
      {{0, 6, 0, 20, 3, 0, 10}, {0, 6, 0, 100, 3, 0, 10}, {0, 6, 0, 64, 1, 0, 11}},
      // Pulses of every width in the second slot, some ringing: width 0 (colour 0, and 128 whose
      // threshold wraps to 0), the narrowest, the widest; high keys wrap often.
      {{0, 6, 0, 20, 3, 0, 1, 80, 2, 0, 0}, {0, 6, 0, 100, 3, 0, 1, 80, 2, 1, 1},
       {0, 1, 0, 64, 3, 0, 1, 80, 2, 0, 2}, {0, 2, 0, 0, 3, 0, 1, 80, 2, 1, 64},
       {0, 6, 0, 30, 3, 0, 1, 80, 2, 0, 126}, {0, 3, 0, 80, 3, 0, 1, 80, 2, 1, 127},
       {0, 6, 0, 90, 3, 0, 1, 80, 2, 0, 128}, {0, 7, 0, 9, 3, 0, 1, 80, 2, 1, 128}},
      // Pulses in the first slot beside triangles, over nothing or ringing on nothing.
      {{0, 6, 0, 20, 2, 0, 1, 0}, {0, 6, 0, 100, 2, 1, 1, 1}, {0, 6, 0, 64, 2, 0, 1, 127},
       {0, 6, 0, 0, 2, 0, 1, 128}, {0, 6, 0, 30, 1}, {0, 6, 0, 80, 1}},
      // Phase-modulated sines in the second slot, modulated by noise and sines, with and without
      // the ring bit, beside pulses, and one alone among pulses.
      {{0, 6, 0, 20, 0, 0, 1, 80, 5}, {0, 6, 0, 100, 0, 0, 1, 80, 5, 1}, {0, 1, 0, 64, 0, 0, 1, 80, 5},
       {0, 2, 0, 0, 0, 0, 1, 80, 2}, {2, 6, 1, 30, 0, 0, 1, 80, 5, 1}, {0, 3, 0, 80, 0, 0, 1, 80, 2, 1},
       {0, 6, 0, 90, 1, 0, 2, 80, 5}, {0, 4, 0, 9, 4, 0, 1, 80, 5}},
      {{0, 6, 0, 20, 3, 0, 1, 80, 5}, {0, 6, 0, 100}, {0, 6, 0, 64}, {0, 6, 0, 30}},
      // Seven of them, enough to share lanes at every width.
      {{0, 6, 0, 20, 3, 0, 1, 80, 5}, {0, 1, 0, 100, 0, 0, 1, 80, 5, 1}, {0, 6, 0, 64, 4, 0, 1, 80, 5},
       {2, 6, 1, 30, 3, 0, 1, 80, 5}, {0, 6, 0, 90, 4, 0, 1, 80, 5, 1}, {0, 2, 0, 9, 1, 0, 1, 80, 5},
       {1, 6, 2, 40, 2, 0, 1, 80, 5}},
      // Four of them among six voices: too few for lanes at any width, beside pulses in lanes.
      {{0, 6, 0, 20, 3, 0, 1, 80, 5}, {0, 1, 0, 100, 0, 0, 1, 80, 5, 1}, {0, 6, 0, 64}, {2, 6, 1, 30, 3, 0, 1, 80, 5},
       {0, 6, 0, 90, 4, 0, 1, 80, 5}, {0, 2, 0, 9}},
  };
  for (const int width : laneWidths()) {
    ASSERT_TRUE(laneWidthForce(width));
    for (const GroupCall call : {GroupCall::Sum, GroupCall::Separate}) {
      for (const auto& sides : groups) {
        SCOPED_TRACE(testing::Message() << "width " << width << (call == GroupCall::Sum ? " sum, " : " apart, ")
                                        << sides.size() << " voices, routings " << int(sides[0].routing)
                                        << int(sides[1].routing) << ", first modes " << int(sides[0].mode1)
                                        << int(sides[1].mode1));
        int key = 55;
        expectGroupMatchesSingles(patch, sides, synth.inst, call, [&](Voice* v) {
          start(v, key);
          key += 7;
        });
      }
    }
  }
  laneWidthForce(0);
}

// Phase-modulated sines whose modulator (the aux bus in the first slot) reaches 2^30 and beyond,
// where the sine's remainder takes its slow path, beside moderate ones: seven sharing lanes, and
// the first four, each alone.
TEST_F(VoiceTest, GroupRenderOfHugePhaseModulationMatchesSingleRenders) {
  twoOscillators(patch);
  const std::vector<Side> sides = {{0, 6, 0, 20, 6, 0, 1, 80, 5}, {0, 1, 0, 100, 7, 0, 1, 80, 5, 1},
                                   {0, 6, 0, 64, 6, 0, 1, 80, 5}, {0, 2, 0, 0, 3, 0, 1, 80, 5},
                                   {0, 6, 0, 30, 6, 0, 1, 80, 5}, {0, 1, 0, 80, 7, 0, 1, 80, 5, 1},
                                   {0, 2, 0, 50, 3, 0, 1, 80, 5}};
  for (const int width : laneWidths()) {
    ASSERT_TRUE(laneWidthForce(width));
    for (const size_t count : {sides.size(), size_t{4}}) {
      for (const float level : {4.0e9f, 1.0e12f}) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", " << count << " voices, aux level " << level);
        int key = 55;
        expectGroupMatchesSingles(
            patch, std::vector<Side>(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(count)), synth.inst,
            GroupCall::Sum,
            [&](Voice* v) {
              start(v, key);
              key += 7;
            },
            level);
      }
    }
  }
  laneWidthForce(0);
}

TEST(LaneWidth, RefusesWidthsItCannotRun) {
  const int best = laneWidthBest();
  EXPECT_TRUE(best == 4 || best == 8);
  for (const int width : {2, 3, 5, 16, -1}) {
    EXPECT_FALSE(laneWidthForce(width)) << width;
    EXPECT_EQ(laneWidth(), best);
  }
  EXPECT_EQ(laneWidthForce(8), best == 8);
  ASSERT_TRUE(laneWidthForce(1));
  EXPECT_EQ(laneWidth(), 1);
  ASSERT_TRUE(laneWidthForce(0));
  EXPECT_EQ(laneWidth(), best);
}

}  // namespace
}  // namespace copper
