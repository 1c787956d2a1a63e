// Several instances in one process: each on its own thread, each at its own sample rate, must
// sound exactly as it does alone.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "support/song_image.h"
#include "synth/synth.h"

namespace copper {
namespace {

// Channel 15 singing a text over a tone, so that the speech constants take part.
test::SongImage singingSong() {
  test::SongPlan plan;
  plan.bank = test::patchBank({test::tonePatch()});
  plan.master = test::toneMaster();
  plan.texts = {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks"};
  for (uint32_t i = 0; i < 8; i++) {
    plan.channels[15].notes.push_back({i * 96, static_cast<uint8_t>(48 + i), 100});
    plan.channels[15].notes.push_back({i * 96 + 80, static_cast<uint8_t>(48 + i), 0});
  }
  return test::buildSong(plan);
}

struct Job {
  const uint8_t* image;
  uint32_t rate;
  uint32_t block;  // frames per playerRender call
};

std::vector<float> play(const Job& job, uint32_t frames) {
  std::unique_ptr<SongPlayer> player(new SongPlayer());
  std::vector<float> out(2 * static_cast<size_t>(frames));
  if (!playerOpen(player.get(), job.image, job.rate)) return {};
  playerPlay(player.get(), 0);
  for (uint32_t at = 0; at < frames; at += job.block) {
    playerRender(player.get(), out.data() + 2 * static_cast<size_t>(at), std::min(job.block, frames - at));
  }
  return out;
}

TEST(Instances, TwoThreadsAtDifferentRatesGiveTheBitsOfEachAlone) {
  const test::SongImage singing = singingSong();
  const Job jobs[] = {
      {builtinSong, 44100, 1000},
      {builtinSong, 48000, 777},
      {singing.data(), 22050, 313},
  };
  constexpr int jobCount = 3;
  const uint32_t frames = 30 * 48000;
  std::vector<float> alone[jobCount], together[jobCount];
  for (int j = 0; j < jobCount; j++) {
    alone[j] = play(jobs[j], frames);
    ASSERT_FALSE(alone[j].empty()) << j;
    EXPECT_TRUE(std::any_of(alone[j].begin(), alone[j].end(), [](float x) { return x != 0.0f; })) << j;
  }
  std::vector<std::thread> threads;
  for (int j = 0; j < jobCount; j++) threads.emplace_back([&, j] { together[j] = play(jobs[j], frames); });
  for (auto& t : threads) t.join();
  for (int j = 0; j < jobCount; j++) {
    ASSERT_EQ(together[j].size(), alone[j].size()) << j;
    EXPECT_EQ(std::memcmp(together[j].data(), alone[j].data(), sizeof(float) * alone[j].size()), 0)
        << "job " << j << " at " << jobs[j].rate << " Hz";
  }
}

// The rate constants follow the instance, not the last one set up on the thread.
TEST(Instances, EachInstanceKeepsItsOwnRateConstants) {
  std::vector<uint8_t> bank = test::patchBank({test::SongPatch{}});
  std::unique_ptr<SynthInstance> a(new SynthInstance()), b(new SynthInstance());
  synthInit(a.get(), bank.data(), 44100);
  synthInit(b.get(), bank.data(), 48000);
  EXPECT_EQ(synthGetFrameLength(a.get()), 128);
  EXPECT_EQ(synthGetFrameLength(b.get()), 140);
  float out[2 * 10];
  synthRender(a.get(), out, 10, nullptr, 0);
  EXPECT_EQ(synthCurrent, a.get());
  EXPECT_EQ(synthConst.frameLength, 128);
  EXPECT_EQ(synthConst.timeScale, 1.0f);
  EXPECT_EQ(a->samplesLeftInFrame, 118);
  synthRender(b.get(), out, 10, nullptr, 0);
  EXPECT_EQ(synthConst.frameLength, 140);
  EXPECT_EQ(b->samplesLeftInFrame, 130);
  EXPECT_EQ(speechConst.twoPiOverRate, b->speechConstants.twoPiOverRate);
  EXPECT_NE(a->speechConstants.twoPiOverRate, b->speechConstants.twoPiOverRate);
  // The output resonator refers to its own instance's triple.
  EXPECT_EQ(a->speech.outputResonator.coeffs, a->speech.outputCoeffs);
}

}  // namespace
}  // namespace copper
