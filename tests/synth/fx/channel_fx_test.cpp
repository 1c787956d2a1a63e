#include "synth/fx/channel_fx.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>
#include "fx_fixture.h"
#include "support/song_image.h"

namespace copper {
namespace {

using testing::FxInstance;

// Channel bytes that leave every unit out of the way: volume 128, delay mix 64 (bypass),
// shaper, compressor and bass boost off.
std::array<uint8_t, 29> neutralBytes() {
  std::array<uint8_t, 29> b{};
  b[0] = 128;
  b[10] = 32;
  b[13] = 64;
  b[14] = 64;
  b[19] = 64;
  return b;
}

std::array<float, 29> asParams(const std::array<uint8_t, 29>& bytes) {
  std::array<float, 29> p;
  for (int i = 0; i < 29; i++) p[i] = bytes[i];
  return p;
}

// An instance whose program 0 carries the given channel bytes.
struct ChannelFixture {
  FxInstance fx;
  std::vector<uint8_t> bank;
  explicit ChannelFixture(const std::array<uint8_t, 29>& bytes) {
    test::SongPatch patch;
    patch.channel = bytes;
    bank = test::patchBank({patch});
    fx->patchBank = bank.data();
  }
  void clearBuses() { clearBusesOf(fx.inst.get()); }
  static void clearBusesOf(SynthInstance* inst) {
    for (float* bus : {inst->mainMix, inst->auxBusA, inst->auxBusB}) std::fill(bus, bus + 2 * maxFrameLength, 0.0f);
    std::fill(inst->reverbSend, inst->reverbSend + maxFrameLength, 0.0f);
    std::fill(inst->delaySend, inst->delaySend + maxFrameLength, 0.0f);
  }
};

TEST(ChannelFx, LevelsFromTheParameters) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> set;
    float volume, reverbSend, delaySend, sendA, sendB, returnA, returnB;
    int order;
  };
  const Case cases[] = {
      {"full volume", {}, 0.6f, 0, 0, 0, 0, 0, 0, 0},
      // An unrouted byte keeps its range beyond 128.
      {"volume byte 200", {{0, 200}}, 0.9375f, 0, 0, 0, 0, 0, 0, 0},
      {"sends follow the volume", {{0, 64}, {5, 128}, {6, 32}}, 0.3f, 0.18f, 0.045f, 0, 0, 0, 0, 0},
      {"aux levels do not", {{0, 0}, {1, 64}, {2, 128}, {3, 128}, {4, 32}}, 0, 0, 0, 0.6f, 0.15f, 0.5f, 1, 0},
      {"order 0.4", {{7, 0.4f}}, 0.6f, 0, 0, 0, 0, 0, 0, 0},
      {"order 1", {{7, 1}}, 0.6f, 0, 0, 0, 0, 0, 0, 1},
      {"order 255", {{7, 255}}, 0.6f, 0, 0, 0, 0, 0, 0, 255},
  };
  for (const Case& k : cases) {
    FxInstance fx;
    std::array<float, 29> p = asParams(neutralBytes());
    for (auto [i, v] : k.set) p[i] = v;
    ChannelFx* c = &fx->channelFx[3];
    channelFxSet(c, p.data());
    EXPECT_NEAR(c->volume, k.volume, 1e-6) << k.name;
    EXPECT_NEAR(c->reverbSendLevel, k.reverbSend, 1e-6) << k.name;
    EXPECT_NEAR(c->delaySendLevel, k.delaySend, 1e-6) << k.name;
    EXPECT_NEAR(c->auxSendA, k.sendA, 1e-6) << k.name;
    EXPECT_NEAR(c->auxSendB, k.sendB, 1e-6) << k.name;
    EXPECT_EQ(c->auxReturnA, k.returnA) << k.name;
    EXPECT_EQ(c->auxReturnB, k.returnB) << k.name;
    EXPECT_EQ(c->effectOrder, k.order) << k.name;
  }
}

TEST(ChannelFx, UpdateTakesThePatchBytesOfTheProgram) {
  std::array<uint8_t, 29> bytes = neutralBytes();
  bytes[0] = 200;
  bytes[8] = 64;   // bass boost on
  bytes[20] = 2;   // RMS compressor, linked
  ChannelFixture f(bytes);
  channelFxUpdate(4);
  for (int i = 0; i < 29; i++) EXPECT_EQ(f.fx->channelParams[4][i], bytes[i]) << i;
  const ChannelFx* c = &f.fx->channelFx[4];
  EXPECT_NEAR(c->volume, 0.9375f, 1e-6);
  EXPECT_EQ(c->bassBoost.enabled, 64);
  EXPECT_EQ(c->compressor.modeCode, 1);
  EXPECT_EQ(c->modDelay.wet, 0.0f);
}

TEST(ChannelFx, EffectOrderByte) {
  // Shaper: hard clip at 1 with gain 1. Delay: half dry, half wet. An input of 1.6 comes out
  // at 0.5 when clipped before the mix, at 0.8 when mixed first and then left under the clip.
  struct Case { uint8_t order; float first; };
  const Case cases[] = {{0, 0.5f}, {1, 0.8f}, {2, 0.8f}, {255, 0.8f}};
  for (const Case& k : cases) {
    std::array<uint8_t, 29> bytes = neutralBytes();
    bytes[7] = k.order;
    bytes[9] = 2;
    bytes[11] = 128;
    bytes[12] = 64;
    bytes[13] = 96;
    bytes[15] = bytes[16] = 10;
    ChannelFixture f(bytes);
    channelFxUpdate(0);
    std::fill(f.fx->channelWork, f.fx->channelWork + 256, 0.0f);
    f.fx->channelWork[0] = f.fx->channelWork[1] = 1.6f;
    channelFxRender(0, 128);
    EXPECT_NEAR(f.fx->channelWork[0], k.first, 1e-5) << "order " << int(k.order);
    EXPECT_NEAR(f.fx->channelWork[1], k.first, 1e-5) << "order " << int(k.order);
  }
}

TEST(ChannelFx, VolumeZeroStillFeedsTheAuxBuses) {
  std::array<uint8_t, 29> bytes = neutralBytes();
  bytes[0] = 0;
  bytes[3] = 128;  // aux send A
  bytes[5] = bytes[6] = 128;  // reverb and delay sends, scaled by the volume
  ChannelFixture f(bytes);
  channelFxUpdate(0);
  f.clearBuses();
  for (int i = 0; i < 128; i++) {
    f.fx->channelWork[2 * i] = std::sin(0.1f * i);
    f.fx->channelWork[2 * i + 1] = std::cos(0.1f * i);
  }
  channelFxRender(0, 128);
  auto allZero = [](const float* b, int n) { return std::all_of(b, b + n, [](float x) { return x == 0.0f; }); };
  EXPECT_TRUE(allZero(f.fx->mainMix, 256));
  EXPECT_TRUE(allZero(f.fx->reverbSend, 128));
  EXPECT_TRUE(allZero(f.fx->delaySend, 128));
  EXPECT_TRUE(allZero(f.fx->auxBusB, 256));
  for (int i = 0; i < 256; i++) ASSERT_EQ(f.fx->auxBusA[i], f.fx->channelWork[i] * 0.6f) << i;
  EXPECT_FALSE(allZero(f.fx->auxBusA, 256));
}

TEST(ChannelFx, SendsAndMainMix) {
  std::array<uint8_t, 29> bytes = neutralBytes();
  bytes[0] = 64;
  bytes[4] = 64;  // aux send B
  bytes[5] = 128;
  bytes[6] = 64;
  ChannelFixture f(bytes);
  channelFxUpdate(0);
  f.clearBuses();
  for (int i = 0; i < 256; i++) f.fx->mainMix[i] = 0.125f;
  for (int i = 0; i < 128; i++) {
    f.fx->channelWork[2 * i] = 0.5f * std::sin(0.2f * i);
    f.fx->channelWork[2 * i + 1] = 0.25f;
  }
  channelFxRender(0, 128);
  const float* w = f.fx->channelWork;
  const ChannelFx* c = &f.fx->channelFx[0];
  for (int i = 0; i < 128; i++) {
    // Mono sums of both sides, not halved.
    ASSERT_EQ(f.fx->reverbSend[i], (w[2 * i] + w[2 * i + 1]) * c->reverbSendLevel) << i;
    ASSERT_EQ(f.fx->delaySend[i], (w[2 * i] + w[2 * i + 1]) * c->delaySendLevel) << i;
    for (int s = 0; s < 2; s++) {
      ASSERT_EQ(f.fx->auxBusB[2 * i + s], w[2 * i + s] * c->auxSendB) << i;
      ASSERT_EQ(f.fx->mainMix[2 * i + s], 0.125f + w[2 * i + s] * c->volume) << i;
    }
  }
}

TEST(ChannelFx, AuxBusesReachOnlyLaterChannels) {
  std::array<uint8_t, 29> returning = neutralBytes();
  returning[1] = 128;  // aux return A
  std::array<uint8_t, 29> sending = neutralBytes();
  sending[3] = 128;  // aux send A
  test::SongPatch ret, send;
  ret.channel = returning;
  send.channel = sending;
  FxInstance fx;
  std::vector<uint8_t> bank = test::patchBank({ret, send});
  fx->patchBank = bank.data();
  fx->channelState[3][0] = 1;  // channel 3 on the sending program; 2 and 5 return
  for (int c = 0; c < channelCount; c++) channelFxUpdate(c);

  auto renderChannel = [&](int c, float level) {
    for (int i = 0; i < 256; i++) fx->channelWork[i] = level;
    channelFxRender(c, 128);
    return std::vector<float>(fx->channelWork, fx->channelWork + 256);
  };
  // One frame: channels in ascending order over buses cleared at its start.
  std::fill(fx->auxBusA, fx->auxBusA + 256, 0.0f);
  std::vector<float> two = renderChannel(2, 0.0f);
  renderChannel(3, 0.5f);
  std::vector<float> five = renderChannel(5, 0.0f);
  EXPECT_TRUE(std::all_of(two.begin(), two.end(), [](float x) { return x == 0.0f; }));
  // Channel 5 hears channel 3's send (0.5 x 0.6). The step then pulls down by 1 - R at the
  // second sample in each DC blocker it passes: two in channel 3, and the input and shaper
  // blockers of channel 5, the return coming in ahead of the input one.
  const float r = synthConst.dcCoefficient;
  EXPECT_FLOAT_EQ(five[0], 0.3f);
  EXPECT_FLOAT_EQ(five[1], 0.3f);
  EXPECT_NEAR(five[2], 0.3 * (1 - 4 * (1 - r)), 1e-6);
  EXPECT_NEAR(five[3], 0.3 * (1 - 4 * (1 - r)), 1e-6);
}

TEST(ChannelFx, BassBoostLiftsWhatTheCompressorHeld) {
  // A 60 Hz tone of 0.5: the compressor (independent peak, instant, ratio 1) holds it near
  // its threshold 0.25, then the bass boost at 128 lifts it by about 3.6 (the other way
  // round the compressor would hold the boosted tone near 0.25).
  std::array<uint8_t, 29> bytes = neutralBytes();
  bytes[8] = 128;
  const uint8_t compressor[9] = {1, 1, 0, 0, 64, 128, 0, 0, 64};
  std::copy(compressor, compressor + 9, bytes.begin() + 20);
  ChannelFixture f(bytes);
  channelFxUpdate(0);
  float peak = 0;
  for (int frame = 0; frame < 200; frame++) {
    for (int i = 0; i < 128; i++) {
      const float x = 0.5f * std::sin(static_cast<float>(2 * M_PI * 60 / 44100) * (128 * frame + i));
      f.fx->channelWork[2 * i] = f.fx->channelWork[2 * i + 1] = x;
    }
    channelFxRender(0, 128);
    if (frame >= 160) {
      for (int i = 0; i < 256; i++) peak = std::max(peak, std::fabs(f.fx->channelWork[i]));
    }
  }
  EXPECT_GT(peak, 0.6f);
  EXPECT_LT(peak, 1.2f);
}

// Every unit busy: peak compressor, bass boost, clipping shaper, chorus with feedback, sends.
std::array<uint8_t, 29> busyBytes(uint8_t order) {
  std::array<uint8_t, 29> b = neutralBytes();
  b[0] = 100;
  b[5] = 40;
  b[6] = 20;
  b[7] = order;
  b[8] = 96;
  b[9] = 2;
  b[11] = 128;
  b[12] = 64;
  b[13] = 96;
  b[14] = 90;
  b[15] = 12;
  b[16] = 17;
  const uint8_t compressor[9] = {1, 1, 0, 0, 50, 100, 10, 30, 70};
  std::copy(compressor, compressor + 9, b.begin() + 20);
  return b;
}

TEST(ChannelFx, ChannelSetGivesTheBitsOfChannelByChannel) {
  enum Program { Order0, Order1, SendA, ReturnA, ReturnB, SendBoth, programCount };
  std::vector<test::SongPatch> patches(programCount);
  patches[Order0].channel = busyBytes(0);
  patches[Order1].channel = busyBytes(1);
  patches[SendA].channel = busyBytes(0);
  patches[SendA].channel[3] = 128;
  patches[ReturnA].channel = busyBytes(1);
  patches[ReturnA].channel[1] = 100;
  patches[ReturnA].channel[4] = 64;  // and sends on B
  patches[ReturnB].channel = busyBytes(0);
  patches[ReturnB].channel[2] = 128;
  patches[SendBoth].channel = busyBytes(1);
  patches[SendBoth].channel[3] = patches[SendBoth].channel[4] = 90;
  const std::vector<uint8_t> bank = test::patchBank(patches);

  struct Member {
    int channel;
    Program program;
    bool diverges = false;  // an infinity in its shaper DC blocker before the first frame
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
  };
  const Case cases[] = {
      {"one channel", {{5, Order1}}},
      {"seven apart, both orders", {{0, Order0}, {1, Order1}, {3, Order0}, {4, Order1}, {7, SendA}, {9, Order0}, {12, Order1}}},
      {"returns hear earlier sends", {{1, SendA}, {2, ReturnA}, {5, ReturnB}, {6, SendBoth}, {8, ReturnA}, {10, ReturnB}}},
      {"a return with no sender before it", {{2, ReturnA}, {3, ReturnB}, {4, Order0}, {6, SendBoth}}},
      {"a diverging channel beside others", {{0, Order0}, {1, Order1, true}, {2, SendA}, {3, ReturnA, true}, {4, Order1}}},
      {"all sixteen",
       {{0, Order0}, {1, Order1}, {2, SendA}, {3, Order0}, {4, Order1}, {5, SendBoth}, {6, Order0}, {7, Order1},
        {8, ReturnA}, {9, Order0}, {10, Order1, true}, {11, ReturnB}, {12, Order0}, {13, Order1}, {14, SendA},
        {15, ReturnA}}},
  };
  constexpr int n = 128;
  for (const Case& k : cases) {
    FxInstance staged, plain;
    for (FxInstance* f : {&staged, &plain}) {
      synthCurrent = f->inst.get();
      (*f)->patchBank = bank.data();
      for (const Member& m : k.members) {
        (*f)->channelState[m.channel][0] = static_cast<uint8_t>(m.program);
        channelFxUpdate(m.channel);
        if (m.diverges) (*f)->channelFx[m.channel].shaperDc.rightOut = INFINITY;
      }
    }
    const int count = static_cast<int>(k.members.size());
    std::vector<int> channels;
    for (const Member& m : k.members) channels.push_back(m.channel);
    std::vector<std::vector<float>> work(count, std::vector<float>(2 * n));
    std::vector<float*> ptrs;
    for (auto& w : work) ptrs.push_back(w.data());
    auto sameBits = [](const float* a, const float* b, int len) { return std::memcmp(a, b, sizeof(float) * len) == 0; };
    for (int frame = 0; frame < 4; frame++) {
      // Loud enough to clip and to move the compressor, different on every channel and side.
      auto input = [&](int j, int i) {
        const float t = static_cast<float>(frame * n + i);
        return 1.4f * std::sin(t * (0.01f + 0.003f * static_cast<float>(j)) + static_cast<float>(j));
      };
      synthCurrent = plain.inst.get();
      ChannelFixture::clearBusesOf(plain.inst.get());
      std::vector<std::vector<float>> expected;
      for (int j = 0; j < count; j++) {
        for (int i = 0; i < 2 * n; i++) plain->channelWork[i] = input(2 * j + (i & 1), i / 2);
        channelFxRender(channels[j], n);
        expected.emplace_back(plain->channelWork, plain->channelWork + 2 * n);
        if (frame == 0 && k.members[j].diverges) {
          EXPECT_TRUE(std::all_of(expected[j].begin(), expected[j].end(), [](float x) { return x == 0.0f; }))
              << k.name;
        }
      }
      synthCurrent = staged.inst.get();
      ChannelFixture::clearBusesOf(staged.inst.get());
      for (int j = 0; j < count; j++) {
        for (int i = 0; i < 2 * n; i++) work[j][i] = input(2 * j + (i & 1), i / 2);
      }
      channelFxRenderSet(channels.data(), ptrs.data(), count, n);
      for (int j = 0; j < count; j++) {
        ASSERT_TRUE(sameBits(work[j].data(), expected[j].data(), 2 * n))
            << k.name << ": channel " << channels[j] << ", frame " << frame;
      }
      EXPECT_TRUE(sameBits(staged->mainMix, plain->mainMix, 2 * n)) << k.name << ", frame " << frame;
      EXPECT_TRUE(sameBits(staged->auxBusA, plain->auxBusA, 2 * n)) << k.name << ", frame " << frame;
      EXPECT_TRUE(sameBits(staged->auxBusB, plain->auxBusB, 2 * n)) << k.name << ", frame " << frame;
      EXPECT_TRUE(sameBits(staged->reverbSend, plain->reverbSend, n)) << k.name << ", frame " << frame;
      EXPECT_TRUE(sameBits(staged->delaySend, plain->delaySend, n)) << k.name << ", frame " << frame;
    }
    // A diverging channel was put back at rest.
    for (const Member& m : k.members) {
      if (m.diverges) {
        EXPECT_TRUE(dcBlockerBounded(&staged->channelFx[m.channel].shaperDc)) << k.name;
      }
    }
  }
}

}  // namespace
}  // namespace copper
