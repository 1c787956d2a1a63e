// The transport: open and measure, play and seek, every tick at its exact sample, stop and
// fade, the end of the song, and the feeding-lock hooks.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "support/player_harness.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

using test::PlayerHarness;
using test::SongPlan;

// 50 ticks per beat at the default 500000 us per beat: exactly 441 samples per tick at 44100 Hz.
// The notes sound and hold, so silence in the output means something.
SongPlan evenTicks(std::initializer_list<uint32_t> noteTicks) {
  SongPlan s;
  s.ticksPerBeat = 50;
  s.channels[0].notes = test::notesAt(noteTicks);
  s.bank = test::patchBank({test::tonePatch()});
  s.master = test::toneMaster();
  return s;
}

bool anySound(const std::vector<float>& v, size_t from = 0) {
  for (size_t i = from; i < v.size(); i++) {
    if (v[i] != 0.0f) return true;
  }
  return false;
}

TEST(Transport, MeasuresWholeSeconds) {
  struct Case {
    uint32_t lastTick;  // at 96 ticks per beat, 0.5 s per beat
    uint32_t frames, ms;
  };
  for (const Case& c : std::vector<Case>{{960, 220500, 5000}, {172, 39506, 0}, {288, 66150, 1000}}) {
    SongPlan s;
    s.channels[0].notes = test::notesAt({0, c.lastTick});
    PlayerHarness h(s);
    ASSERT_TRUE(h.open());
    EXPECT_EQ(h->lengthFrames, c.frames) << c.lastTick;
    EXPECT_EQ(h->lengthMs, c.ms) << c.lastTick;
    EXPECT_EQ(h->isOpen, 1);
    EXPECT_EQ(h->playerState, stopped);
    EXPECT_EQ(h->samplesToNextTick, 0u);
    EXPECT_EQ(h->remainderSum, 0u);
    EXPECT_FALSE(playerIsPlaying(h.get()));
  }
}

TEST(Transport, BuiltInSongLength) {
  if (builtinSongSize != 422754) GTEST_SKIP() << "the built-in song is still the placeholder";
  std::unique_ptr<SongPlayer> p(new SongPlayer());
  ASSERT_TRUE(playerOpen(p.get(), builtinSong, 44100));
  EXPECT_EQ(p->lengthFrames, 10324908u);
  EXPECT_EQ(p->lengthMs, 234000u);
}

TEST(Transport, OpenRefusals) {
  SongPlan s;
  s.channels[0].notes = test::notesAt({0, 10});
  PlayerHarness h(s);
  EXPECT_FALSE(h.open(0));
  EXPECT_FALSE(h.open(96469));
  EXPECT_EQ(h->isOpen, 0);
  EXPECT_TRUE(h.open(96468));

  SongPlan bad = s;
  bad.master.assign(16385, 0);
  PlayerHarness rejected(bad);
  ASSERT_TRUE(h.open());
  EXPECT_FALSE(playerOpen(h.get(), rejected.image.data(), 44100));  // an open player closes
  EXPECT_EQ(h->isOpen, 0);
  playerPlay(h.get(), 0);
  EXPECT_EQ(h->isOpen, 0);
  EXPECT_EQ(h->playerState, stopped);
  std::vector<float> out(64, 1.0f);
  playerRender(h.get(), out.data(), 32);
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

// After each one-frame call, the last tick applied is the last whose sample position is not
// beyond the samples rendered: a span ending with a call has its next tick applied before return.
TEST(Transport, EveryTickAtItsExactSample) {
  PlayerHarness h(evenTicks({10, 11, 13, 20}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 0);
  EXPECT_EQ(h->currentTick, 0u);
  EXPECT_EQ(h->samplesToNextTick, 0u);
  float pair[2];
  const auto expectedTick = [](uint32_t rendered) {
    uint32_t tick = 10;
    for (uint32_t t : {11u, 13u, 20u}) {
      if ((t - 10) * 441 <= rendered) tick = t;
    }
    return tick;
  };
  for (uint32_t k = 1; k <= 4500; k++) {
    playerRender(h.get(), pair, 1);
    ASSERT_EQ(h->currentTick, expectedTick(k)) << "after " << k << " frames";
  }
  EXPECT_EQ(h->playerState, ended);
}

TEST(Transport, SplitRendersMatchOneRender) {
  const auto render = [](std::initializer_list<uint32_t> chunks) {
    SongPlan s;
    s.channels[0].notes = {{0, 60, 100}, {7, 64, 90}, {9, 60, 0}, {30, 64, 0}};
    s.channels[0].controllers[6] = {{0, 100}, {12, 60}};
    s.bank = test::patchBank({test::tonePatch()});
    s.master = test::toneMaster();
    PlayerHarness h(s);
    EXPECT_TRUE(h.open());
    playerPlay(h.get(), 0);
    std::vector<float> out;
    for (uint32_t n : chunks) {
      std::vector<float> part(2 * n);
      playerRender(h.get(), part.data(), n);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  const std::vector<float> whole = render({9000});
  ASSERT_TRUE(anySound(whole));
  EXPECT_EQ(render({1, 127, 128, 8744}), whole);
  EXPECT_EQ(render({4096, 4096, 808}), whole);
  EXPECT_EQ(render({1663, 1, 1, 7335}), whole);
}

TEST(Transport, SeekAppliesEarlierTicksSilently) {
  // Tick t lies at sample 441 t; 1000 ms is sample 44100, tick 100.
  PlayerHarness h(evenTicks({0, 50, 99, 100, 101, 150}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 1000);
  EXPECT_EQ(h->currentTick, 99u);
  EXPECT_EQ(h->samplesToNextTick, 0u);
  EXPECT_TRUE(playerIsPlaying(h.get()));
  float pair[2];
  playerRender(h.get(), pair, 1);  // tick 100 is applied before the first sample
  EXPECT_EQ(h->currentTick, 100u);
  EXPECT_EQ(h->samplesToNextTick, 440u);
  std::vector<float> out(2 * 440);
  playerRender(h.get(), out.data(), 440);
  EXPECT_EQ(h->currentTick, 101u);

  playerPlay(h.get(), 999);  // sample 44055: 45 samples before tick 100
  EXPECT_EQ(h->currentTick, 99u);
  EXPECT_EQ(h->samplesToNextTick, 45u);

  playerPlay(h.get(), 0);  // a new play rewinds
  EXPECT_EQ(h->currentTick, 0u);
  playerRender(h.get(), pair, 1);
  EXPECT_EQ(h->currentTick, 0u);
  EXPECT_EQ(h->samplesToNextTick, 50u * 441 - 1);

  playerPlay(h.get(), 100000);  // beyond the end
  EXPECT_EQ(h->playerState, ended);
  EXPECT_EQ(h->currentTick, 150u);
  EXPECT_FALSE(playerIsPlaying(h.get()));
  std::vector<float> tail(2 * 300, NAN);
  playerRender(h.get(), tail.data(), 300);  // the synthesizer keeps sounding
  for (float x : tail) ASSERT_FALSE(std::isnan(x));
  EXPECT_TRUE(anySound(tail));
}

TEST(Transport, EndInsideARenderCall) {
  PlayerHarness h(evenTicks({0, 2}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 0);
  std::vector<float> out(2 * 2000, NAN);
  playerRender(h.get(), out.data(), 2000);
  for (float x : out) ASSERT_FALSE(std::isnan(x)) << "the rest of the call is rendered";
  EXPECT_TRUE(anySound(out, 2 * (2 * 441 + 128))) << "the held note goes on after the last tick";
  EXPECT_EQ(h->playerState, ended);
  EXPECT_FALSE(playerIsPlaying(h.get()));
}

TEST(Transport, ZeroFramesAndNullBuffer) {
  PlayerHarness h(evenTicks({0, 5}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 0);
  float pair[2] = {3.0f, 4.0f};
  playerRender(h.get(), pair, 0);
  EXPECT_EQ(pair[0], 3.0f);
  playerRender(h.get(), nullptr, 100);
  EXPECT_EQ(h->currentTick, 0u);
  EXPECT_EQ(h->samplesToNextTick, 0u);
  EXPECT_EQ(h->synth.samplesLeftInFrame, 0);
}

TEST(Transport, StopAtOnceAndPlayAgain) {
  PlayerHarness h(evenTicks({0, 50, 100}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 0);
  std::vector<float> out(2 * 1000, 1.0f);
  playerRender(h.get(), out.data(), 1000);
  ASSERT_TRUE(anySound(out));
  playerStop(h.get(), 0);
  EXPECT_EQ(h->playerState, stopped);
  std::fill(out.begin(), out.end(), 1.0f);
  playerRender(h.get(), out.data(), 1000);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  playerPlay(h.get(), 0);
  EXPECT_TRUE(playerIsPlaying(h.get()));
  playerRender(h.get(), out.data(), 1);
  EXPECT_EQ(h->currentTick, 0u);
}

TEST(Transport, FadeOut) {
  PlayerHarness plain(evenTicks({0, 500}));
  ASSERT_TRUE(plain.open());
  playerPlay(plain.get(), 0);
  std::vector<float> reference(2 * 50000);
  playerRender(plain.get(), reference.data(), 50000);

  PlayerHarness h(evenTicks({0, 500}));
  ASSERT_TRUE(h.open());
  playerPlay(h.get(), 0);
  playerStop(h.get(), 1000);
  const float step = 1.0f / 44100.0f;
  EXPECT_EQ(h->fadeStep, step);
  EXPECT_EQ(h->playerState, running);
  std::vector<float> faded(2 * 22050);
  playerRender(h.get(), faded.data(), 22050);
  EXPECT_NEAR(h->fadeGain, 0.5f, 1e-3f);
  EXPECT_EQ(h->playerState, running);
  // Linear to 0 after about 44100 frames; the state changes at the end of that call.
  std::vector<float> out(2 * 100);
  while (h->playerState == running && faded.size() < reference.size()) {
    EXPECT_GT(h->fadeGain, 0.0f);
    playerRender(h.get(), out.data(), 100);
    faded.insert(faded.end(), out.begin(), out.end());
  }
  EXPECT_EQ(h->fadeGain, 0.0f);
  EXPECT_EQ(h->playerState, stopped);
  const size_t frames = faded.size() / 2;
  EXPECT_NEAR(frames, 44100, 100);
  // Each frame is scaled by the gain in force, and only then does the gain step down.
  float gain = 1.0f;
  for (size_t i = 0; i < frames; i++) {
    ASSERT_EQ(faded[2 * i], reference[2 * i] * gain) << i;
    ASSERT_EQ(faded[2 * i + 1], reference[2 * i + 1] * gain) << i;
    gain = gain - step;
    if (gain < 0.0f) gain = 0.0f;
  }
  EXPECT_TRUE(anySound(std::vector<float>(faded.begin() + 2 * 40000, faded.begin() + 2 * 44000)));

  // A second fade from a gain of 0 (0 / 0) must not turn the silence into NaN.
  playerStop(h.get(), 1000);
  playerRender(h.get(), out.data(), 10);
  for (int i = 0; i < 20; i++) ASSERT_EQ(out[i], 0.0f);
  EXPECT_EQ(h->fadeGain, 0.0f);

  // At 500 Hz one millisecond is no sample: an infinite step, the next frame is already at 0.
  PlayerHarness slow(evenTicks({0, 500}));
  ASSERT_TRUE(slow.open(500));
  playerPlay(slow.get(), 0);
  playerStop(slow.get(), 1);
  EXPECT_TRUE(std::isinf(slow->fadeStep));
  playerRender(slow.get(), out.data(), 3);
  EXPECT_EQ(slow->fadeGain, 0.0f);
  EXPECT_EQ(slow->playerState, stopped);
}

struct LockLog {
  int depth = 0, locks = 0, unlocks = 0;
};
LockLog lockLog;
void logLock(void* user) {
  EXPECT_EQ(user, &lockLog);
  lockLog.depth++;
  lockLog.locks++;
}
void logUnlock(void*) {
  lockLog.depth--;
  lockLog.unlocks++;
}

TEST(Transport, ReconfigurationsTakeTheLock) {
  PlayerHarness h(evenTicks({0, 5}));
  playerSetLock(h.get(), {logLock, logUnlock, &lockLog});
  struct Step {
    const char* name;
    void (*run)(SongPlayer*, const uint8_t*);
  };
  const std::vector<Step> steps = {
      {"open", [](SongPlayer* p, const uint8_t* image) { playerOpen(p, image, 44100); }},
      {"play", [](SongPlayer* p, const uint8_t*) { playerPlay(p, 0); }},
      {"stop", [](SongPlayer* p, const uint8_t*) { playerStop(p, 0); }},
      {"fade", [](SongPlayer* p, const uint8_t*) { playerStop(p, 100); }},
  };
  for (const Step& s : steps) {
    lockLog = LockLog{};
    s.run(h.get(), h.image.data());
    EXPECT_EQ(lockLog.locks, 1) << s.name;
    EXPECT_EQ(lockLog.unlocks, 1) << s.name;
  }
  lockLog = LockLog{};
  float pair[2];
  playerRender(h.get(), pair, 1);  // the feeding thread holds its lock itself
  EXPECT_EQ(lockLog.locks, 0);

  // The export locks for its set-up and its final reset, never while it renders.
  lockLog = LockLog{};
  const std::string dir = test::tempDirCreate("copper-lock");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/lock_export.wav";
  ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), [](float) {
    EXPECT_EQ(lockLog.depth, 0);
    EXPECT_EQ(lockLog.locks, 1);
    return 0;
  }));
  std::remove(path.c_str());
  std::remove(dir.c_str());
  EXPECT_EQ(lockLog.locks, 2);
  EXPECT_EQ(lockLog.unlocks, 2);
}

}  // namespace
}  // namespace copper
