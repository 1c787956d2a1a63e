// The analysis hooks the renderer's --solo and voice summary rest on.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "support/bank_builder.h"
#include "synth/synth.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;

PatchBytes audiblePatch(uint8_t voiceLimit) {
  PatchBytes p;
  p[2] = 3;     // sine
  p[7] = 100;
  p[59] = 100;  // channel volume
  p[64] = 60;   // reverb send
  p.voiceLimit = voiceLimit;
  return p;
}

float peakOf(const std::vector<float>& x) {
  float m = 0;
  for (float v : x) m = std::fmax(m, std::fabs(v));
  return m;
}

// The hooks are per thread and outlive a test: an earlier render on this thread must not count.
struct HooksReset {
  HooksReset() { clear(); }
  ~HooksReset() { clear(); }
  static void clear() {
    synthMutedChannels = 0;
    synthStats = SynthStats{};
  }
};

TEST(AnalysisHooks, MutedChannelsAddNothingToTheMixWhileOthersPlay) {
  HooksReset reset;
  const std::vector<uint8_t> bank = buildBank({audiblePatch(4), audiblePatch(4)});
  auto render = [&](uint32_t muted) {
    synthMutedChannels = muted;
    Instance synth(bank);
    // A linear master: no reverb or echo, high cut open, compressor off.
    uint8_t master[23] = {0, 0, 0, 0, 64, 64, 0, 0, 0, 0, 64, 0, 127};
    synthSetMasterParams(synth.inst, master);
    synth.events({0xC1, 0x01, 0x90, 60, 100, 0x91, 67, 100});
    std::vector<float> out(2 * 4096);
    synthRender(synth.inst, out.data(), 4096, nullptr, 0);
    return out;
  };
  const std::vector<float> both = render(0), only0 = render(~1u), only1 = render(~2u), none = render(~0u);
  EXPECT_GT(peakOf(only0), 0.01f);
  EXPECT_GT(peakOf(only1), 0.01f);
  EXPECT_EQ(peakOf(none), 0.0f);
  for (size_t i = 0; i < both.size(); i += 97) EXPECT_NEAR(both[i], only0[i] + only1[i], 1e-5f);
}

TEST(AnalysisHooks, CountsBusyVoicesAndStealsOfHeldVoicesOnly) {
  HooksReset reset;
  const std::vector<uint8_t> bank = buildBank({audiblePatch(1)});
  Instance synth(bank);
  std::vector<float> out(2 * 256);
  synth.events({0x90, 60, 100, 0x91, 62, 100});
  synthRender(synth.inst, out.data(), 256, nullptr, 0);
  EXPECT_EQ(synthStats.mostVoicesBusy, 2u);
  synth.events({0x90, 64, 100});  // limit 1: takes channel 0's held voice
  synth.events({0x90, 64, 0, 0x90, 65, 100});  // released first: not a steal
  synthRender(synth.inst, out.data(), 256, nullptr, 0);
  EXPECT_EQ(synthStats.heldVoicesStolen[0], 1u);
  EXPECT_EQ(synthStats.heldVoicesStolen[1], 0u);
  EXPECT_EQ(synthStats.mostVoicesBusy, 2u);
}

}  // namespace
}  // namespace copper
