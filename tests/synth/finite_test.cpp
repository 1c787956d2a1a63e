// Non-finite values stay inside the unit that made them: the unit goes back to rest, its output
// for that frame is silent, and everything else sounds as it would have.
#include "synth/finite.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include "support/song_image.h"
#include "synth/fx/fx_fixture.h"
#include "synth/parallel/render_pipeline.h"
#include "synth/synth.h"

namespace copper {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SamplesBounded, FindsOneBadSampleAnywhere) {
  // 21 samples: two vector blocks of 8 and a tail of 5.
  const float above = std::nextafter(containLimit, inf);
  for (float bad : {nan, -nan, inf, -inf, std::numeric_limits<float>::max(), above, -above, 1e30f}) {
    for (int at : {0, 3, 7, 8, 15, 16, 20}) {
      std::vector<float> x(21, 0.25f);
      x[at] = bad;
      EXPECT_FALSE(samplesBounded(x.data(), 21)) << bad << " at " << at;
      EXPECT_FALSE(bounded(bad)) << bad;
    }
  }
  std::vector<float> edges = {containLimit, -containLimit, std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f,
                              -1e-30f, 3.0f, 4.0f, 1e5f};
  EXPECT_TRUE(samplesBounded(edges.data(), static_cast<int>(edges.size())));
  EXPECT_TRUE(samplesBounded(edges.data(), 0));
  for (float x : edges) EXPECT_TRUE(bounded(x)) << x;
}

TEST(SamplesScrub, ZeroesOnlyTheOutOfBounds) {
  std::vector<float> x = {1.5f, nan, -2.0f, inf, -inf, 3e38f, -0.0f, containLimit, -2 * containLimit};
  samplesScrub(x.data(), static_cast<int>(x.size()));
  const std::vector<float> want = {1.5f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, -0.0f, containLimit, 0.0f};
  for (size_t i = 0; i < x.size(); i++) EXPECT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i])) << i;
}

// A synthesizer at 44100 Hz on a bank built in code, rendered frame by frame.
struct Synth {
  std::unique_ptr<SynthInstance> inst{new SynthInstance()};
  std::vector<uint8_t> bank;
  std::vector<float> out;  // every frame rendered so far

  Synth(const std::vector<test::SongPatch>& patches, const std::vector<uint8_t>& master)
      : bank(test::patchBank(patches)) {
    synthInit(inst.get(), bank.data(), 44100);
    synthSetMasterParams(inst.get(), master.data());
  }
  void send(std::vector<uint8_t> stream) {
    stream.push_back(eventEndMarker);
    synthProcessEvents(inst.get(), stream.data());
  }
  // One frame; true when every sample of it is finite.
  bool frame() {
    float buf[2 * 128];
    synthRender(inst.get(), buf, 128, nullptr, 0);
    out.insert(out.end(), buf, buf + 256);
    return samplesBounded(buf, 256);
  }
};

// A loud pulse sum into a resonant ladder: the ladder's cubic stage runs away within a few frames.
test::SongPatch divergingLadder() {
  test::SongPatch p = test::tonePatch(50);
  p.voice[7] = 255;   // oscillator 1 gain, unrouted, about 2
  p.voice[8] = 2;     // oscillator 2 a pulse too
  p.voice[13] = 255;
  p.voice[20] = 6;    // filter 1: ladder low-pass
  p.voice[21] = 127;
  p.voice[22] = 128;  // full resonance
  return p;
}

// Two instances play the same tone on channel 1, and one of them also plays the diverging ladder
// on channel 0. If the fault is contained, channel 1 measures the same in both, and the ladder
// voice keeps playing after each reset.
TEST(Containment, DivergingLadderRestartsFromRestAndSparesTheOtherChannel) {
  const std::vector<uint8_t> master = test::toneMaster();
  Synth bad({divergingLadder(), test::tonePatch(50)}, master);
  Synth ref({divergingLadder(), test::tonePatch(50)}, master);
  // Channel 1's note goes first in both instances, so it takes the same voice in each and the
  // meters can match exactly.
  for (Synth* s : {&bad, &ref}) s->send({0xC1, 1, 0x91, 67, 100});
  bad.send({0x90, 48, 127});

  // Looks up the voice that channel 0 was given. The search ends because the note-on just above
  // started one.
  int ladder = 0;
  while (bad.inst->voiceMap[ladder] != 0) ladder++;
  int resets = 0;
  for (int f = 0; f < 300; f++) {
    ASSERT_TRUE(bad.frame()) << "frame " << f;
    ref.frame();
    const Voice& v = bad.inst->voices[ladder];
    // Containment rests the units inside the voice but must not take the voice away from its
    // channel.
    ASSERT_EQ(bad.inst->voiceMap[ladder], 0);
    // Right after the frame that diverged the ladder and DC blocker stand at rest.
    if (v.filter[0].stage4 == 0.0f && v.dc.leftOut == 0.0f && v.dc.leftIn == 0.0f) resets++;
    // Channel 1 hears nothing of channel 0: its meter is what it is without the ladder.
    float l, r, refL, refR;
    synthGetChannelMeter(bad.inst.get(), 1, &l, &r);
    synthGetChannelMeter(ref.inst.get(), 1, &refL, &refR);
    // Exact equality is meant here: a tolerance could hide a small leak from channel 0.
    ASSERT_EQ(l, refL) << "frame " << f;
    ASSERT_EQ(r, refR) << "frame " << f;
  }
  EXPECT_GT(resets, 0) << "the ladder never diverged: the test shows nothing";
  float l, r;
  synthGetChannelMeter(bad.inst.get(), 1, &l, &r);
  // Two silent meters would be equal as well, so the tone has to be audible for the comparison to
  // count.
  EXPECT_GT(l, 0.1f);

  // Rendered by the pipeline on helper threads, the containment gives the same bits.
  Synth threaded({divergingLadder(), test::tonePatch(50)}, master);
  // The same notes in the same order as for bad, so both runs give them the same voices.
  threaded.send({0xC1, 1, 0x91, 67, 100, 0x90, 48, 127});
  RenderPipeline* pl = renderPipelineCreate(threaded.inst.get(), 3, 128);
  ASSERT_NE(pl, nullptr);
  float buf[2 * 128];
  // Frames requested but not yet read. The loops below lower it once for each frame they collect.
  int asked = 0;
  for (int f = 0; f < 300; f++) {
    renderPipelineRender(pl, 128);
    asked++;
    // A read that returns false ends the loop and leaves the frame counted in asked for a later
    // pass, so no frame is skipped and the order holds.
    for (; asked > 0 && renderPipelineRead(pl, buf, 128, false); asked--) threaded.out.insert(threaded.out.end(), buf, buf + 256);
  }
  // Collects the frames still outstanding before the pipeline is destroyed.
  for (; asked > 0 && renderPipelineRead(pl, buf, 128, true); asked--) threaded.out.insert(threaded.out.end(), buf, buf + 256);
  renderPipelineDestroy(pl);
  // Checked before memcmp, which reads bad.out.size() samples from both buffers; a frame that
  // never came back is caught here.
  ASSERT_EQ(threaded.out.size(), bad.out.size());
  EXPECT_EQ(0, std::memcmp(threaded.out.data(), bad.out.data(), sizeof(float) * bad.out.size()));
}

// A loud sum into a state-variable low-pass at full resonance: it grows every frame and stays
// finite, up to 1e34 and more, so only a bound on magnitude catches it.
test::SongPatch finiteRunaway() {
  test::SongPatch p = test::tonePatch(50);
  p.voice[7] = 255;   // oscillator 1 gain, about 2
  p.voice[20] = 1;    // filter 1: low-pass
  p.voice[21] = 100;
  p.voice[22] = 255;  // resonance far past self-oscillation
  p.channel[5] = p.channel[6] = 0;  // no reverb or echo send, whose tails would ring on
  return p;
}

TEST(Containment, FiniteRunawayVoiceStaysBelowTheLimitAndTheSongSoundsOn) {
  const std::vector<uint8_t> master = test::toneMaster();
  Synth bad({finiteRunaway(), test::tonePatch(50)}, master);
  Synth ref({finiteRunaway(), test::tonePatch(50)}, master);
  for (Synth* s : {&bad, &ref}) s->send({0xC1, 1, 0x91, 67, 100});
  bad.send({0x90, 48, 127});
  int runaway = 0;
  while (bad.inst->voiceMap[runaway] != 0) runaway++;
  int resets = 0;
  for (int f = 0; f < 2000; f++) {
    if (f == 100) bad.send({0xB0, 120, 0});  // all sound off: the runaway is gone
    ASSERT_TRUE(bad.frame()) << "frame " << f;
    ref.frame();
    if (f < 100 && bad.inst->voices[runaway].dc.leftOut == 0.0f) resets++;
    float l, r, refL, refR;
    synthGetChannelMeter(bad.inst.get(), 1, &l, &r);
    synthGetChannelMeter(ref.inst.get(), 1, &refL, &refR);
    ASSERT_EQ(l, refL) << "frame " << f;
    ASSERT_EQ(r, refR) << "frame " << f;
  }
  EXPECT_GT(resets, 0) << "the voice never ran away: the test shows nothing";
  // Once the runaway is gone the master comes back to what it would have been: its compressor
  // has a level of at most the limit to forget, not one of 1e34 that would duck it for minutes.
  auto peak = [](const Synth& s) {
    float p = 0.0f;
    for (auto it = s.out.end() - 50 * 256; it != s.out.end(); ++it) p = std::max(p, std::fabs(*it));
    return p;
  };
  EXPECT_GT(peak(ref), 0.05f);
  EXPECT_GT(peak(bad), 0.5f * peak(ref));
  EXPECT_LT(peak(bad), 2.0f * peak(ref));
}

TEST(Containment, MasterCutsAboveByte180RenderBoundedAndRestart) {
  struct Case {
    int byte;
    uint8_t value;
    bool sounds;  // grows slowly enough for frames to sound between the restarts; the steeper
                  // cuts pass the limit within every frame
  };
  for (const Case c : {Case{11, 181, true}, Case{11, 255, false}, Case{12, 200, false}, Case{12, 255, false}}) {
    std::vector<uint8_t> master = test::toneMaster();
    master[c.byte] = c.value;
    Synth s({test::tonePatch(50)}, master);
    s.send({0x90, 60, 100});
    int silenced = 0;
    for (int f = 0; f < 400; f++) {
      ASSERT_TRUE(s.frame()) << "byte " << c.byte << " = " << int(c.value) << ", frame " << f;
      const MasterFx& m = s.inst->masterFx;
      const bool silent = std::all_of(s.out.end() - 256, s.out.end(), [](float x) { return x == 0.0f; });
      if (silent) {
        silenced++;
        EXPECT_EQ(m.lowCutLeft, 0.0f);
        EXPECT_EQ(m.lowCutRight, 0.0f);
        EXPECT_EQ(m.highCutLeft, 0.0f);
        EXPECT_EQ(m.highCutRight, 0.0f);
        // The reverb was not the unit at fault: it rings on.
        EXPECT_TRUE(std::any_of(m.reverb.combStates, m.reverb.combStates + 8, [](float x) { return x != 0.0f; }));
      }
    }
    EXPECT_GT(silenced, 0) << "byte " << c.byte << " = " << int(c.value) << " never diverged";
    EXPECT_EQ(std::any_of(s.out.begin(), s.out.end(), [](float x) { return x != 0.0f; }), c.sounds);
  }
}

TEST(Containment, PanAbove128SoundsOnTheRightOnly) {
  for (uint8_t pan : {129, 200, 255}) {
    test::SongPatch p = test::tonePatch(50);
    p.voice[0] = pan;
    Synth s({p}, test::toneMaster());
    s.send({0x90, 60, 100});
    float peakLeft = 0, peakRight = 0;
    for (int f = 0; f < 40; f++) {
      ASSERT_TRUE(s.frame()) << "pan " << int(pan) << ", frame " << f;
      float l, r;
      synthGetChannelMeter(s.inst.get(), 0, &l, &r);
      // Peaks are taken over 40 frames, because the meter of a single frame may catch the tone
      // while it is still rising.
      peakLeft = std::max(peakLeft, l);
      peakRight = std::max(peakRight, r);
    }
    const Voice& v = s.inst->voices[0];
    // A NaN would fail here too, since it equals nothing, not even 0.
    EXPECT_EQ(v.leftGain, 0.0f);
    // The gain goes on growing past 1 in this range: pan 200 gives the root of 1.5625, which is
    // 1.25.
    EXPECT_EQ(v.rightGain, std::sqrt(pan * (1.0f / 128.0f)));
    EXPECT_LT(peakLeft, 1e-3f) << int(pan);
    EXPECT_GT(peakRight, 0.1f) << int(pan);
  }
}

// Channel chain: one unit at a time holds a NaN, the rest of the chain is set to run.
using testing::FxInstance;

// Puts a channel chain in a state where the units can carry sound and sets the two parameters that
// vary between the cases.
void setChannel(ChannelFx* fx, int order, float shaperMode) {
  float p[channelParamCount] = {64, 0, 0, 0, 0, 64, 64, 0, 64,  // volume, sends, bass boost on
                                0, 32, 64, 0,                   // shaper (mode below)
                                96, 64, 10, 10, 40, 20, 64,     // delay on
                                1, 1, 0, 0, 64, 64, 0, 40, 64}; // compressor, peak, independent
  // Entries 7 and 9 of the table hold 0 just to keep the places; the unit order and the shaper
  // mode replace them before the set call.
  p[7] = static_cast<float>(order);
  p[9] = shaperMode;
  channelFxSet(fx, p);
}

TEST(Containment, ChannelUnitHoldingNaNOrARunawayIsSilencedForTheFrameAndRests) {
  struct Case {
    const char* unit;
    float* (*state)(ChannelFx*);  // the state poisoned; a line gets NaN over its last 600 entries
    int order;
    float shaperMode;
    bool (*atRest)(const ChannelFx*);
  };
  const Case cases[] = {
      {"input DC blocker", [](ChannelFx* fx) { return &fx->inputDc.leftOut; }, 0, 0,
       [](const ChannelFx* fx) { return fx->inputDc.leftOut == 0.0f && fx->inputDc.leftIn == 0.0f; }},
      {"compressor", [](ChannelFx* fx) { return &fx->compressor.peakRight; }, 0, 0,
       [](const ChannelFx* fx) { return fx->compressor.gainRight == 1.0f && fx->compressor.peakRight == 0.0f; }},
      {"bass boost", [](ChannelFx* fx) { return &fx->bassBoost.y1Left; }, 1, 0,
       [](const ChannelFx* fx) { return fx->bassBoost.y1Left == 0.0f && fx->bassBoost.x1Left == 0.0f; }},
      {"shaper filter", [](ChannelFx* fx) { return &fx->shaper.filterB.band; }, 0, 6,
       [](const ChannelFx* fx) { return fx->shaper.filterB.band == 0.0f && fx->shaper.filterB.low == 0.0f; }},
      {"delay line, delay last", [](ChannelFx* fx) { return fx->modDelay.lineLeft; }, 0, 0,
       [](const ChannelFx* fx) { return modDelayBounded(&fx->modDelay) && fx->modDelay.writePos == 0; }},
      {"delay line, shaper last", [](ChannelFx* fx) { return fx->modDelay.lineRight; }, 1, 0,
       [](const ChannelFx* fx) { return modDelayBounded(&fx->modDelay) && fx->modDelay.writePos == 0; }},
  };
  for (const float poison : {nan, 1e30f})
  for (const Case& c : cases) {
    SCOPED_TRACE(poison);
    FxInstance inst;
    ChannelFx* fx = &inst->channelFx[3];
    setChannel(fx, c.order, c.shaperMode);
    const int n = 128;
    auto tone = [](int i, int side) { return 0.3f * std::sin(0.05f * static_cast<float>(i + 7 * side)); };
    // Some frames of sound first, so every unit carries state.
    for (int f = 0; f < 20; f++) {
      for (int i = 0; i < n; i++) {
        inst->channelWork[2 * i] = tone(f * n + i, 0);
        inst->channelWork[2 * i + 1] = tone(f * n + i, 1);
      }
      channelFxRender(3, n);
    }
    ChannelFx before = *fx;
    float* poisoned = c.state(fx);
    if (poisoned == fx->modDelay.lineLeft || poisoned == fx->modDelay.lineRight) {
      for (int k = 1; k <= 600; k++) poisoned[(fx->modDelay.writePos - k) & 2047] = poison;
    } else {
      *poisoned = poison;
    }
    std::fill(std::begin(inst->mainMix), std::end(inst->mainMix), 0.5f);
    std::fill(std::begin(inst->reverbSend), std::end(inst->reverbSend), 0.25f);
    for (int i = 0; i < 2 * n; i++) inst->channelWork[i] = tone(i, i & 1);
    channelFxRender(3, n);
    EXPECT_TRUE(c.atRest(fx)) << c.unit;
    for (int i = 0; i < 2 * n; i++) {
      ASSERT_EQ(inst->channelWork[i], 0.0f) << c.unit << " " << i;
      ASSERT_EQ(inst->mainMix[i], 0.5f) << c.unit << " " << i;
    }
    for (int i = 0; i < n; i++) ASSERT_EQ(inst->reverbSend[i], 0.25f) << c.unit << " " << i;
    // Units with finite states go on; here the input DC blocker stands for them.
    if (c.state(&before) != &before.inputDc.leftOut) {
      EXPECT_NE(fx->inputDc.leftIn, 0.0f) << c.unit;
    }
    // The next frame sounds again.
    for (int i = 0; i < 2 * n; i++) inst->channelWork[i] = tone(i, i & 1);
    channelFxRender(3, n);
    EXPECT_TRUE(samplesBounded(inst->channelWork, 2 * n)) << c.unit;
  }
}

// Channel 1 hears a runaway of an earlier channel on its aux return, with a hard clip in its chain
// that would turn whatever its input DC blocker made of it into finite samples: the returns are
// looked at before the blocker, so the channel is not silenced for the rest of the song.
TEST(Containment, RunawayOnTheAuxReturnNeverReachesTheInputBlocker) {
  FxInstance bad, ref;
  const int n = 128;
  auto tone = [](int i, int side) { return 0.3f * std::sin(0.05f * static_cast<float>(i + 7 * side)); };
  float last[2] = {};
  for (int run = 0; run < 2; run++) {
    FxInstance& inst = run == 0 ? bad : ref;
    synthCurrent = inst.inst.get();
    ChannelFx* fx = &inst->channelFx[1];
    // Nothing in front of the hard clip that would turn an infinity into NaN: compressor and bass
    // boost off.
    const float p[channelParamCount] = {64, 128, 0, 0, 0, 64, 64, 0, 0, 2, 32, 64, 0, 96, 64, 10, 10, 40, 20, 64};
    channelFxSet(fx, p);
    for (int f = 0; f < 60; f++) {
      for (int i = 0; i < n; i++) {
        inst->channelWork[2 * i] = tone(f * n + i, 0);
        inst->channelWork[2 * i + 1] = tone(f * n + i, 1);
        // Frames 20 to 22 bring the runaway, near the largest floats: a leap the input DC blocker
        // would take to infinity.
        const float aux = run == 1 || f < 20 || f > 22 ? 0.0f : f < 22 ? 3e38f : -3e38f;
        inst->auxBusA[2 * i] = inst->auxBusA[2 * i + 1] = aux;
      }
      channelFxRender(1, n);
      ASSERT_TRUE(samplesBounded(inst->channelWork, 2 * n)) << "frame " << f;
      ASSERT_TRUE(dcBlockerBounded(&fx->inputDc)) << "frame " << f;
      last[run] = *std::max_element(inst->channelWork, inst->channelWork + 2 * n);
    }
  }
  EXPECT_GT(last[1], 0.01f);
  EXPECT_GT(last[0], 0.5f * last[1]) << "channel 1 stays silent after the runaway";
}

TEST(Containment, MasterUnitHoldingNaNOrARunawaySilencesTheFrameAndRestsAlone) {
  struct Case {
    const char* unit;
    float* (*state)(MasterFx*);
    bool (*atRest)(const MasterFx*);
  };
  const Case cases[] = {
      {"reverb comb", [](MasterFx* m) { return &m->reverb.combStates[5]; },
       [](const MasterFx* m) { return m->reverb.combStates[5] == 0.0f && m->reverb.positions[0] == 0; }},
      {"reverb line", [](MasterFx* m) { return m->reverb.lines; },
       [](const MasterFx* m) { return reverbBounded(&m->reverb) && m->reverb.lines[100] == 0.0f; }},
      {"echo line", [](MasterFx* m) { return m->modDelay.lineRight; },
       [](const MasterFx* m) { return m->modDelay.lineRight[0] == 0.0f && m->modDelay.writePos == 0; }},
      {"DC blocker", [](MasterFx* m) { return &m->dc.rightIn; },
       [](const MasterFx* m) { return m->dc.rightIn == 0.0f && m->dc.rightOut == 0.0f; }},
      {"low cut", [](MasterFx* m) { return &m->lowCutLeft; },
       [](const MasterFx* m) { return m->lowCutLeft == 0.0f; }},
      {"compressor", [](MasterFx* m) { return &m->compressor.peakLeft; },
       [](const MasterFx* m) { return m->compressor.peakLeft == 0.0f && m->compressor.gainLeft == 1.0f; }},
  };
  for (const float poison : {nan, 1e30f})
  for (const Case& c : cases) {
    SCOPED_TRACE(poison);
    FxInstance inst;
    const std::vector<uint8_t> bytes = test::toneMaster();
    synthSetMasterParams(inst.inst.get(), bytes.data());
    synthCurrent = inst.inst.get();
    MasterFx* m = &inst->masterFx;
    const int n = 128;
    for (int f = 0; f < 300; f++) {
      for (int i = 0; i < n; i++) {
        const float x = 0.2f * std::sin(0.03f * static_cast<float>(f * n + i));
        inst->mainMix[2 * i] = inst->mainMix[2 * i + 1] = x;
        inst->reverbSend[i] = inst->delaySend[i] = x;
      }
      masterFxRender(n);
    }
    const float reverbBefore = m->reverb.combStates[0];
    const float echoBefore = m->modDelay.lineLeft[(m->modDelay.writePos - 1) & 32767];
    float* poisoned = c.state(m);
    if (poisoned == m->reverb.lines) {
      std::fill(poisoned, poisoned + reverbLineLengths[0], poison);  // the whole first comb
    } else if (poisoned == m->modDelay.lineRight) {
      std::fill(poisoned, poisoned + masterLineLength, poison);
    } else {
      *poisoned = poison;
    }
    for (int i = 0; i < n; i++) {
      inst->mainMix[2 * i] = inst->mainMix[2 * i + 1] = 0.1f;
      inst->reverbSend[i] = inst->delaySend[i] = 0.1f;
    }
    masterFxRender(n);
    EXPECT_TRUE(c.atRest(m)) << c.unit;
    for (int i = 0; i < 2 * n; i++) ASSERT_EQ(inst->mainMix[i], 0.0f) << c.unit << " " << i;
    // Units that held only finite values go on: the reverb and the echo stand for them.
    const std::string unit = c.unit;
    if (unit.rfind("reverb", 0) != 0) {
      EXPECT_EQ(m->reverb.combStates[0] == 0.0f, reverbBefore == 0.0f) << c.unit;
      EXPECT_NE(m->reverb.combStates[0], 0.0f) << c.unit;
    }
    if (unit != "echo line") {
      EXPECT_NE(echoBefore, 0.0f);
      EXPECT_NE(m->modDelay.lineLeft[(m->modDelay.writePos - 1) & 32767], 0.0f) << c.unit;
    }
  }
}

TEST(Containment, SpeechResonatorHoldingNaNIsSilencedAndRests) {
  Synth s({test::tonePatch(50)}, test::toneMaster());
  s.send({0x9F, 60, 100});
  // Some frames are played first, so the speech unit has been running before one of its states is
  // poisoned.
  for (int f = 0; f < 10; f++) ASSERT_TRUE(s.frame());
  SpeechSynth* sp = &s.inst->speech;
  sp->resonatorStates[3].y1 = nan;
  // Like the master chain, speechRender takes no instance and works on synthCurrent.
  synthCurrent = s.inst.get();
  float work[2 * 128];
  // The buffer goes in nonzero and must come back as zeros, so the silencing has to overwrite what
  // was there.
  for (int i = 0; i < 256; i++) work[i] = 0.1f;
  speechRender(work, 128);
  for (int i = 0; i < 256; i++) ASSERT_EQ(work[i], 0.0f) << i;
  EXPECT_EQ(sp->resonatorStates[3].y1, 0.0f);
  // The high-pass and the output resonator are cleared as well, although the NaN was written to
  // another resonator: the speech unit rests as a whole.
  EXPECT_EQ(sp->highPass1, 0.0f);
  EXPECT_EQ(sp->outputResonator.y1, 0.0f);
  // Later frames of the full render must stay finite, which shows that no NaN was left behind.
  for (int f = 0; f < 10; f++) ASSERT_TRUE(s.frame());
}

}  // namespace
}  // namespace copper
