// Frames rendered with helper threads must give every bit the plain render gives: random songs
// (aux buses, every routing and oscillator mode, speech, many voices), several rates and thread
// counts, and a whole run repeated so that a race has chances to show.
#include "synth/parallel/frame_workers.h"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "support/random_song.h"
#include "support/song_image.h"
#include "synth/synth.h"

namespace copper {
namespace {

// Returns an empty vector when the song does not open, which sameBits refuses as its first
// argument, so two failed runs cannot pass as equal. With a null workers pointer this gives the
// plain reference that the threaded runs are compared with.
std::vector<float> render(const uint8_t* image, uint32_t rate, uint32_t frames, FrameWorkers* workers) {
  std::unique_ptr<SongPlayer> player(new SongPlayer());
  std::vector<float> out(2 * static_cast<size_t>(frames));
  if (!playerOpen(player.get(), image, rate)) return {};
  playerPlay(player.get(), 0);
  // Declared after the player, so it is destroyed before it, also on the way out of the function.
  SynthWorkersScope scope(workers);
  // Odd block lengths, so frames are handed out across calls.
  for (uint32_t at = 0; at < frames; at += 1237) {
    // At 128 samples a frame, 1237 is nine frames and 85 samples, so the next call starts inside a
    // frame. The minimum shortens the last call to what is left of the buffer.
    playerRender(player.get(), out.data() + 2 * static_cast<size_t>(at), std::min(1237u, frames - at));
  }
  return out;
}

// Compares bytes rather than values: 0.0 and -0.0 count as different, which a float comparison
// would let through.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return !a.empty() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Workers {
  FrameWorkers* w;
  explicit Workers(int threads) : w(frameWorkersCreate(threads)) {}
  ~Workers() { frameWorkersDestroy(w); }
};

TEST(FrameWorkers, RandomSongsGiveThePlainBitsAtEveryRateAndThreadCount) {
  // The three sets live side by side through the whole test, and each is used again for every seed
  // and rate instead of starting fresh.
  Workers two(2), three(3), eight(8);
  ASSERT_TRUE(two.w && three.w && eight.w);
  for (uint64_t seed : {3u, 11u, 29u}) {
    test::RandomSongShape shape;
    shape.bars = 4;
    const test::SongImage image = test::buildSong(test::randomSongPlan(seed, shape));
    for (uint32_t rate : {44100u, 48000u, 22050u}) {
      const uint32_t frames = rate * 6;
      const std::vector<float> plain = render(image.data(), rate, frames, nullptr);
      ASSERT_FALSE(plain.empty());
      for (FrameWorkers* w : {two.w, three.w, eight.w}) {
        EXPECT_TRUE(sameBits(plain, render(image.data(), rate, frames, w))) << "seed " << seed << " rate " << rate;
      }
    }
  }
}

TEST(FrameWorkers, OneSetOfHelpersServesSongsAndRatesInTurn) {
  Workers four(4);
  ASSERT_NE(four.w, nullptr);
  const test::SongImage other = test::buildSong(test::randomSongPlan(7));
  struct Job {
    const uint8_t* image;
    uint32_t rate;
  };
  // The same four-thread set goes from 44100 to 96000 and down to 8000 Hz, with a change of song
  // each time, so anything it carried over from the previous job would alter the bits.
  for (const Job& j : {Job{builtinSong, 44100}, Job{other.data(), 96000}, Job{builtinSong, 8000}}) {
    const uint32_t frames = j.rate * 4;
    EXPECT_TRUE(sameBits(render(j.image, j.rate, frames, nullptr), render(j.image, j.rate, frames, four.w)))
        << j.rate;
  }
}

TEST(FrameWorkers, RepeatedRunsStayIdentical) {
  const test::SongImage image = test::buildSong(test::randomSongPlan(5));
  const std::vector<float> plain = render(image.data(), 44100, 44100 * 3, nullptr);
  for (int run = 0; run < 6; run++) {
    // Built and destroyed within each pass, so starting and stopping the helpers is repeated along
    // with the rendering. Even passes use 15 threads, odd ones 5.
    Workers w(run % 2 == 0 ? 15 : 5);
    ASSERT_NE(w.w, nullptr);
    ASSERT_TRUE(sameBits(plain, render(image.data(), 44100, 44100 * 3, w.w))) << "run " << run;
  }
}

TEST(FrameWorkers, FewerThanTwoThreadsMeansThePlainPath) {
  EXPECT_EQ(frameWorkersCreate(1), nullptr);
  EXPECT_EQ(frameWorkersCreate(0), nullptr);
  frameWorkersDestroy(nullptr);
}

}  // namespace
}  // namespace copper
