// The feeding lock against the player's own thread: every reconfiguration waits for the refill
// cycle, and thousands of them while the thread feeds flat out neither race nor crash (run
// under ThreadSanitizer by scripts/test.sh).
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "audio/audio_out.h"
#include "audio/test_song.h"
#include "player/song_player.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

AudioSetup threadOnVirtualDevice() {
  AudioSetup setup;
  setup.device = deviceVirtual;
  setup.startThread = true;
  return setup;
}

std::string tempDir() {
  return test::tempDirCreate("copper-audio");
}

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FeedingLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player = std::make_unique<SongPlayer>();
    out = std::make_unique<AudioOut>();
    dir = tempDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(audioOpen(out.get(), player.get(), song.data(), 0, threadOnVirtualDevice()));
    ASSERT_EQ(player->isOpen, 1);
  }
  void TearDown() override {
    audioClose(out.get());
    std::remove(dir.c_str());
  }

  // Runs op on another thread while this one holds the feeding lock; true when op had not
  // finished after 200 ms and then finished once the lock was let go.
  bool waitsForTheLock(const std::function<void()>& op) {
    std::atomic<bool> done{false};
    out->feedLock.lock();
    std::thread other([&] {
      op();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool waited = !done;
    out->feedLock.unlock();
    other.join();
    return waited;
  }
  // True when op finishes on another thread while this one holds the feeding lock.
  bool finishesDespiteTheLock(const std::function<void()>& op) {
    std::atomic<bool> done{false};
    out->feedLock.lock();
    std::thread other([&] {
      op();
      done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool finished = done;
    out->feedLock.unlock();
    other.join();
    return finished;
  }

  test::SongImage song = test::soundingSong();
  std::unique_ptr<SongPlayer> player;
  std::unique_ptr<AudioOut> out;
  std::string dir;
};

TEST_F(FeedingLockTest, OpensThePlayerAt44100WhenGivenRate0) { EXPECT_EQ(player->sampleRate, 44100u); }

TEST_F(FeedingLockTest, EveryReconfigurationWaitsForTheRefillCycle) {
  SongPlayer* p = player.get();
  const std::string unwritable = dir + "/missing/song.wav";
  const struct {
    const char* name;
    std::function<void()> op;
  } ops[] = {
      {"play", [p] { playerPlay(p, 0); }},
      {"play at a position", [p] { playerPlay(p, 700); }},
      {"stop", [p] { playerStop(p, 0); }},
      {"fade", [p] { playerStop(p, 200); }},
      {"open", [p, this] { playerOpen(p, song.data(), 44100); }},
      // Its set-up and the reset after a file that cannot be created.
      {"export", [p, unwritable] { EXPECT_FALSE(playerExportWave(p, unwritable.c_str(), nullptr)); }},
  };
  for (const auto& o : ops) {
    EXPECT_TRUE(waitsForTheLock(o.op)) << o.name;
  }
  // Closed, the output takes its hooks back: nothing waits for its lock any more.
  audioClose(out.get());
  for (const auto& o : ops) {
    EXPECT_TRUE(finishesDespiteTheLock(o.op)) << o.name;
  }
}

TEST(FeedStress, ThousandsOfReconfigurationsWhileTheThreadFeedsFlatOut) {
  const test::SongImage song = test::soundingSong();
  auto player = std::make_unique<SongPlayer>();
  auto out = std::make_unique<AudioOut>();
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const std::string wav = dir + "/song.wav";
  const std::string unwritable = dir + "/missing/song.wav";
  ASSERT_TRUE(audioOpen(out.get(), player.get(), song.data(), 0, threadOnVirtualDevice()));
  // The device plays one refill piece between any two cycles, and the thread is woken some
  // forty times as often as its own 21 ms would. Waking it without a pause would keep the lock
  // taken nearly all the time, and this thread would only wait.
  out->device.autoAdvance.store(refillPieceBytes);
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      audioWake(out.get());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  std::vector<char> firstExport;
  uint32_t exports = 0, exportsSame = 0, soundHeard = 0;
  auto cyclesNow = [&] {
    std::lock_guard<std::recursive_mutex> hold(out->feedLock);
    return out->cycles;
  };
  const uint64_t cyclesBefore = cyclesNow();
  const int rounds = 4000;
  for (int i = 0; i < rounds; ++i) {
    switch (i % 8) {
      case 0: playerPlay(player.get(), 0); break;
      case 1: playerPlay(player.get(), (i * 37) % 2500); break;  // also beyond the end
      case 2: playerStop(player.get(), 0); break;
      case 3: playerPlay(player.get(), 300); break;
      case 4: playerStop(player.get(), 1 + i % 50); break;  // a fade under way
      case 5: EXPECT_FALSE(playerExportWave(player.get(), unwritable.c_str(), nullptr)); break;
      case 6:
        if (i % 400 == 6) {
          EXPECT_TRUE(playerExportWave(player.get(), wav.c_str(), nullptr));
          std::vector<char> bytes = readFile(wav);
          if (exports++ == 0) firstExport = bytes;
          exportsSame += bytes == firstExport;
        } else if (i % 400 == 14) {
          EXPECT_TRUE(playerOpen(player.get(), song.data(), 44100));
        } else {
          playerPlay(player.get(), 1000);
        }
        break;
      default: {
        playerIsPlaying(player.get());
        // Between reconfigurations the thread renders the song into the device: 3072 frames,
        // since this song sounds from 2048 frames after a play on. The wait is bounded by the
        // clock: a short sleep can return at once (under Wine it does).
        const uint64_t from = cyclesNow();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (cyclesNow() - from < 3072 / (refillPieceBytes / 4) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        audioLock(out.get());
        for (uint32_t b = 0; b < deviceBufferBytes; b += 2) {
          if (out->device.buffer[b] != 0 || out->device.buffer[b + 1] != 0) {
            ++soundHeard;
            break;
          }
        }
        audioUnlock(out.get());
      }
    }
  }
  stop = true;
  waker.join();
  audioLock(out.get());
  const uint64_t cycles = out->cycles - cyclesBefore;
  audioUnlock(out.get());
  audioClose(out.get());
  std::remove(wav.c_str());
  std::remove(dir.c_str());

  EXPECT_GT(cycles, static_cast<uint64_t>(rounds / 8));
  EXPECT_GT(soundHeard, 0u);
  EXPECT_EQ(exports, static_cast<uint32_t>(rounds / 400));
  EXPECT_EQ(exportsSame, exports);  // feeding alongside never disturbs an export
  EXPECT_GT(firstExport.size(), 44u + 4u * 44100u);
}

}  // namespace
}  // namespace copper
