// The analysis hooks the renderer's voice summary rests on.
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

// The counters are per thread and outlive a test: an earlier render on this thread must not count.
struct HooksReset {
  HooksReset() { synthStats = SynthStats{}; }
  ~HooksReset() { synthStats = SynthStats{}; }
};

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
  // The maximum stays 2 because channel 0 kept reusing its one voice beside channel 1's.
  EXPECT_EQ(synthStats.mostVoicesBusy, 2u);
}

}  // namespace
}  // namespace copper
