// The chains inside the frame loop: a note reaches the output through its channel chain and
// the master chain, and a channel without voices leaves its units where they stood.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "support/bank_builder.h"
#include "synth/synth.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;

const uint8_t songMaster[22] = {38, 113, 56, 66, 87, 88, 69, 90, 1, 4, 61, 15, 115, 1, 1, 1, 1, 88, 21, 63, 73, 99};

// A pulse with a quick envelope; the channel sends to the reverb and the echo and runs a
// chorus of its own.
PatchBytes tonePatch(uint8_t volume) {
  PatchBytes p;
  p[2] = 2;
  p[6] = 64;
  p[7] = 100;
  p[32] = 10;  // envelope 1: quick attack, short release
  p[33] = 40;
  p[36] = 10;
  const uint8_t channel[29] = {volume, 0, 0, 0, 0, 64, 64, 0, 0,  // levels, order, bass
                               0, 32, 0, 0,                       // shaper off
                               96, 64, 10, 10, 40, 20, 64,        // chorus
                               0, 0, 0, 0, 0, 0, 0, 0, 0};        // compressor off
  std::copy(channel, channel + 29, p.params + 59);
  return p;
}

float peakOf(const std::vector<float>& v, size_t from, size_t to) {
  float peak = 0;
  for (size_t i = from; i < to; i++) peak = std::max(peak, std::fabs(v[i]));
  return peak;
}

std::vector<float> play(uint8_t volume, int noteFrames, int frames) {
  std::vector<uint8_t> bank = buildBank({tonePatch(volume)});
  Instance synth(bank);
  synthSetMasterParams(synth.inst, songMaster);
  std::vector<float> out(2 * 128 * frames);
  synth.events({0x90, 57, 100});
  synthRender(synth.inst, out.data(), 128 * noteFrames, nullptr, 0);
  synth.events({0x80, 57, 0});
  synthRender(synth.inst, out.data() + 2 * 128 * noteFrames, 128 * (frames - noteFrames), nullptr, 0);
  return out;
}

TEST(FrameLoopFx, NoteIsHeardThroughBothChains) {
  std::vector<float> loud = play(100, 100, 600);
  EXPECT_GT(peakOf(loud, 0, 2 * 128 * 100), 0.05f);
  // After the note, the reverb and the echo (388 and 506 ms) carry on.
  EXPECT_GT(peakOf(loud, 2 * 128 * 250, 2 * 128 * 600), 1e-3f);
  // Volume 0: nothing reaches the mix, the reverb or the echo.
  std::vector<float> muted = play(0, 100, 600);
  EXPECT_LT(peakOf(muted, 0, muted.size()), 1e-4f);
}

TEST(FrameLoopFx, ChannelWithoutVoicesLeavesItsUnitsStill) {
  std::vector<uint8_t> bank = buildBank({tonePatch(100)});
  Instance synth(bank);
  synthSetMasterParams(synth.inst, songMaster);
  std::vector<float> out(2 * 128);
  const ModDelay& chorus = synth->channelFx[0].modDelay;
  synth.events({0x90, 57, 100});
  for (int f = 0; f < 10; f++) synthRender(synth.inst, out.data(), 128, nullptr, 0);
  synth.events({0x80, 57, 0});
  int frames = 0;
  while (synth.busyVoices(0) > 0 && frames < 2000) {
    synthRender(synth.inst, out.data(), 128, nullptr, 0);
    frames++;
  }
  ASSERT_EQ(synth.busyVoices(0), 0);
  const int pos = chorus.writePos;
  const uint32_t phase = chorus.lfoPhase;
  for (int f = 0; f < 20; f++) synthRender(synth.inst, out.data(), 128, nullptr, 0);
  EXPECT_EQ(chorus.writePos, pos);
  EXPECT_EQ(chorus.lfoPhase, phase);
  // The next note takes the chain up from where it stood.
  synth.events({0x90, 57, 100});
  synthRender(synth.inst, out.data(), 128, nullptr, 0);
  EXPECT_EQ(chorus.writePos, (pos + 128) & 2047);
}

TEST(FrameLoopFx, VoiceReadingAnAuxBusHearsTheChannelsBeforeItInTheSameFrame) {
  // Channel 0 plays the tone into aux bus A only; channel 1's voice plays that bus, so the
  // tone is heard only through channel 1, and only once channel 0 sent before it.
  PatchBytes sender = tonePatch(0);
  sender[59 + 3] = 128;  // aux send A
  sender[59 + 5] = sender[59 + 6] = 0;
  sender[59 + 13] = 64;  // chorus off
  PatchBytes reader = tonePatch(128);
  reader[2] = 6;  // oscillator 1 reads aux bus A
  reader[7] = 128;
  reader[59 + 5] = reader[59 + 6] = 0;
  reader[59 + 13] = 64;
  std::vector<uint8_t> bank = buildBank({sender, reader});
  for (bool send : {true, false}) {
    Instance synth(bank);
    synthSetMasterParams(synth.inst, songMaster);
    synth.events({0xC1, 1, 0x91, 60, 100});
    if (send) synth.events({0x90, 57, 100});
    std::vector<float> out(2 * 128 * 40);
    synthRender(synth.inst, out.data(), 128 * 40, nullptr, 0);
    if (send) {
      EXPECT_GT(peakOf(out, 0, out.size()), 0.05f);
    } else {
      EXPECT_LT(peakOf(out, 0, out.size()), 1e-4f);
    }
  }
}

}  // namespace
}  // namespace copper
