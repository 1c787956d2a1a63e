/*
 * Checks how a patch's bytes and its routes, each a source, an amount and a destination, become
 * voice and channel parameters. The route tests build a bank, send events to an Instance and
 * compare the results exactly, which works because the amounts are steps of 1/64. patchUpdateVoice
 * leaves its results in the instance's voiceParams, while patchUpdateChannel fills an array the
 * caller passes. Order matters: a note-on already updates the voice, but from the note and
 * velocity it had before, so a test that wants the new ones must update again or render a frame
 * first.
 */
#include "synth/patch.h"
#include <gtest/gtest.h>
#include <bit>
#include "synth/synth.h"
#include "support/bank_builder.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;
using test::Route;

constexpr int shaperA = 30;  // a voice parameter nothing else reads at set time

// Plays one note on channel 0 with the patch, then rebuilds the voice's parameters.
struct OneVoice {
  // Must stay ahead of synth: members are initialised in declaration order, and synth is
  // constructed from this bank.
  std::vector<uint8_t> bank;
  Instance synth;
  explicit OneVoice(const PatchBytes& patch, uint8_t note = 60, uint8_t velocity = 100)
      : bank(buildBank({patch})), synth(bank) {
    synth.events({0x90, note, velocity});
    // The note-on has already run one update with the voice's old note and velocity; this second
    // one picks up the new values that the tests expect.
    patchUpdateVoice(synth.inst, 0);
  }
  float param(int i) const { return synth->voiceParams[0][i]; }
};

// The expected values follow base + source * (amount - 64) / 64, held to 0..128. With velocity
// 100, base 120 and amount 0 the factor is -1, giving 20; base 10 and amount 255 would give about
// 308 and stops at 128.
TEST(Patch, RouteAmountScalesTheSourceAndClamps) {
  struct Case { uint8_t base, amount; float expected; };
  const Case cases[] = {
      {100, 64, 100.0f},                 // amount 64 adds nothing
      {200, 64, 128.0f},                 // ...but still clamps its destination
      {100, 0, 0.0f},                    // factor -1: 100 - 100
      {120, 0, 20.0f},
      {10, 128, 110.0f},                 // factor +1
      {10, 255, 128.0f},
      {0, 96, 50.0f},                    // factor 0.5
      {0, 72, 12.5f},                    // factor 0.125
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << int(c.base) << " amount " << int(c.amount));
    PatchBytes p;
    p[shaperA] = c.base;
    p.routes = {{0, c.amount, shaperA}};  // velocity 100
    OneVoice v(p);
    EXPECT_EQ(v.param(shaperA), c.expected);
  }
  // 2.984375 without the clamp: velocity 20 from 0.
  PatchBytes p;
  p.routes = {{0, 255, shaperA}};
  OneVoice v(p, 60, 20);
  // The factor is (255 - 64) / 64 = 2.984375, and 20 times that is 59.6875, low enough to show the
  // full factor without the upper limit cutting it.
  EXPECT_EQ(v.param(shaperA), 59.6875f);
}

TEST(Patch, EachRouteClampsAtOnceSoOrderMatters) {
  PatchBytes p;
  p[shaperA] = 100;
  p.routes = {{0, 128, shaperA}, {0, 0, shaperA}};  // velocity 50: +50, then -50
  OneVoice up(p, 60, 50);
  // 100 + 50 is cut to 128 before the second route takes 50 away, leaving 78. Summing both routes
  // first would give 100. In the reverse order below, 50 and then 100 stay within the range, so
  // nothing is lost.
  EXPECT_EQ(up.param(shaperA), 78.0f);

  p.routes = {{0, 0, shaperA}, {0, 128, shaperA}};
  OneVoice down(p, 60, 50);
  EXPECT_EQ(down.param(shaperA), 100.0f);
}

TEST(Patch, UnroutedBytesPassUnchanged) {
  PatchBytes p;
  // Above 128 on purpose: the limit belongs to applying a route, so a byte that no route targets
  // keeps its full value.
  p[shaperA] = 200;
  p[31] = 255;
  OneVoice v(p);
  EXPECT_EQ(v.param(shaperA), 200.0f);
  EXPECT_EQ(v.param(31), 255.0f);
}

TEST(Patch, NoteSourcesGiveTwiceTheDistanceFromNote48) {
  struct Case { uint8_t source, note; float expected; };
  // Sources 12, 200 and 255 all read the note. Note 60 gives 2 * (60 - 48) = 24 and note 50 gives
  // 4, added to the base of 10 with factor 1.
  const Case cases[] = {{12, 48, 0.0f}, {12, 60, 24.0f}, {200, 60, 24.0f}, {255, 50, 4.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << int(c.source) << " note " << int(c.note));
    PatchBytes p;
    p[shaperA] = 10;
    p.routes = {{c.source, 128, shaperA}};
    // The first update at note-on reads the voice's previous note (0 for a fresh voice);
    // the update after it reads the new one.
    OneVoice v(p, c.note);
    EXPECT_EQ(v.param(shaperA), 10.0f + c.expected);
  }
  // Note 30 gives -36: clamped to 0.
  PatchBytes p;
  p[shaperA] = 10;
  p.routes = {{12, 128, shaperA}};
  OneVoice low(p, 30);
  EXPECT_EQ(low.param(shaperA), 0.0f);
}

TEST(Patch, UnitSourcesReadEnvelopesAndLfosInOrder) {
  PatchBytes p;
  p.routes = {{8, 128, 48}, {9, 128, 49}, {10, 128, 55}, {11, 128, 56}};
  OneVoice v(p);
  Voice& voice = v.synth->voices[0];
  // Set by hand after the note-on, so only the update below can carry them over. The four values
  // differ, so two swapped sources would show.
  voice.env[0].output = 1.5f;
  voice.env[1].output = 2.5f;
  voice.lfo[0].output = 3.5f;
  voice.lfo[1].output = 4.5f;
  patchUpdateVoice(v.synth.inst, 0);
  EXPECT_EQ(v.param(48), 1.5f);
  EXPECT_EQ(v.param(49), 2.5f);
  EXPECT_EQ(v.param(55), 3.5f);
  EXPECT_EQ(v.param(56), 4.5f);
}

TEST(Patch, ControllerSourcesReadTheChannel) {
  PatchBytes p;
  for (uint8_t k = 1; k <= 7; k++) p.routes.push_back({k, 128, static_cast<uint8_t>(43 + k)});
  OneVoice v(p);
  // Sent after the voice was built, so the values arrive only with the update that follows.
  // Controller 7 is left alone to show its starting value.
  for (uint8_t k = 1; k <= 6; k++) v.synth.events({0xB0, k, static_cast<uint8_t>(10 * k)});
  patchUpdateVoice(v.synth.inst, 0);
  for (int k = 1; k <= 6; k++) EXPECT_EQ(v.param(43 + k), 10.0f * k) << "controller " << k;
  EXPECT_EQ(v.param(50), 127.0f);  // controller 7 starts at 127
}

TEST(Patch, VelocityRouteUsesThePreviousVelocityUntilTheNextFrame) {
  PatchBytes p;
  p.voiceLimit = 1;  // every note retakes voice 0
  p.routes = {{0, 128, shaperA}};
  const auto bank = buildBank({p});
  Instance synth(bank);
  float frame[2 * 128];
  synth.events({0x90, 60, 40});
  EXPECT_EQ(synth->voiceParams[0][shaperA], 0.0f);  // a voice never used: velocity 0
  synthRender(synth.inst, frame, 128, nullptr, 0);
  EXPECT_EQ(synth->voiceParams[0][shaperA], 40.0f);
  synth.events({0x90, 62, 90});
  // The retaken voice still shows 40 from the first note; the next rendered frame brings 90.
  EXPECT_EQ(synth->voiceParams[0][shaperA], 40.0f);
  synthRender(synth.inst, frame, 128, nullptr, 0);
  EXPECT_EQ(synth->voiceParams[0][shaperA], 90.0f);
}

TEST(Patch, DestinationsBeyondTheParametersChangeNothing) {
  PatchBytes p;
  p.voiceLimit = 1;
  p.routes = {{0, 255, 88}, {0, 255, 89}, {0, 255, 255}};
  const auto bank = buildBank({p});
  Instance synth(bank);
  // Three notes under one status byte, with a voice limit of 1, so voice 0 is taken over twice and
  // the routes are applied at each note-on.
  synth.events({0x90, 60, 100, 62, 100, 64, 100});
  EXPECT_EQ(synth.busyVoices(0), 1);
  float before[voiceParamCount];
  // With velocity 100 and amount 255, a route that landed on a parameter would push it to 128, so
  // a stray write into either set would stand out.
  std::copy(synth->voiceParams[0], synth->voiceParams[0] + voiceParamCount, before);
  patchUpdateVoice(synth.inst, 0);
  float channel[channelParamCount];
  patchUpdateChannel(synth.inst, 0, channel);
  for (int i = 0; i < voiceParamCount; i++) EXPECT_EQ(synth->voiceParams[0][i], before[i]);
  for (int i = 0; i < channelParamCount; i++) EXPECT_EQ(channel[i], 0.0f) << "channel param " << i;
}

TEST(Patch, ChannelParametersTakeOnlyChannelRoutes) {
  // The worked example: controller 7 at 127 times 0.984375 onto the volume.
  PatchBytes p;
  p[59 + 3] = 40;
  // Channel parameters start at destination 59, so 62 is out[3]. The middle route goes to voice
  // parameter 3; if it were wrongly taken as channel index 3, out[3] would come out above the
  // expected 72.
  p.routes = {{7, 127, 59}, {0, 128, 3}, {0, 96, 62}};
  const auto bank = buildBank({p});
  Instance synth(bank);
  synth.events({0x90, 60, 64});
  float out[channelParamCount];
  patchUpdateChannel(synth.inst, 0, out);
  EXPECT_EQ(out[0], 125.015625f);
  EXPECT_EQ(out[3], 72.0f);  // 40 + 64 * 0.5
  for (int i : {1, 2, 4, 5, 28}) EXPECT_EQ(out[i], 0.0f);
}

TEST(Patch, ChannelSourcesFollowTheLastVoiceEvenOnAnotherChannel) {
  PatchBytes p;
  p.routes = {{0, 128, 64}, {12, 128, 65}};
  const auto bank = buildBank({p});
  Instance synth(bank);
  synth.events({0x90, 60, 30, 0x80, 60, 0});  // channel 0 takes voice 0, releases it
  float frame[2 * 128];
  synthRender(synth.inst, frame, 128, nullptr, 0);  // instant release frees voice 0
  synthRender(synth.inst, frame, 128, nullptr, 0);
  ASSERT_EQ(synth.busyVoices(0), 0);
  // Channel 0 still refers to voice 0 after its own note has ended. Its sources therefore read
  // channel 1's note: velocity 110, and 2 * (72 - 48) = 48 for note 72.
  synth.events({0x91, 72, 110});  // channel 1 now takes voice 0
  patchUpdateVoice(synth.inst, 0);
  float out[channelParamCount];
  patchUpdateChannel(synth.inst, 0, out);
  EXPECT_EQ(out[5], 110.0f);
  EXPECT_EQ(out[6], 48.0f);
}

TEST(Patch, BankCountFollowsTheOffsetTable) {
  EXPECT_EQ(patchBankCount(nullptr), 0);
  std::vector<PatchBytes> twelve(12);
  EXPECT_EQ(patchBankCount(buildBank(twelve).data()), 12);
  EXPECT_EQ(patchBankCount(buildBank({PatchBytes{}}).data()), 1);
  // Patches stored out of program order: the table ends at the lowest offset.
  std::vector<uint8_t> shuffled = buildBank({PatchBytes{}, PatchBytes{}, PatchBytes{}});
  // Swaps the four-byte table entries of programs 0 and 2, so the first entry no longer holds the
  // lowest offset. The count has to come from the minimum over the table, not from the first
  // entry.
  std::swap_ranges(shuffled.begin(), shuffled.begin() + 4, shuffled.begin() + 8);
  EXPECT_EQ(patchBankCount(shuffled.data()), 3);
}

}  // namespace
}  // namespace copper
