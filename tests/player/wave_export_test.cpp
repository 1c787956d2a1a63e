// The wave export: header, conversion limits, blocks that never cross a tick, progress,
// repeatability, the float form, and every failure leaving no file and a usable player.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "player/wave_export.h"
#include "support/player_harness.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

using test::PlayerHarness;
using test::SongPlan;
using Bytes = std::vector<uint8_t>;

struct TempDir {
  std::string path;
  TempDir() {
    path = test::tempDirCreate("copper-export");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const char* name) const { return path + "/" + name; }
};

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint32_t word(const Bytes& b, size_t at) { return test::getWord(b, at); }
uint32_t half(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// Notes over about 1.2 s at 96 ticks per beat (0.5 s per beat), loud enough to clip at times.
SongPlan shortSong() {
  SongPlan s;
  s.channels[0].notes = {{0, 60, 100}, {30, 60, 0}, {40, 67, 90}, {230, 67, 0}};
  s.channels[0].controllers[6] = {{0, 120}, {100, 90}};
  s.bank = test::patchBank({test::tonePatch()});
  s.master = test::toneMaster();
  return s;
}

TEST(WaveExport, SampleConversion) {
  FpModeGuard fp;
  struct Case {
    float x;
    int16_t v;
  };
  for (const Case& c : std::vector<Case>{{1.0f, 32767},
                                         {-1.0f, -32767},
                                         {0.5f, 16384},  // 16383.5, ties to even
                                         {-0.5f, -16384},
                                         {-1.5f, -32767},
                                         {1.0001f, 32767},
                                         {70000.0f, 32767},  // beyond the integer conversion
                                         {-70000.0f, -32767},
                                         {INFINITY, 32767},
                                         {-INFINITY, -32767},
                                         {NAN, 0},
                                         {0.0f, 0},
                                         {1.5f / 32767.0f, 2}}) {
    EXPECT_EQ(waveSample(c.x), c.v) << c.x;
  }
}

TEST(WaveExport, HeaderAndLength) {
  for (uint32_t rate : {44100u, 22050u}) {
    PlayerHarness h(shortSong());
    ASSERT_TRUE(h.open(rate));
    TempDir dir;
    const std::string path = dir.file("song.wav");
    ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
    const Bytes f = readAll(path);
    const uint32_t data = h->lengthFrames * 4;
    ASSERT_EQ(f.size(), 44u + data);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(word(f, 4), data + 36);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(word(f, 16), 16u);
    EXPECT_EQ(half(f, 20), 1u);
    EXPECT_EQ(half(f, 22), 2u);
    EXPECT_EQ(word(f, 24), rate);
    EXPECT_EQ(word(f, 28), rate * 4);
    EXPECT_EQ(half(f, 32), 4u);
    EXPECT_EQ(half(f, 34), 16u);
    EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
    EXPECT_EQ(word(f, 40), data);
    // Done: open, the synthesizer reset, ended until the shell stops the player.
    EXPECT_EQ(h->isOpen, 1);
    EXPECT_EQ(h->playerState, ended);
    EXPECT_EQ(h->currentTick, 0u);
  }
}

TEST(WaveExport, RepeatableReplacingAndWithOrWithoutCallback) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::string path = dir.file("song.wav");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(200000, 'x');
  }
  ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  const Bytes first = readAll(path);
  ASSERT_EQ(first.size(), 44u + h->lengthFrames * 4);
  const std::string second = dir.file("again.wav");
  ASSERT_TRUE(playerExportWave(h.get(), second.c_str(), [](float) { return 0; }));
  EXPECT_EQ(readAll(second), first);
  playerStop(h.get(), 0);
  ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  EXPECT_EQ(readAll(path), first);
}

std::vector<double> progressSeen;
int recordProgress(float f) {
  progressSeen.push_back(f);
  return 0;
}

TEST(WaveExport, Progress) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  ASSERT_EQ(h->lengthMs, 1000u);
  TempDir dir;
  progressSeen.clear();
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("a.wav").c_str(), recordProgress));
  ASSERT_FALSE(progressSeen.empty());
  for (size_t i = 1; i < progressSeen.size(); i++) ASSERT_GT(progressSeen[i], progressSeen[i - 1]);
  const double bytes = h->lengthFrames * 4.0;
  EXPECT_EQ(progressSeen.back(), static_cast<float>(1000.0 / (1000.0 * 4 * 44100) * bytes));
  EXPECT_GT(progressSeen.back(), 1.0);  // lengthMs counts whole seconds only

  // Under one second lengthMs is 0: the fraction is reported as 1.0, not a division by zero.
  SongPlan brief;
  brief.channels[0].notes = test::notesAt({0, 100});
  PlayerHarness b(brief);
  ASSERT_TRUE(b.open());
  ASSERT_EQ(b->lengthMs, 0u);
  progressSeen.clear();
  ASSERT_TRUE(playerExportWave(b.get(), dir.file("b.wav").c_str(), recordProgress));
  ASSERT_FALSE(progressSeen.empty());
  for (double f : progressSeen) EXPECT_EQ(f, 1.0);
}

struct BlockLog {
  SongPlayer* player;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // (tick in force, frames)
};

TEST(WaveExport, BlocksNeverCrossATick) {
  // 96 ticks per beat, default tempo: ticks 0, 96 and 97 lie at samples 0, 22050 and 22279.
  SongPlan s;
  s.channels[0].notes = test::notesAt({0, 96, 97});
  PlayerHarness h(s);
  ASSERT_TRUE(h.open());
  BlockLog log{h.get(), {}};
  WaveExportOptions options;
  options.onBlock = [](void* user, const float*, uint32_t frames) {
    BlockLog* l = static_cast<BlockLog*>(user);
    l->blocks.push_back({l->player->currentTick, frames});
  };
  options.user = &log;
  TempDir dir;
  WaveExportResult result;
  ASSERT_TRUE(waveExport(h.get(), dir.file("a.wav").c_str(), options, &result));
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 5512}, {0, 5512}, {0, 5512}, {0, 5512}, {0, 2}, {96, 229}};
  EXPECT_EQ(log.blocks, expected);
  EXPECT_EQ(result.frames, 22279u);
  EXPECT_EQ(result.dataBytes, 22279u * 4);
}

TEST(WaveExport, FloatFormatHoldsTheSynthesizersSamples) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  WaveExportOptions options;
  options.format = WaveFormat::f32;
  WaveExportResult result;
  ASSERT_TRUE(waveExport(h.get(), dir.file("f.wav").c_str(), options, &result));
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("s.wav").c_str(), nullptr));
  const Bytes f = readAll(dir.file("f.wav"));
  const Bytes s = readAll(dir.file("s.wav"));
  const uint32_t frames = h->lengthFrames;
  ASSERT_EQ(f.size(), 58u + frames * 8);
  EXPECT_EQ(word(f, 4), f.size() - 8);
  EXPECT_EQ(word(f, 16), 18u);
  EXPECT_EQ(half(f, 20), 3u);  // IEEE float
  EXPECT_EQ(half(f, 22), 2u);
  EXPECT_EQ(word(f, 24), 44100u);
  EXPECT_EQ(word(f, 28), 44100u * 8);
  EXPECT_EQ(half(f, 32), 8u);
  EXPECT_EQ(half(f, 34), 32u);
  EXPECT_EQ(half(f, 36), 0u);
  EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "fact");
  EXPECT_EQ(word(f, 42), 4u);
  EXPECT_EQ(word(f, 46), frames);
  EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "data");
  EXPECT_EQ(word(f, 54), frames * 8);
  EXPECT_EQ(result.frames, frames);
  // The 16-bit file is the conversion of the float file, sample for sample.
  FpModeGuard fp;
  uint64_t beyond = 0, silent = 0;
  for (uint32_t i = 0; i < 2 * frames; i++) {
    float x;
    std::memcpy(&x, f.data() + 58 + 4 * i, 4);
    const int16_t v = static_cast<int16_t>(half(s, 44 + 2 * i));
    ASSERT_EQ(waveSample(x), v) << i;
    beyond += std::fabs(x * 32767.0f) >= 32767.5f;  // the product that is rounded
    silent += x == 0.0f;
  }
  EXPECT_EQ(result.clipped, beyond);
  EXPECT_GT(beyond, 0u);
  EXPECT_LT(silent, frames);
}

void expectOpenAndStopped(SongPlayer* p) {
  EXPECT_EQ(p->isOpen, 1);
  EXPECT_EQ(p->playerState, stopped);
  EXPECT_EQ(p->currentTick, 0u);
}

TEST(WaveExport, NotOpenOrNoFile) {
  std::unique_ptr<SongPlayer> closed(new SongPlayer());
  TempDir dir;
  EXPECT_FALSE(playerExportWave(closed.get(), dir.file("x.wav").c_str(), nullptr));
  EXPECT_FALSE(exists(dir.file("x.wav")));

  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  WaveExportResult result;
  EXPECT_FALSE(waveExport(h.get(), dir.file("missing/x.wav").c_str(), WaveExportOptions{}, &result));
  EXPECT_EQ(result.error, ExportError::create);
  EXPECT_EQ(result.systemError, ENOENT);
  expectOpenAndStopped(h.get());
}

#ifndef _WIN32  // a file size limit is a POSIX resource limit
TEST(WaveExport, FailedWriteLeavesNoFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::string path = dir.file("big.wav");
  // A file size limit makes a write come up short and the next one fail.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 30000;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WaveExportResult result;
  const bool ok = waveExport(h.get(), path.c_str(), WaveExportOptions{}, &result);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(result.error, ExportError::write);
  EXPECT_EQ(result.systemError, EFBIG);
  EXPECT_FALSE(exists(path));
  expectOpenAndStopped(h.get());
  // The player still works: the next export succeeds.
  EXPECT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  EXPECT_EQ(readAll(path).size(), 44u + h->lengthFrames * 4);
}
#endif

int obtainsLeft;
void* failingObtain(size_t bytes) {
  if (obtainsLeft-- <= 0) return nullptr;
  return std::malloc(bytes);
}
void freeRelease(void* block, size_t) { std::free(block); }

TEST(WaveExport, FailedAllocationLeavesNoFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const PageAllocator saved = exportPages;
  for (int allowed : {0, 1, 5}) {  // the scratch block, the first block buffer, a later one
    const std::string path = dir.file("a.wav");
    obtainsLeft = allowed;
    exportPages = {failingObtain, freeRelease};
    WaveExportResult result;
    const bool ok = waveExport(h.get(), path.c_str(), WaveExportOptions{}, &result);
    exportPages = saved;
    EXPECT_FALSE(ok) << allowed;
    EXPECT_EQ(result.error, ExportError::allocation) << allowed;
    EXPECT_FALSE(exists(path)) << allowed;
    expectOpenAndStopped(h.get());
  }
}

}  // namespace
}  // namespace copper
