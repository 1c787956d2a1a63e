// The instance and its frame loop: set-up, sample-rate constants, frame scheduling, output
// forms, level meters, the mute set, the event reader's loop and the floating-point mode.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <xmmintrin.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "support/bank_builder.h"
#include "support/song_image.h"
#include "synth/synth.h"
#include "synth/voice/cycle_counter.h"

namespace copper {
namespace {

uint32_t fixedSeed() { return 0x12345678u; }

// Gives each test a freshly initialised instance at 44100 Hz, where one frame is 128 samples. The
// instance keeps a pointer to the bank's bytes instead of a copy, so the bank is declared first
// and is destroyed after the instance.
struct SynthFixture : ::testing::Test {
  std::vector<uint8_t> bank = test::patchBank({test::SongPatch{}});
  std::unique_ptr<SynthInstance> inst{new SynthInstance()};
  void SetUp() override {
    // The override goes in before synthInit, so that set-up already runs with the fixed counter.
    // TearDown takes it out again because it is global and would otherwise reach later tests.
    cycleCounterOverride(fixedSeed);
    synthInit(inst.get(), bank.data(), 44100);
  }
  void TearDown() override { cycleCounterOverride(nullptr); }
  // Takes the bytes by value because it appends the end marker 0xFD. The size passed on includes
  // that marker. A marker a test places earlier, where a status byte is expected, ends the stream
  // there.
  void events(std::vector<uint8_t> bytes) {
    bytes.push_back(0xFD);
    synthProcessEvents(inst.get(), bytes.data(), bytes.size());
  }
};

TEST_F(SynthFixture, InitLeavesTheDocumentedState) {
  EXPECT_GE(synthInstanceSize(), sizeof(SynthInstance));
  EXPECT_EQ(inst->patchBank, bank.data());
  EXPECT_EQ(inst->sampleRate, 44100);
  EXPECT_EQ(inst->runningStatus, 0u);
  EXPECT_EQ(inst->samplesLeftInFrame, 0);
  EXPECT_EQ(inst->meterMode, 0);
  // The map holds the channel each voice plays for, and -1 marks a free voice. Zero would not do,
  // since it is a valid channel.
  for (int v = 0; v < voiceCount; v++) EXPECT_EQ(inst->voiceMap[v], -1) << v;
  for (int c = 0; c < channelCount; c++) {
    for (int b = 0; b < 7; b++) EXPECT_EQ(inst->channelState[c][b], 0) << c << " " << b;
    EXPECT_EQ(inst->channelState[c][7], 127) << c;
    const ModDelay& d = inst->channelFx[c].modDelay;
    // The delay lines lie inside the instance and the delay only points at them, so a plain byte
    // copy of an instance would still use the lines of its source.
    EXPECT_EQ(d.lineLeft, inst->channelLines[c][0]);
    EXPECT_EQ(d.lineRight, inst->channelLines[c][1]);
    // The masks are a power of two minus one, so that ANDing wraps an index: 2047 + 1 = 2048
    // becomes 0. The master's 32767 does the same for 32768 entries.
    EXPECT_EQ(d.indexMask, 2047u);
  }
  const ModDelay& echo = inst->masterFx.modDelay;
  EXPECT_EQ(echo.lineLeft, inst->masterLines[0]);
  EXPECT_EQ(echo.lineRight, inst->masterLines[1]);
  EXPECT_EQ(echo.indexMask, 32767u);
}

// Dirties fields of several kinds, then runs synthInit on the same memory. The 50 samples rendered
// leave 128 - 50 = 78 waiting, so the check for 0 further down fails if init keeps the rest of an
// old frame.
TEST_F(SynthFixture, InitClearsWhatAnEarlierRunLeft) {
  synthSetMeterMode(inst.get(), 1);
  inst->masterMeter[0] = 3.0f;
  inst->channelState[4][7] = 5;
  events({0xC4, 0x02});
  float out[2 * 50];
  synthRender(inst.get(), out, 50, nullptr, 0);
  synthInit(inst.get(), bank.data(), 44100);
  EXPECT_EQ(inst->meterMode, 0);
  EXPECT_EQ(inst->masterMeter[0], 0.0f);
  EXPECT_EQ(inst->channelState[4][0], 0);
  EXPECT_EQ(inst->channelState[4][7], 127);
  EXPECT_EQ(inst->samplesLeftInFrame, 0);
  EXPECT_EQ(inst->runningStatus, 0u);
}

TEST(SynthConstants, AtFortyFourOneKilohertz) {
  std::vector<uint8_t> bank = test::patchBank({test::SongPatch{}});
  std::unique_ptr<SynthInstance> inst(new SynthInstance());
  synthInit(inst.get(), bank.data(), 44100);
  EXPECT_EQ(synthConst.frameLength, 128);
  EXPECT_EQ(synthGetFrameLength(inst.get()), 128);
  // 1/128 is a power of two and exact in float, so plain equality is right here.
  EXPECT_EQ(synthConst.frameReciprocal, 0.0078125f);
  EXPECT_EQ(synthConst.timeScale, 1.0f);
  EXPECT_FLOAT_EQ(synthConst.pitchReference, 12740060.0f);
  // The expected value is computed in double and rounded to float once. Equality therefore also
  // pins the precision of the set-up, while the literals below check the size of the result
  // independently of this formula.
  EXPECT_EQ(synthConst.sin150, static_cast<float>(std::sin(2.0 * M_PI * 150.0 / 44100.0)));
  EXPECT_EQ(synthConst.cos150, static_cast<float>(std::cos(2.0 * M_PI * 150.0 / 44100.0)));
  EXPECT_NEAR(synthConst.sin150, 0.0213698f, 1e-7f);
  EXPECT_NEAR(synthConst.cos150, 0.9997716f, 1e-7f);
  EXPECT_NEAR(synthConst.dcCoefficient, 0.9971429f, 1e-7f);
}

TEST(SynthConstants, FrameLengthIsTheCeilingAtEveryRate) {
  std::vector<uint8_t> bank = test::patchBank({test::SongPatch{}});
  std::unique_ptr<SynthInstance> inst(new SynthInstance());
  // 128 * rate / 44100 rounded up: 22050 gives exactly 64, 48000 gives 139.3 and so 140, 96000
  // gives 278.6 and so 279, and 96468 gives 279.998 and so 280.
  for (const auto& [rate, frame] : std::vector<std::pair<int, int>>{{22050, 64}, {48000, 140}, {96000, 279}, {96468, 280}}) {
    synthInit(inst.get(), bank.data(), rate);
    EXPECT_EQ(synthConst.frameLength, frame) << rate;
  }
  std::vector<int> rates;
  for (int rate = 1000; rate <= 96468; rate += 37) rates.push_back(rate);
  for (int rate = 11025; rate <= 96468; rate += 11025) rates.push_back(rate);  // 128 * SR / 44100 whole
  for (int rate : rates) {
    synthInit(inst.get(), bank.data(), rate);
    // Rounds up in whole numbers by adding the divisor less one. For 11025 this is (1411200 +
    // 44099) / 44100 = 32, so a rate that divides evenly must not gain an extra sample.
    const int ceiling = static_cast<int>((128LL * rate + 44099) / 44100);
    ASSERT_EQ(synthConst.frameLength, ceiling) << rate;
  }
}

// Covers both the replacing interleaved form and the adding split form. A frame computed too early
// would leave 128 samples waiting, and any write would disturb the preset values.
TEST_F(SynthFixture, CountZeroComputesNothingAndLeavesTheOutput) {
  float out[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  float right[2] = {5.5f, 6.5f};
  synthRender(inst.get(), out, 0, nullptr, 0);
  synthRender(inst.get(), out, 0, right, 1);
  EXPECT_EQ(inst->samplesLeftInFrame, 0);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_EQ(out[3], 4.5f);
  EXPECT_EQ(right[1], 6.5f);
}

TEST_F(SynthFixture, FramesAreComputedOnDemandAndKeptBetweenCalls) {
  float out[2 * 300];
  synthRender(inst.get(), out, 1, nullptr, 0);
  EXPECT_EQ(inst->samplesLeftInFrame, 127);
  synthRender(inst.get(), out, 127, nullptr, 0);
  EXPECT_EQ(inst->samplesLeftInFrame, 0);  // the next frame waits for the next call
  synthRender(inst.get(), out, 300, nullptr, 0);
  // Nothing was left over, so 300 samples need three new frames, 384 samples in all, of which 84
  // stay for the next call.
  EXPECT_EQ(inst->samplesLeftInFrame, 3 * 128 - 300);
}

// A note between the calls must take effect at the next frame boundary, sample 128.
TEST_F(SynthFixture, OnePlusOneHundredTwentySevenEqualsOneFrame) {
  const std::vector<uint8_t> tone = test::patchBank({test::tonePatch()});
  const std::vector<uint8_t> master = test::toneMaster();
  // Builds identical instances for the two runs. The tone bank stays in the enclosing scope
  // because each instance goes on pointing at its bytes.
  const auto fresh = [&] {
    std::unique_ptr<SynthInstance> s(new SynthInstance());
    synthInit(s.get(), tone.data(), 44100);
    synthSetMasterParams(s.get(), master.data());
    return s;
  };
  const uint8_t note[] = {0x90, 60, 100, 0xFD};
  std::vector<float> split(2 * 256), whole(2 * 256);
  auto a = fresh();
  // Asking for one sample computes the whole first frame. The note that follows comes too late for
  // the 127 samples still waiting and can sound only in the frame after them.
  synthRender(a.get(), split.data(), 1, nullptr, 0);
  synthProcessEvents(a.get(), note, sizeof note);
  // Offsets count floats, two per stereo sample: 2 is sample 1 and 256 is sample 128, the frame
  // boundary.
  synthRender(a.get(), split.data() + 2, 127, nullptr, 0);
  synthRender(a.get(), split.data() + 256, 128, nullptr, 0);

  auto b = fresh();
  synthRender(b.get(), whole.data(), 128, nullptr, 0);
  synthProcessEvents(b.get(), note, sizeof note);
  synthRender(b.get(), whole.data() + 256, 128, nullptr, 0);
  for (int i = 0; i < 256; i++) ASSERT_EQ(split[i], 0.0f) << "sounded before the frame boundary at " << i;
  // Without this check two silent buffers would pass the comparison below.
  EXPECT_TRUE(std::any_of(split.begin() + 256, split.end(), [](float x) { return x != 0.0f; }));
  EXPECT_EQ(0, std::memcmp(split.data(), whole.data(), sizeof(float) * split.size()));
}

TEST_F(SynthFixture, OutputForms) {
  // A sounding note whose two sides differ, so that a lost or swapped side shows.
  const std::vector<uint8_t> tone = test::patchBank({test::tonePatch()});
  const std::vector<uint8_t> master = test::toneMaster();
  const auto fresh = [&] {
    std::unique_ptr<SynthInstance> s(new SynthInstance());
    synthInit(s.get(), tone.data(), 44100);
    synthSetMasterParams(s.get(), master.data());
    const uint8_t note[] = {0x90, 60, 100, 0xFD};
    synthProcessEvents(s.get(), note, sizeof note);
    return s;
  };
  // Reference: interleaved, replacing.
  std::vector<float> ref(2 * 200 + 2, 99.0f);
  // The temporary instance lives until the end of this statement, so it outlasts the render. The
  // two extra floats in the buffer catch a write past the end.
  synthRender(fresh().get(), ref.data(), 200, nullptr, 0);
  EXPECT_EQ(ref[400], 99.0f) << "wrote past 2 * count floats";
  EXPECT_EQ(ref[401], 99.0f);
  int sidesDiffer = 0;
  for (int i = 0; i < 200; i++) sidesDiffer += ref[2 * i] != ref[2 * i + 1];
  // The left and right comparisons below prove nothing about swapped sides unless the sides differ
  // somewhere.
  ASSERT_GT(sidesDiffer, 0);
  {
    // Different starting values per side show both that the renderer adds to what is there and
    // that it picks the right buffer. The element after the 200th must stay untouched.
    std::vector<float> left(201, 7.0f), right(201, -3.0f);
    auto s = fresh();
    synthRender(s.get(), left.data(), 200, right.data(), 1);
    for (int i = 0; i < 200; i++) {
      ASSERT_EQ(left[i], 7.0f + ref[2 * i]) << i;
      ASSERT_EQ(right[i], -3.0f + ref[2 * i + 1]) << i;
    }
    EXPECT_EQ(left[200], 7.0f);
    EXPECT_EQ(right[200], -3.0f);
  }
  {
    // The same preset values, now with the last argument 0: they must be gone, not added to.
    std::vector<float> left(200, 7.0f), right(200, -3.0f);
    auto s = fresh();
    synthRender(s.get(), left.data(), 200, right.data(), 0);
    for (int i = 0; i < 200; i++) {
      ASSERT_EQ(left[i], ref[2 * i]) << i;
      ASSERT_EQ(right[i], ref[2 * i + 1]) << i;
    }
  }
  {
    // With no right buffer the adding form is interleaved too, so all 400 floats are raised from
    // 0.25.
    std::vector<float> both(400, 0.25f);
    auto s = fresh();
    synthRender(s.get(), both.data(), 200, nullptr, 1);
    for (int i = 0; i < 400; i++) ASSERT_EQ(both[i], 0.25f + ref[i]) << i;
  }
}

TEST(LevelMeter, MeanSquareAndPeak) {
  std::vector<float> ones(2 * 128, 1.0f);
  float meter[2] = {0.0f, 0.0f};
  // Mode 1 is the mean square of each side over the frame, and mode 0 is a peak that falls by the
  // factor 0.9999 per sample.
  levelMeterUpdate(meter, ones.data(), 128, 1);
  EXPECT_EQ(meter[0], 1.0f);
  EXPECT_EQ(meter[1], 1.0f);

  // The decay step follows each sample's maximum step, so a steady 1.0 reads 0.9999.
  meter[0] = meter[1] = 0.0f;
  // From the second frame on the meter starts at 0.9999, which the first 1.0 lifts again, so the
  // reading holds instead of sinking a little every frame.
  for (int frame = 0; frame < 3; frame++) {
    levelMeterUpdate(meter, ones.data(), 128, 0);
    EXPECT_EQ(meter[0], 0.9999f);
    EXPECT_EQ(meter[1], 0.9999f);
  }

  std::vector<float> mixed(2 * 64);
  for (int i = 0; i < 64; i++) {
    mixed[2 * i] = 0.5f;
    mixed[2 * i + 1] = -2.0f;
  }
  levelMeterUpdate(meter, mixed.data(), 64, 1);
  // 0.5 squared is 0.25 and -2 squared is 4. The meters still hold 0.9999 from the peak runs, so
  // exact results also show that the mean square carries nothing over.
  EXPECT_EQ(meter[0], 0.25f);
  EXPECT_EQ(meter[1], 4.0f);

  // Peak values carry over and decay while the input stays below them.
  meter[0] = 1.0f;
  meter[1] = 1.0f;
  levelMeterUpdate(meter, mixed.data(), 64, 0);
  // The left input of 0.5 stays under the falling peak, which takes 64 steps to about 0.9936. On
  // the right, 2.0 exceeds the peak at every sample, leaving just the last decay step.
  EXPECT_NEAR(meter[0], std::pow(0.9999, 64), 1e-6);
  EXPECT_EQ(meter[1], 2.0f * 0.9999f);
}

// Runs the one-at-a-time meter as reference against the version that handles several meters
// together, from equal starting values, and demands the same bits in both modes.
TEST(LevelMeter, LanesGiveTheBitsOfOneAtATime) {
  // Odd counts leave half a vector; over eight a second pass; meters carry their peaks over.
  uint32_t seed = 99;
  // The unsigned product wraps by definition. Read as a signed number and scaled by 2 to the power
  // -31, it gives repeatable values from about -1 to 1.
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
  };
  for (int count : {1, 2, 3, 7, 8, 9, 16}) {
    for (int32_t mode : {0, 1}) {
      const int n = 100 + count;
      std::vector<std::vector<float>> in(count, std::vector<float>(2 * n));
      std::vector<std::array<float, 2>> lanes(count), plain(count);
      for (int k = 0; k < count; k++) {
        // Each input is louder than the one before, so a result written to a neighbouring meter
        // shows. The starting peaks reach 4 on the left and 1 on the right, so that peaks can both
        // hold and be overtaken.
        for (float& x : in[k]) x = noise() * static_cast<float>(k + 1);
        lanes[k] = plain[k] = {std::fabs(noise()) * 4.0f, std::fabs(noise())};
      }
      std::vector<float*> meters(count);
      std::vector<const float*> pairs(count);
      for (int k = 0; k < count; k++) {
        levelMeterUpdate(plain[k].data(), in[k].data(), n, mode);
        meters[k] = lanes[k].data();
        pairs[k] = in[k].data();
      }
      levelMeterUpdateLanes(meters.data(), pairs.data(), count, n, mode);
      for (int k = 0; k < count; k++) {
        for (int s = 0; s < 2; s++) {
          // Comparing bit patterns also tells 0.0 from -0.0, which float equality does not.
          ASSERT_EQ(std::bit_cast<uint32_t>(lanes[k][s]), std::bit_cast<uint32_t>(plain[k][s]))
              << "count " << count << " mode " << mode << " meter " << k << " side " << s;
        }
      }
    }
  }
}

TEST_F(SynthFixture, ChannelsWithoutVoicesShowZeroInBothModes) {
  float out[2 * 128];
  for (int32_t mode : {0, 1}) {
    synthSetMeterMode(inst.get(), mode);
    // A meter that merely decayed would still read about 0.74 after one frame, so zero shows that
    // idle channels are cleared.
    for (int c = 0; c < channelCount; c++) inst->channelMeters[c][0] = inst->channelMeters[c][1] = 0.75f;
    synthRender(inst.get(), out, 128, nullptr, 0);
    for (int c = 0; c < channelCount; c++) {
      // Starting at -1 exposes a getter that writes nothing.
      float l = -1.0f, r = -1.0f;
      synthGetChannelMeter(inst.get(), c, &l, &r);
      EXPECT_EQ(l, 0.0f) << "mode " << mode << " channel " << c;
      EXPECT_EQ(r, 0.0f) << "mode " << mode << " channel " << c;
    }
  }
}

// The frame in which a frame start frees a channel's last voice renders nothing for it.
TEST(LevelMeter, ChannelWhoseLastVoiceIsFreedShowsZero) {
  const std::vector<uint8_t> tone = test::patchBank({test::tonePatch()});
  for (int32_t mode : {0, 1}) {
    std::unique_ptr<SynthInstance> inst(new SynthInstance());
    synthInit(inst.get(), tone.data(), 44100);
    synthSetMeterMode(inst.get(), mode);
    const uint8_t on[] = {0x92, 60, 100, 0xFD}, off[] = {0x92, 60, 0, 0xFD};
    synthProcessEvents(inst.get(), on, sizeof on);
    float out[2 * 128];
    for (int f = 0; f < 20; f++) synthRender(inst.get(), out, 128, nullptr, 0);
    synthProcessEvents(inst.get(), off, sizeof off);
    float before = 0.0f, l = 0.0f, r = 0.0f;
    int frames = 0;
    // The meter is read before each render, so when the loop ends, before holds the reading from
    // just ahead of the frame that freed voice 0. The limit of 2000 frames, under six seconds of
    // sound, stops a voice that is never freed.
    for (; inst->voiceMap[0] == 2 && frames < 2000; frames++) {
      synthGetChannelMeter(inst.get(), 2, &before, &r);
      synthRender(inst.get(), out, 128, nullptr, 0);
    }
    ASSERT_EQ(inst->voiceMap[0], -1) << "mode " << mode;
    synthGetChannelMeter(inst.get(), 2, &l, &r);
    // Proves that the channel was still audible just before, so the zeros below come from the
    // freeing and not from a note that never sounded.
    EXPECT_GT(before, 0.0f) << "mode " << mode;
    EXPECT_EQ(l, 0.0f) << "mode " << mode;
    EXPECT_EQ(r, 0.0f) << "mode " << mode;
  }
}

TEST_F(SynthFixture, MasterMeterIsUpdatedOncePerFrame) {
  float out[2 * 128];
  inst->masterMeter[0] = 2.0f;
  inst->masterMeter[1] = 4.0f;
  // The call takes 100 samples but the meter sees the whole computed frame of 128, so the left
  // peak falls from 2 to about 1.9746.
  synthRender(inst.get(), out, 100, nullptr, 0);  // one frame computed
  float l, r;
  synthGetMasterMeter(inst.get(), &l, &r);
  // Silence below the held peak: 128 decay steps, one per stereo sample of the frame.
  EXPECT_NEAR(l, 2.0 * std::pow(0.9999, 128), 1e-5);
  EXPECT_NEAR(r, 4.0 * std::pow(0.9999, 128), 1e-5);
  synthRender(inst.get(), out, 28, nullptr, 0);  // the rest of the same frame
  float l2, r2;
  synthGetMasterMeter(inst.get(), &l2, &r2);
  // The 28 samples come out of the frame already metered, so the readings must match exactly. A
  // meter run per call would have decayed further.
  EXPECT_EQ(l2, l);
  EXPECT_EQ(r2, r);
}

// Two sine patches on channels 0 and 1 into a linear master (no reverb or echo, high cut
// open, compressor off), so that the channels' outputs add.
struct MuteSetFixture : ::testing::Test {
  std::vector<uint8_t> bank = test::buildBank({sinePatch(), sinePatch()});
  static test::PatchBytes sinePatch() {
    test::PatchBytes p;
    p[2] = 3;     // sine
    p[7] = 100;
    p[59] = 100;  // channel volume
    p[64] = 60;   // reverb send
    p.voiceLimit = 4;
    return p;
  }
  static void start(const test::Instance& synth) {
    const uint8_t master[23] = {0, 0, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127};
    synthSetMasterParams(synth.inst, master);
    // Channel 1 is switched to patch 1 while channel 0 keeps patch 0. Notes 60 and 67 differ in
    // pitch, so the two channels' signals can be told apart.
    synth.events({0xC1, 0x01, 0x90, 60, 100, 0x91, 67, 100});
  }
  // Here frames counts stereo samples, not the synthesizer's 128-sample frames. The default of
  // 4096 makes 32 of those.
  static std::vector<float> render(const test::Instance& synth, int frames = 4096) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    synthRender(synth.inst, out.data(), frames, nullptr, 0);
    return out;
  }
  static float peakOf(const std::vector<float>& x) {
    float m = 0;
    for (float v : x) m = std::fmax(m, std::fabs(v));
    return m;
  }
};

TEST_F(MuteSetFixture, MutedChannelsAddNothingToTheMixWhileOthersPlay) {
  auto renderMuted = [&](uint32_t muted) {
    test::Instance synth(bank);
    synthSetMutedChannels(synth.inst, muted);
    start(synth);
    return render(synth);
  };
  // A set bit mutes its channel: ~1u leaves just channel 0 open, ~2u just channel 1, and ~0u none.
  const std::vector<float> both = renderMuted(0), only0 = renderMuted(~1u), only1 = renderMuted(~2u),
                           none = renderMuted(~0u);
  EXPECT_GT(peakOf(only0), 0.01f);
  EXPECT_GT(peakOf(only1), 0.01f);
  EXPECT_EQ(peakOf(none), 0.0f);
  // The odd stride of 97 visits left and right samples in turn. The tolerance allows for the mix
  // and this sum rounding differently.
  for (size_t i = 0; i < both.size(); i += 97) EXPECT_NEAR(both[i], only0[i] + only1[i], 1e-5f);
}

// Each instance has its own set, even when both render on one thread in turns.
TEST_F(MuteSetFixture, BelongsToItsInstance) {
  test::Instance alone(bank);
  start(alone);
  const std::vector<float> want = render(alone);
  test::Instance muted(bank), open(bank);
  synthSetMutedChannels(muted.inst, ~0u);
  start(muted);
  start(open);
  std::vector<float> got;
  // Four turns of 1024 samples add up to the 4096 of the reference. Rendering the muted instance
  // in between must not change one sample of the open one.
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(peakOf(render(muted, 1024)), 0.0f) << k;
    const std::vector<float> part = render(open, 1024);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(got == want);
}

// A system reset in the stream is the song's; the listener's set stays. synthInit starts afresh.
TEST_F(MuteSetFixture, KeptThroughASystemResetClearedByInit) {
  test::Instance synth(bank);
  synthSetMutedChannels(synth.inst, ~0u);
  synth.events({0xFF});
  // The notes start after the reset, so the silence below is due to the mute set and not to the
  // reset having stopped them.
  start(synth);
  EXPECT_EQ(synth->mutedChannels, ~0u);
  EXPECT_EQ(peakOf(render(synth)), 0.0f);
  synthInit(synth.inst, bank.data(), 44100);
  EXPECT_EQ(synth->mutedChannels, 0u);
  start(synth);
  EXPECT_GT(peakOf(render(synth)), 0.01f);
}

TEST_F(SynthFixture, EntryPointsRestoreTheCallersFloatingPointMode) {
  // Round toward zero with the divide-by-zero trap armed: neither may reach the synthesizer.
  const unsigned callers = (_mm_getcsr() & ~0x6000u & ~0x0200u) | 0x6000u;
  float out[2 * 10];
  _mm_setcsr(callers);
  synthRender(inst.get(), out, 10, nullptr, 0);
  // The low six bits are sticky exception flags that ordinary arithmetic may set, so they are left
  // out of the comparison.
  const unsigned afterRender = _mm_getcsr() & ~0x3Fu;
  events({0xB0, 1, 5});
  const unsigned afterEvents = _mm_getcsr() & ~0x3Fu;
  // Back to the default, all exceptions masked and rounding to nearest, before any check runs.
  // That is why the readings are stored first and compared afterwards.
  _mm_setcsr(0x1F80u);
  EXPECT_EQ(afterRender, callers & ~0x3Fu);
  EXPECT_EQ(afterEvents, callers & ~0x3Fu);
  EXPECT_EQ(synthCurrent, inst.get());
}

// Stream bytes at the very end of a readable page: reading one byte further faults.
struct GuardedBytes {
#ifdef _WIN32
  long page = 4096;
  uint8_t* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  GuardedBytes() {
    DWORD old;
    VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
  }
  ~GuardedBytes() { VirtualFree(base, 0, MEM_RELEASE); }
  bool made() const { return base != nullptr; }
#else
  // Must stay declared ahead of base, whose initialiser uses it: members are initialised in the
  // order of declaration.
  long page = sysconf(_SC_PAGESIZE);
  uint8_t* base = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  GuardedBytes() { mprotect(base + page, page, PROT_NONE); }
  ~GuardedBytes() { munmap(base, 2 * page); }
  // mmap reports failure with MAP_FAILED, which is not a null pointer.
  bool made() const { return base != MAP_FAILED; }
#endif
  // Ends the bytes exactly where the forbidden page begins: with 4096-byte pages, two bytes go to
  // offset 4094. The data must fit in one page, and each call overwrites the tail left by the one
  // before.
  const uint8_t* place(const std::vector<uint8_t>& bytes) {
    uint8_t* at = base + page - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
};

TEST_F(SynthFixture, ReaderStaysInsideASizedStream) {
  GuardedBytes guard;
  ASSERT_TRUE(guard.made());
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t status;  // runningStatus afterwards
  };
  // The streams carry no end marker, so the size alone can stop the reader. They break off after a
  // bare status, between two data bytes, or inside a second event that relies on running status.
  const std::vector<Case> cases = {
      {{0x90}, 0x90},             {{0x90, 0x3C}, 0x90},       {{0xB3, 0x07}, 0xB3},
      {{0xC2}, 0xC2},             {{0xF0, 0x01, 0x02}, 0xF0}, {{0x91, 0x40, 0x40, 0x41}, 0x91},
      {{0xE5, 0x00, 0x40, 0x01}, 0xE5},
  };
  for (const Case& c : cases) {
    // A fresh start for each case, so that a status left by the case before cannot satisfy the
    // check.
    synthInit(inst.get(), bank.data(), 44100);
    synthProcessEvents(inst.get(), guard.place(c.bytes), c.bytes.size());
    EXPECT_EQ(inst->runningStatus, c.status);
  }
}

TEST_F(SynthFixture, ReaderSkipsDataAfterASystemStatus) {
  // 0xF0 owns no data byte; the reader steps over the stray bytes and reads on.
  events({0xF0, 0x12, 0x34, 0xB5, 0x03, 0x44});
  EXPECT_EQ(inst->runningStatus, 0xB5u);
  EXPECT_EQ(inst->channelState[5][3], 0x44);
  // Running status carries over to the next stream.
  events({0x02, 0x55});
  // This stream has no status byte at all, so 0x02 and 0x55 are read as a controller and its value
  // under the 0xB5 kept from the call before.
  EXPECT_EQ(inst->channelState[5][2], 0x55);
  events({0xFE, 0x01});
  EXPECT_EQ(inst->runningStatus, 0xFEu);
}

TEST_F(SynthFixture, ReaderLoop) {
  // Data with no status since init is ignored, up to the end marker.
  events({0x05, 0xB3, 0x04, 0x09});
  // The 0xB3 behind the stray first byte is not taken up as a status either; the rest of the
  // stream is dropped with it.
  EXPECT_EQ(inst->runningStatus, 0u);
  EXPECT_EQ(inst->channelState[3][4], 0);
  // 0xFD in a data position is data; the next one ends the stream.
  events({0xB1, 0x02, 0x30, 0x07, 0xFD, 0xFD, 0x03, 0x33});
  EXPECT_EQ(inst->channelState[1][2], 0x30);
  // The first 0xFD is the value of controller 7 and is stored whole, though it exceeds 127. The
  // second stands where an event would begin and ends the stream, so 0x03 and 0x33 are never read.
  EXPECT_EQ(inst->channelState[1][7], 0xFD);
  EXPECT_EQ(inst->channelState[1][3], 0);
  // The unsized form reads up to the marker as well.
  const uint8_t stream[] = {0xB6, 0x04, 0x21, 0xFD, 0xB6, 0x05, 0x22};
  // With no size given, the marker is the one thing that stops the reader, so the array must
  // contain it.
  synthProcessEvents(inst.get(), stream);
  EXPECT_EQ(inst->channelState[6][4], 0x21);
  EXPECT_EQ(inst->channelState[6][5], 0);
}

}  // namespace
}  // namespace copper
