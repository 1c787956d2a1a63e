// The feeding cycle on the virtual device: cursor arithmetic, refills in pieces and conversion
// to the byte, lost buffers, set-up failures, the position, and the thread against the lock.
#include "audio/audio_out.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#include "audio/test_song.h"
#include "player/song_player.h"

namespace copper {
namespace {

// Records the callback's calls and fills every float with its own index in the stream of
// floats handed out so far, as (index % 30000 + 1) / 32768: at gain 32768 the device gets
// index % 30000 + 1, never 0.
struct Feed {
  uint32_t calls = 0;
  uint32_t lastFrames = 0;
  uint64_t floats = 0;
};

int16_t patternAt(uint64_t index) { return static_cast<int16_t>(index % 30000 + 1); }

void patternCallback(void* user, float* buffer, uint32_t frames) {
  auto* feed = static_cast<Feed*>(user);
  ++feed->calls;
  feed->lastFrames = frames;
  for (uint32_t i = 0; i < 2 * frames; ++i) {
    buffer[i] = static_cast<float>(patternAt(feed->floats + i)) / 32768.0f;
  }
  feed->floats += 2 * frames;
}

AudioSetup virtualSetup(bool thread = false) {
  AudioSetup setup;
  setup.device = deviceVirtual;
  setup.startThread = thread;
  return setup;
}

class AudioOutTest : public ::testing::Test {
 protected:
  void SetUp() override { out = std::make_unique<AudioOut>(); }
  void TearDown() override { audioClose(out.get()); }

  void open(const AudioSetup& setup = virtualSetup()) {
    ASSERT_TRUE(audioOpenStream(out.get(), patternCallback, &feed, setup));
  }
  // Moves the play cursor and runs what the thread runs after a wait.
  void playTo(uint32_t cursor) {
    deviceSetPlayCursor(&out->device, cursor);
    ASSERT_TRUE(audioFeedWake(out.get()));
  }
  // Moves the play cursor and runs one cycle: one piece at most.
  void cycleTo(uint32_t cursor) {
    deviceSetPlayCursor(&out->device, cursor);
    ASSERT_TRUE(audioFeedCycle(out.get()));
  }
  int16_t sampleAt(uint32_t byteOffset) const {
    int16_t s;
    std::memcpy(&s, out->device.buffer + byteOffset % deviceBufferBytes, 2);
    return s;
  }

  std::unique_ptr<AudioOut> out;
  Feed feed;
};

struct RefillCase {
  uint32_t firstCursor;   // the wake-up before (0: none)
  uint32_t cursor;        // the wake-up under test
  uint32_t bytes;         // refilled; 0: no refill and no callback
  uint32_t region0, region1;  // of its first cycle
  uint32_t pieceCursor;   // writeCursor after its first cycle
  uint32_t writeCursor;   // afterwards
};

TEST_F(AudioOutTest, RefillsWhatWasPlayedInAlignedPiecesThatWrap) {
  const RefillCase cases[] = {
      {64992, 1000, 1536, 544, 480, 480, 992},  // wraps: 992 - 64992 + 65536, in two pieces
      {0, 4096, 4096, 1024, 0, 1024, 4096},
      {40000, 8000, 33536, 1024, 0, 41024, 8000},
      {64992, 0, 544, 544, 0, 0, 0},             // ends exactly at the buffer's end
      {64512, 1000, 2016, 1024, 0, 0, 992},      // a piece ends exactly at the buffer's end
      {32, 0, 65504, 1024, 0, 1056, 0},          // the largest refill: 16376 frames
      {992, 1000, 0, 0, 0, 992, 992},            // the aligned cursor has not moved
      {0, 31, 0, 0, 0, 0, 0},                    // less than 32 bytes played
  };
  for (const RefillCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "cursor " << c.firstCursor << " then " << c.cursor);
    out = std::make_unique<AudioOut>();
    feed = Feed{};
    open();
    if (c.firstCursor != 0) playTo(c.firstCursor);
    const uint32_t callsBefore = feed.calls;
    const uint64_t floatsBefore = feed.floats;
    const uint32_t writtenBefore = out->bytesWritten;
    const uint32_t from = out->writeCursor;
    std::vector<uint8_t> before(out->device.buffer, out->device.buffer + deviceBufferBytes);

    cycleTo(c.cursor);
    EXPECT_EQ(out->writeCursor, c.pieceCursor);
    EXPECT_EQ(out->regions[0].bytes, c.region0);
    EXPECT_EQ(out->regions[1].bytes, c.region1);
    EXPECT_EQ(out->unfilledBytes, c.bytes - (c.region0 + c.region1));
    if (c.bytes != 0) {
      EXPECT_EQ(out->regions[0].data, out->device.buffer + from);
      if (c.region1 != 0) {
        EXPECT_EQ(out->regions[1].data, out->device.buffer);
      }
    }
    // The thread's wake-up refills the rest, a piece per callback.
    ASSERT_TRUE(audioFeedWake(out.get()));

    EXPECT_EQ(out->writeCursor, c.writeCursor);
    EXPECT_EQ(out->unfilledBytes, 0u);
    EXPECT_EQ(out->bytesWritten - writtenBefore, c.bytes);
    EXPECT_EQ(feed.calls - callsBefore, (c.bytes + refillPieceBytes - 1) / refillPieceBytes);
    EXPECT_EQ(feed.floats - floatsBefore, c.bytes / 2);
    if (c.bytes != 0) {
      EXPECT_LE(feed.lastFrames, refillPieceBytes / 4);
    }
    // The refilled range holds the callback's floats in order, the rest is untouched.
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < c.bytes; i += 2) {
      if (sampleAt(from + i) != patternAt(floatsBefore + i / 2)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    uint32_t touched = 0;
    for (uint32_t i = c.bytes; i < deviceBufferBytes; ++i) {
      uint32_t at = (from + i) % deviceBufferBytes;
      if (out->device.buffer[at] != before[at]) ++touched;
    }
    EXPECT_EQ(touched, 0u);
    audioClose(out.get());
  }
}

TEST_F(AudioOutTest, AWakeUpRefillsWhatItsFirstCursorReadFound) {
  open();
  // The device plays on at every cursor read, faster than the refills: the wake-up still ends.
  out->device.autoAdvance.store(2 * refillPieceBytes);
  ASSERT_TRUE(audioFeedWake(out.get()));
  EXPECT_EQ(feed.calls, 2u);
  EXPECT_EQ(out->writeCursor, 2 * refillPieceBytes);
  EXPECT_EQ(out->unfilledBytes, 2 * refillPieceBytes);
}

// Refilled piece by piece as the cursor moves on, the device gets the bytes of one whole render
// converted: nothing lost, doubled or changed at a piece, a wake-up or the ring's end.
TEST(AudioStream, PiecesGiveTheBytesOfOneWholeRender) {
  const test::SongImage song = test::soundingSong();
  const uint32_t frames = 2 * deviceRate;
  const float gain = 2.2f * 32768.0f;
  std::vector<int16_t> whole(2 * frames);
  {
    auto player = std::make_unique<SongPlayer>();
    ASSERT_TRUE(playerOpen(player.get(), song.data(), deviceRate));
    playerPlay(player.get(), 0);
    std::vector<float> floats(2 * frames);
    playerRender(player.get(), floats.data(), frames);
    audioConvert(floats.data(), whole.data(), 2 * frames, gain);
  }
  uint32_t sounding = 0;
  for (int16_t s : whole) sounding += s != 0;
  ASSERT_GT(sounding, frames / 2);

  // Bytes the cursor moves on per wake-up: 21 ms (not a multiple of 32), SDL's callbacks,
  // the largest refill, the smallest.
  for (uint32_t step : {3704u, 4096u, 65504u, 32u}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    auto player = std::make_unique<SongPlayer>();
    auto out = std::make_unique<AudioOut>();
    ASSERT_TRUE(audioOpen(out.get(), player.get(), song.data(), 0, virtualSetup()));
    playerPlay(player.get(), 0);
    audioSetGain(out.get(), 2.2f);
    std::vector<int16_t> played;
    uint64_t cursor = 0;
    while (played.size() < whole.size()) {
      cursor += step;
      const uint32_t from = out->writeCursor;
      deviceSetPlayCursor(&out->device, static_cast<uint32_t>(cursor % deviceBufferBytes));
      ASSERT_TRUE(audioFeedWake(out.get()));
      for (uint32_t at = from; at != out->writeCursor; at = (at + 2) % deviceBufferBytes) {
        int16_t s;
        std::memcpy(&s, out->device.buffer + at, 2);
        played.push_back(s);
      }
    }
    audioClose(out.get());
    played.resize(whole.size());
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      if (played[i] != whole[i] && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at sample " << first;
  }
}

struct ConvertCase {
  float x;
  float gain;
  int16_t expected;
};

TEST(AudioConvert, RoundsToEvenAndLimitsBySign) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ConvertCase cases[] = {
      {0.5f, 72089.6015625f, 32600},   // 36044.8 limited
      {0.5f, 32768.0f, 16384},
      {-1.0f, 32768.0f, -32600},
      {-1.0f, 72089.6015625f, -32600},
      {2.5f / 32768.0f, 32768.0f, 2},  // ties to even
      {3.5f / 32768.0f, 32768.0f, 4},
      {-2.5f / 32768.0f, 32768.0f, -2},
      {32600.5f / 32768.0f, 32768.0f, 32600},
      {32601.0f / 32768.0f, 32768.0f, 32600},
      {-32601.0f / 32768.0f, 32768.0f, -32600},
      {0.45f, 72089.6015625f, 32440},  // 32440.32
      {1e30f, 32768.0f, 32600},        // beyond the integer range: its own sign's limit
      {-1e30f, 32768.0f, -32600},
      {inf, 32768.0f, 32600},
      {-inf, 32768.0f, -32600},
      {nan, 32768.0f, 0},
      {-0.0f, 32768.0f, 0},
  };
  for (const ConvertCase& c : cases) {
    int16_t got = 123;
    audioConvert(&c.x, &got, 1, c.gain);
    EXPECT_EQ(got, c.expected) << "x " << c.x << " gain " << c.gain;
  }
}

TEST_F(AudioOutTest, GainStartsAtFullScaleAndPlayRaisesItTo2Point2) {
  open();
  EXPECT_EQ(out->outputGain.load(), 32768.0f);
  audioSetGain(out.get(), 2.2f);
  EXPECT_EQ(out->outputGain.load(), 72089.6015625f);
  // Through the cycle: every sample of the pattern's first floats, scaled by 2.2.
  playTo(4096);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < 4096; i += 2) {
    float x = static_cast<float>(patternAt(i / 2)) / 32768.0f;
    int16_t expected;
    audioConvert(&x, &expected, 1, 72089.6015625f);
    if (sampleAt(i) != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(sampleAt(2 * 1999), 4400);  // 2000 / 32768 * 72089.6015625 = 4400.0001
}

struct OpenFailure {
  const char* name;
  VirtualDeviceFaults faults;
  uint32_t releases;  // of the buffer and of the device, once each when they existed
};

TEST(AudioOpenFailure, CleansUpOnceAndClosingAgainReleasesNothing) {
  const OpenFailure cases[] = {
      {"create", {.failCreate = true}, 0},
      {"lock", {.failSetupLock = true}, 1},
      {"unlock", {.failSetupUnlock = true}, 1},
      {"play", {.failPlay = true}, 1},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_unique<AudioOut>();
    Feed feed;
    AudioSetup setup = virtualSetup(true);
    setup.faults = c.faults;
    EXPECT_FALSE(audioOpenStream(out.get(), patternCallback, &feed, setup));
    EXPECT_FALSE(out->hasThread);
    EXPECT_FALSE(out->device.hasBuffer);
    EXPECT_FALSE(out->device.hasDevice);
    EXPECT_EQ(out->device.log.bufferReleases, c.releases);
    EXPECT_EQ(out->device.log.deviceReleases, c.releases);
    audioClose(out.get());
    audioClose(out.get());
    EXPECT_EQ(out->device.log.bufferReleases, c.releases);
    EXPECT_EQ(out->device.log.deviceReleases, c.releases);
    EXPECT_EQ(feed.calls, 0u);
  }
}

TEST_F(AudioOutTest, ClosingTwiceReleasesOnce) {
  open(virtualSetup(true));
  audioClose(out.get());
  audioClose(out.get());
  EXPECT_EQ(out->device.log.bufferReleases, 1u);
  EXPECT_EQ(out->device.log.deviceReleases, 1u);
  EXPECT_FALSE(out->hasThread);
}

TEST(AudioClose, NeverOpenedIsHarmless) {
  auto out = std::make_unique<AudioOut>();
  audioClose(out.get());
  EXPECT_EQ(out->device.log.bufferReleases, 0u);
  EXPECT_EQ(audioGetPosition(out.get()), 0u);
}

TEST_F(AudioOutTest, LostCursorIsRestoredAndTheCycleGoesOn) {
  open();
  out->device.faults.lostCursorReads = 1;
  playTo(4096);
  EXPECT_EQ(out->device.log.restores, 1u);
  EXPECT_EQ(feed.floats, 4096u / 2);
  EXPECT_EQ(out->writeCursor, 4096u);
}

TEST_F(AudioOutTest, LostLockSkipsThatRangeButKeepsTheCursors) {
  open();
  out->device.faults.lostLocks = 1;
  playTo(4096);
  EXPECT_EQ(out->device.log.restores, 1u);
  // The lost piece keeps what it held and nothing was rendered for it; the retry from the
  // cursor read goes on with the next piece.
  EXPECT_EQ(out->writeCursor, 4096u);
  EXPECT_EQ(out->bytesWritten, 0xFFFF0000u + 4096u);
  EXPECT_EQ(feed.floats, (4096u - refillPieceBytes) / 2);
  EXPECT_EQ(sampleAt(0), 0);
  EXPECT_EQ(sampleAt(refillPieceBytes - 2), 0);
  EXPECT_EQ(sampleAt(refillPieceBytes), patternAt(0));
  playTo(8192);  // the next range is refilled as usual
  EXPECT_EQ(sampleAt(4096), patternAt((4096 - refillPieceBytes) / 2));
  EXPECT_EQ(sampleAt(0), 0);
}

TEST_F(AudioOutTest, OtherLockFailureStillRendersAndUnlocksButWritesNothing) {
  open();
  const uint32_t unlocks = out->device.log.unlocks;
  out->device.faults.failedLocks = 1;
  cycleTo(4096);
  EXPECT_EQ(feed.calls, 1u);
  EXPECT_EQ(feed.lastFrames, refillPieceBytes / 4);
  EXPECT_EQ(out->device.log.unlocks, unlocks + 1);
  uint32_t nonZero = 0;
  for (uint32_t i = 0; i < deviceBufferBytes; ++i) nonZero += out->device.buffer[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  // Song time went on: the next piece holds what followed the unwritten one.
  playTo(4096);
  EXPECT_EQ(sampleAt(refillPieceBytes), patternAt(refillPieceBytes / 2));
  EXPECT_EQ(sampleAt(refillPieceBytes - 2), 0);
}

TEST_F(AudioOutTest, FailedRestoresAreRetriedAfterAPause) {
  open();
  out->device.faults.lostCursorReads = 1;
  out->device.faults.failedRestores = 2;
  auto start = std::chrono::steady_clock::now();
  playTo(4096);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out->device.log.restores, 3u);
  EXPECT_GE(took, std::chrono::milliseconds(2 * restorePauseMs));
  EXPECT_EQ(feed.floats, 4096u / 2);
}

TEST_F(AudioOutTest, QuitStopsTheRestoreTries) {
  open();
  out->device.faults.lostCursorReads = 1;
  out->device.faults.failedRestores = 1000000;
  out->quit.store(1);
  EXPECT_FALSE(audioFeedCycle(out.get()));
  EXPECT_EQ(out->device.log.restores, 1u);
  EXPECT_EQ(feed.calls, 0u);
}

// A close halts the device before the thread's last cycle: a halted device is failed, not
// lost, so no cycle restores it or writes into it, whatever its cursor says.
TEST_F(AudioOutTest, AHaltedDeviceIsNeitherRestoredNorWritten) {
  open();
  playTo(4096);
  const uint32_t written = out->bytesWritten;
  const uint32_t position = audioGetPosition(out.get());
  deviceHalt(&out->device);
  out->device.faults.lostCursorReads = 1;
  deviceSetPlayCursor(&out->device, 8192);
  uint8_t before[deviceBufferBytes];
  std::memcpy(before, out->device.buffer, sizeof before);
  ASSERT_TRUE(audioFeedWake(out.get()));
  EXPECT_EQ(out->device.log.restores, 0u);
  EXPECT_EQ(std::memcmp(before, out->device.buffer, sizeof before), 0);
  EXPECT_EQ(out->bytesWritten, written);  // the cursor read failed: the last one stands
  EXPECT_EQ(audioGetPosition(out.get()), position);
}

TEST_F(AudioOutTest, PositionCountsPlayedBytesFromTheFirstRenderedOne) {
  open();
  // Before any refill the device plays the set-up silence: the position is below 0.
  EXPECT_EQ(audioGetPosition(out.get()), 0xFFFF0000u);
  deviceSetPlayCursor(&out->device, 4096);
  EXPECT_EQ(audioGetPosition(out.get()), 0xFFFF0000u + 4096u);
  playTo(4096);
  EXPECT_EQ(audioGetPosition(out.get()), 0xFFFF0000u + 4096u);
  // A lag of a quarter of the buffer or more is not believed: the last position stays.
  deviceSetPlayCursor(&out->device, 4096 + 16384);
  EXPECT_EQ(audioGetPosition(out.get()), 0xFFFF0000u + 4096u);
  deviceSetPlayCursor(&out->device, 4096 + 16383);
  EXPECT_EQ(audioGetPosition(out.get()), 0xFFFF0000u + 4096u + 16383u);
  // Once the whole buffer has been played, the first rendered byte reaches the speaker.
  playTo(20000);
  playTo(36000);
  playTo(52000);
  playTo(0);
  EXPECT_EQ(audioGetPosition(out.get()), 0u);
  deviceSetPlayCursor(&out->device, 100);
  EXPECT_EQ(audioGetPosition(out.get()), 100u);
}

// A short lead (the terminal player's): refills keep that far ahead of the cursor, a byte is
// heard one lead after it was written, and a cursor that overtook the refills (the device read
// before the first one, or the thread stalled) is where the song goes on, none of it skipped,
// the position never back.
TEST_F(AudioOutTest, AShortLeadFillsAheadOfTheCursorAndGoesOnWhereItWasOvertaken) {
  AudioSetup setup = virtualSetup();
  setup.leadBytes = 4096;
  open(setup);
  playTo(0);
  EXPECT_EQ(out->writeCursor, 4096u);
  EXPECT_EQ(sampleAt(0), patternAt(0));
  EXPECT_EQ(audioGetPosition(out.get()), 0u);  // the first rendered byte is the next one heard
  playTo(1024);
  EXPECT_EQ(out->writeCursor, 5120u);
  EXPECT_EQ(sampleAt(4096), patternAt(2048));
  EXPECT_EQ(audioGetPosition(out.get()), 1024u);
  deviceSetPlayCursor(&out->device, 3000);
  EXPECT_EQ(audioGetPosition(out.get()), 1024u + 1976u);
  // Overtaken: all that was rendered has been heard and no more, till the refill from the
  // cursor on, with the stream where it was, is heard from there.
  deviceSetPlayCursor(&out->device, 9000);
  EXPECT_EQ(audioGetPosition(out.get()), 5120u);
  playTo(9000);
  EXPECT_EQ(out->writeCursor, 8992u + 4096u);
  EXPECT_EQ(sampleAt(8992), patternAt(2560));
  EXPECT_EQ(sampleAt(8990), 0);  // never written
  EXPECT_EQ(feed.floats, 2u * (4096u + 1024u + 4096u) / 4u);
  EXPECT_EQ(audioGetPosition(out.get()), 5120u + 8u);  // the cursor is 8 bytes into the refill
  // Around the buffer's end as anywhere.
  playTo(65000);
  EXPECT_EQ(out->writeCursor, (64992u + 4096u) % deviceBufferBytes);
  EXPECT_EQ(sampleAt(64992), patternAt(2 * (4096u + 1024u + 4096u) / 4u));
}

// With a short lead what was heard is made silent: a device that runs on past the refills plays
// a gap, not the sound of a buffer ago. The lead ahead keeps the song.
TEST_F(AudioOutTest, AShortLeadSilencesWhatWasPlayed) {
  AudioSetup setup = virtualSetup();
  setup.leadBytes = 4096;
  open(setup);
  for (uint32_t cursor = 0; cursor <= deviceBufferBytes + 8192; cursor += 1024) playTo(cursor % deviceBufferBytes);
  ASSERT_EQ(out->writeCursor, 8192u + 4096u);
  uint32_t loud = 0;
  for (uint32_t b = out->writeCursor; b != 8192u; b = (b + 2) % deviceBufferBytes) loud += sampleAt(b) != 0;
  EXPECT_EQ(loud, 0u) << "samples of a buffer ago left past the lead";
  uint32_t silent = 0;
  for (uint32_t b = 8192; b != 8192u + 4096u; b += 2) silent += sampleAt(b) == 0;
  EXPECT_EQ(silent, 0u) << "silent samples inside the lead";
}

// Polls cond under the feeding lock (the thread writes what it reads) for up to 5 s.
template <typename Cond>
bool waitUnderLock(AudioOut* out, Cond cond) {
  for (int i = 0; i < 500; ++i) {
    audioLock(out);
    bool done = cond();
    audioUnlock(out);
    if (done) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(AudioOutTest, ThreadRefillsBehindTheCursorButNotWhileTheLockIsHeld) {
  open(virtualSetup(true));
  audioLock(out.get());
  deviceSetPlayCursor(&out->device, 8192);
  audioWake(out.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(feed.calls, 0u);
  audioUnlock(out.get());
  EXPECT_TRUE(waitUnderLock(out.get(), [&] { return out->writeCursor == 8192; }));
  audioLock(out.get());
  EXPECT_EQ(feed.calls, 8192 / refillPieceBytes);
  EXPECT_EQ(feed.lastFrames, refillPieceBytes / 4);
  EXPECT_EQ(sampleAt(0), patternAt(0));
  audioUnlock(out.get());
}

TEST_F(AudioOutTest, CloseEndsTheThreadWhileTheDeviceStaysLost) {
  open(virtualSetup(true));
  audioLock(out.get());
  out->device.faults.lostCursorReads = 1;
  out->device.faults.failedRestores = 1000000;
  audioUnlock(out.get());
  // The thread keeps trying, and lets go of the lock between tries.
  EXPECT_TRUE(waitUnderLock(out.get(), [&] { return out->device.log.restores >= 3; }));
  audioClose(out.get());
  EXPECT_FALSE(out->hasThread);
  EXPECT_EQ(feed.calls, 0u);
}

}  // namespace
}  // namespace copper
