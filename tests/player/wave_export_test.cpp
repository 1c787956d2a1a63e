// The wave export: header, conversion limits, blocks that never cross a tick, progress,
// repeatability, the float form, and every failure leaving no file and a usable player.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#if COPPER_HAVE_SNDFILE
#include <sndfile.h>
#endif
#include "audio/audio_out.h"
#include "player/wave_export.h"
#include "support/player_harness.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

using test::PlayerHarness;
using test::SongPlan;
using Bytes = std::vector<uint8_t>;

// Owns one fresh directory for the life of an object. The constructor creates it and the
// destructor removes it with everything inside, so files from a failed test go too. Each directory
// should have one owner, since the destructor of a copy would remove the same path.
struct TempDir {
  std::string path;
  TempDir() {
    path = test::tempDirCreate("copper-export");
  }
  ~TempDir() {
    // The overload with an error code reports failure through its argument. The throwing one could
    // end the test program from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const char* name) const { return path + "/" + name; }
};

// Reads in binary mode, so no line-ending translation changes the bytes. A file that cannot be
// opened gives an empty vector, which the callers notice as a wrong size or content.
Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows symbolic links, so a link whose target is absent counts as not existing.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint32_t word(const Bytes& b, size_t at) { return test::getWord(b, at); }
// Puts the low byte first: the bytes 0x22 0x56 give 0x5622, which is 22050. The shift binds
// tighter than the OR, and at() throws on a file that is too short instead of reading past its
// end.
uint32_t half(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// Notes over about 1.2 s at 96 ticks per beat (0.5 s per beat), loud enough to clip at times.
SongPlan shortSong() {
  SongPlan s;
  // The first number of an entry is its tick. The last one, 230, gives the song its length: 230 /
  // 96 * 0.5 s is about 1.198 s, or some 52800 frames at 44100 Hz.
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
  // The scale is 32767 on both sides, so -32768 never appears among the expected values. 1.0001
  // scales to about 32770 and is held at the limit; 70000 scales to about 2.29e9, more than a
  // 32-bit integer holds, so the limit has to be applied before any such conversion. The last case
  // scales to the tie 1.5 and goes to the even 2, as 16383.5 goes to 16384.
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
  // Two rates show that the rate fields and the length follow the opened player and are not
  // constants.
  for (uint32_t rate : {44100u, 22050u}) {
    PlayerHarness h(shortSong());
    ASSERT_TRUE(h.open(rate));
    TempDir dir;
    const std::string path = dir.file("song.wav");
    ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
    const Bytes f = readAll(path);
    // A frame is two channels of two bytes each.
    const uint32_t data = h->lengthFrames * 4;
    ASSERT_EQ(f.size(), 44u + data);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and size: 44 + data - 8 is data + 36.
    EXPECT_EQ(word(f, 4), data + 36);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(word(f, 16), 16u);
    EXPECT_EQ(half(f, 20), 1u);
    EXPECT_EQ(half(f, 22), 2u);
    EXPECT_EQ(word(f, 24), rate);
    // Bytes per second: 44100 * 4 = 176400 at the higher rate.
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
    // The name is already taken by 200000 bytes of filler. The size check below shows that the
    // export replaces them and does not append to them.
    old << std::string(200000, 'x');
  }
  ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  const Bytes first = readAll(path);
  ASSERT_EQ(first.size(), 44u + h->lengthFrames * 4);
  const std::string second = dir.file("again.wav");
  // This export starts straight from the ended state that the first one left, without a stop in
  // between. The callback returns 0, which lets the export run to its end.
  ASSERT_TRUE(playerExportWave(h.get(), second.c_str(), [](float) { return 0; }));
  EXPECT_EQ(readAll(second), first);
  // The third run starts from a stopped player instead, and must still give the same bytes over an
  // existing file.
  playerStop(h.get(), 0);
  ASSERT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  EXPECT_EQ(readAll(path), first);
}

// The callback gets nothing but the fraction, so the values are gathered in a global. It has to be
// cleared before an export whose values are checked. Widening float to double is exact, so
// comparing the stored values loses nothing.
std::vector<double> progressSeen;
int recordProgress(float f) {
  progressSeen.push_back(f);
  return 0;
}

TEST(WaveExport, Progress) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  // The song lasts about 1.198 s, and the part below a whole second is dropped.
  ASSERT_EQ(h->lengthMs, 1000u);
  TempDir dir;
  progressSeen.clear();
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("a.wav").c_str(), recordProgress));
  ASSERT_FALSE(progressSeen.empty());
  // Strictly greater: a repeated value fails as well as a falling one.
  for (size_t i = 1; i < progressSeen.size(); i++) ASSERT_GT(progressSeen[i], progressSeen[i - 1]);
  const double bytes = h->lengthFrames * 4.0;
  // The last report covers all the data bytes: bytes / 176400 is about 1.198 for this song. The
  // arithmetic is done in double and narrowed once, because the callback receives a float and the
  // comparison is exact.
  EXPECT_EQ(progressSeen.back(), static_cast<float>(1000.0 / (1000.0 * 4 * 44100) * bytes));
  EXPECT_GT(progressSeen.back(), 1.0);  // lengthMs counts whole seconds only

  // Under one second lengthMs is 0: the fraction is reported as 1.0, not a division by zero.
  SongPlan brief;
  // The last note at tick 100 puts the end at 100 / 96 * 0.5 s, about 0.52 s, which is less than
  // the one second needed for a nonzero lengthMs.
  brief.channels[0].notes = test::notesAt({0, 100});
  PlayerHarness b(brief);
  ASSERT_TRUE(b.open());
  ASSERT_EQ(b->lengthMs, 0u);
  progressSeen.clear();
  ASSERT_TRUE(playerExportWave(b.get(), dir.file("b.wav").c_str(), recordProgress));
  ASSERT_FALSE(progressSeen.empty());
  for (double f : progressSeen) EXPECT_EQ(f, 1.0);
}

// What the block callback writes to through its user pointer. It keeps the player, without owning
// it, so that the tick can be read at the moment a block is delivered.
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
  // The lambda captures nothing; its state arrives through user. The log is a local of this test
  // and outlives the export call that uses it.
  options.onBlock = [](void* user, const float*, uint32_t frames) {
    BlockLog* l = static_cast<BlockLog*>(user);
    l->blocks.push_back({l->player->currentTick, frames});
  };
  options.user = &log;
  TempDir dir;
  WaveExportResult result;
  ASSERT_TRUE(waveExport(h.get(), dir.file("a.wav").c_str(), options, &result));
  // The first 22050 frames split as 4 * 5512 + 2: the short block of 2 ends exactly where tick 96
  // begins, instead of running on into it. Tick 97 lies at 97 / 96 * 22050 = 22279.69, cut to
  // 22279, which leaves 229 frames for tick 96. The song ends at its last event, so tick 97 has no
  // block.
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
  // The same player renders the song a second time, so the sample comparison below also relies on
  // exports being repeatable.
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("s.wav").c_str(), nullptr));
  const Bytes f = readAll(dir.file("f.wav"));
  const Bytes s = readAll(dir.file("s.wav"));
  const uint32_t frames = h->lengthFrames;
  // The 58 bytes are 12 for RIFF and WAVE, 8 + 18 for the format chunk, 12 for the fact chunk and
  // 8 for the data chunk's tag and size. A frame is two floats, 8 bytes.
  ASSERT_EQ(f.size(), 58u + frames * 8);
  EXPECT_EQ(word(f, 4), f.size() - 8);
  EXPECT_EQ(word(f, 16), 18u);
  EXPECT_EQ(half(f, 20), 3u);  // IEEE float
  EXPECT_EQ(half(f, 22), 2u);
  EXPECT_EQ(word(f, 24), 44100u);
  EXPECT_EQ(word(f, 28), 44100u * 8);
  EXPECT_EQ(half(f, 32), 8u);
  EXPECT_EQ(half(f, 34), 32u);
  // The 18-byte format chunk ends with the size of its extension, which is empty here.
  EXPECT_EQ(half(f, 36), 0u);
  EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "fact");
  EXPECT_EQ(word(f, 42), 4u);
  // The fact chunk counts frames, not the samples of both channels.
  EXPECT_EQ(word(f, 46), frames);
  EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "data");
  EXPECT_EQ(word(f, 54), frames * 8);
  EXPECT_EQ(result.frames, frames);
  // The 16-bit file is the conversion of the float file, sample for sample.
  FpModeGuard fp;
  uint64_t beyond = 0, silent = 0;
  for (uint32_t i = 0; i < 2 * frames; i++) {
    float x;
    // The samples start at byte 58, which is not a multiple of four, so they are copied out and
    // not read through a float pointer.
    std::memcpy(&x, f.data() + 58 + 4 * i, 4);
    // half() gives an unsigned value; the cast brings the sign back, so 0x8001 becomes -32767.
    const int16_t v = static_cast<int16_t>(half(s, 44 + 2 * i));
    ASSERT_EQ(waveSample(x), v) << i;
    // Clipping is counted from where rounding would pass the limit. A sample of exactly 1.0 scales
    // to 32767 and is not counted, nor is a product of 32767.25, which still rounds to 32767.
    beyond += std::fabs(x * 32767.0f) >= 32767.5f;  // the product that is rounded
    silent += x == 0.0f;
  }
  EXPECT_EQ(result.clipped, beyond);
  // These two keep the test from passing on a dull render: some samples must clip, and fewer than
  // half of the 2 * frames samples may be zero.
  EXPECT_GT(beyond, 0u);
  EXPECT_LT(silent, frames);
}

// The state a failed export must leave. It differs from a successful one, after which the player
// is in the ended state.
void expectOpenAndStopped(SongPlayer* p) {
  EXPECT_EQ(p->isOpen, 1);
  EXPECT_EQ(p->playerState, stopped);
  EXPECT_EQ(p->currentTick, 0u);
}

TEST(WaveExport, NotOpenOrNoFile) {
  // A player that was never opened: the export must return false and create nothing.
  std::unique_ptr<SongPlayer> closed(new SongPlayer());
  TempDir dir;
  EXPECT_FALSE(playerExportWave(closed.get(), dir.file("x.wav").c_str(), nullptr));
  EXPECT_FALSE(exists(dir.file("x.wav")));

  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  WaveExportResult result;
  // The directory "missing" does not exist, so creating the output fails with ENOENT before
  // anything is written.
  EXPECT_FALSE(waveExport(h.get(), dir.file("missing/x.wav").c_str(), WaveExportOptions{}, &result));
  EXPECT_EQ(result.error, ExportError::create);
  EXPECT_EQ(result.systemError, ENOENT);
  expectOpenAndStopped(h.get());
}

#ifndef _WIN32  // a file size limit is a POSIX resource limit
// Exports under a file size limit of 30000 bytes: a write comes up short and the next one fails.
// Gives true (the export's success, which the callers expect false) when the limit cannot be set.
bool exportUnderSizeLimit(SongPlayer* player, const std::string& path, const WaveExportOptions& options,
                          WaveExportResult* result) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
    ADD_FAILURE() << "getrlimit failed";
    return true;
  }
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, which lets an unprivileged process raise
  // the soft one again afterwards.
  small.rlim_cur = 30000;
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
  // EFBIG instead, which is the error the export has to report.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
    std::signal(SIGXFSZ, oldHandler);
    ADD_FAILURE() << "setrlimit failed";
    return true;
  }
  const bool ok = waveExport(player, path.c_str(), options, result);
  // The limit goes back before the handler does, so there is no moment at which a write could meet
  // the small limit with the default signal action. Both settings belong to the whole process and
  // would otherwise reach later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return ok;
}

TEST(WaveExport, FailedWriteLeavesNoFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::string path = dir.file("big.wav");
  // One thread writes itself; three hand the blocks to a writer thread, whose failure must end
  // the render the same way.
  for (int threads : {1, 3}) {
    WaveExportOptions options;
    options.threads = threads;
    WaveExportResult result;
    EXPECT_FALSE(exportUnderSizeLimit(h.get(), path, options, &result)) << threads;
    EXPECT_EQ(result.error, ExportError::write) << threads;
    EXPECT_EQ(result.systemError, EFBIG) << threads;
    EXPECT_FALSE(exists(path)) << threads;
    // ls -A also lists names that begin with a dot, so a hidden temporary file would be found.
    // test -z succeeds only on an empty listing.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0) << "a temporary file was left";
    expectOpenAndStopped(h.get());
  }
  // The player still works: the next export succeeds.
  EXPECT_TRUE(playerExportWave(h.get(), path.c_str(), nullptr));
  EXPECT_EQ(readAll(path).size(), 44u + h->lengthFrames * 4);
}
#endif

// How many more calls of failingObtain may succeed. The allocator functions carry no state of
// their own, so the count is a global that a test sets before it installs them.
int obtainsLeft;
void* failingObtain(size_t bytes) {
  // The count drops on a refused call too. Starting from 1, the first call succeeds and leaves 0;
  // the second fails and leaves -1.
  if (obtainsLeft-- <= 0) return nullptr;
  return std::malloc(bytes);
}
void freeRelease(void* block, size_t) { std::free(block); }

TEST(WaveExport, FailedAllocationLeavesNoFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  // exportPages is shared by all exports, so a copy is kept and put back right after the call,
  // before the results are checked. Otherwise later exports would still run on the failing
  // allocator.
  const PageAllocator saved = exportPages;
  for (int allowed : {0, 1}) {  // the scratch block, the 16-bit block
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

// Without the writer thread's ring the threaded render writes its blocks itself: the same file.
TEST(WaveExport, ThreadedExportWithoutTheWritersRingWritesTheSameFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  // The reference file comes from the default options and the normal allocator. This call also
  // passes null for the result, which is allowed.
  ASSERT_TRUE(waveExport(h.get(), dir.file("plain.wav").c_str(), WaveExportOptions{}, nullptr));
  const PageAllocator saved = exportPages;
  obtainsLeft = 2;  // the scratch block and the 16-bit block, not the ring
  exportPages = {failingObtain, freeRelease};
  WaveExportOptions options;
  options.threads = 3;
  WaveExportResult result;
  const bool ok = waveExport(h.get(), dir.file("a.wav").c_str(), options, &result);
  exportPages = saved;
  EXPECT_TRUE(ok) << result.message;
  // The two granted requests bring the count from 2 to 0, and one refused request brings it to -1.
  // Any other value means that the export asked for a different number of blocks than three, and
  // that this test no longer covers the missing ring.
  EXPECT_EQ(obtainsLeft, -1) << "the ring was not asked for";
  EXPECT_TRUE(readAll(dir.file("a.wav")) == readAll(dir.file("plain.wav")));
}

// Takes the options by value, so that setting the float format does not change the caller's copy.
// A failed export is recorded as a test failure, yet the file is still read, and it may then be
// absent or an earlier one.
Bytes renderFloat(SongPlayer* p, const std::string& path, WaveExportOptions options = {}) {
  options.format = WaveFormat::f32;
  WaveExportResult result;
  EXPECT_TRUE(waveExport(p, path.c_str(), options, &result)) << result.message;
  return readAll(path);
}

// Expects a plain float file at least as long as its header; a shorter one would make the unsigned
// subtraction wrap around. It does not suit an RF64 file, whose header is longer.
std::vector<float> floatsOf(const Bytes& f) {
  std::vector<float> x((f.size() - floatWaveHeaderBytes) / 4);
  std::memcpy(x.data(), f.data() + floatWaveHeaderBytes, x.size() * 4);
  return x;
}

TEST(WaveExport, FailureKeepsThePreviousFileAndAnInterruptStopsAtOnce) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::string path = dir.file("keep.wav");
  {
    std::ofstream old(path, std::ios::binary);
    old << "the previous take";
  }
  WaveExportResult result;
#ifndef _WIN32  // a file size limit is a POSIX resource limit
  EXPECT_FALSE(exportUnderSizeLimit(h.get(), path, WaveExportOptions{}, &result));
  EXPECT_NE(result.message.find("the previous " + path + " is untouched"), std::string::npos) << result.message;
#endif

  // The flag is already set when the export begins, so no frame may be rendered: the result must
  // show 0 frames. The same result object was used above, so its error has to be written anew.
  std::atomic<int> interrupt{SIGTERM};
  WaveExportOptions options;
  options.interrupt = &interrupt;
  EXPECT_FALSE(waveExport(h.get(), path.c_str(), options, &result));
  EXPECT_EQ(result.error, ExportError::interrupted);
  EXPECT_EQ(result.frames, 0u);
  const Bytes kept = readAll(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous take");
  std::vector<std::string> left;
  // Listing the directory, and not just testing for one name, finds a leftover whatever it is
  // called.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.wav"}) << "a temporary file was left";
  expectOpenAndStopped(h.get());
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory iterator gives no particular order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// An infinite gain turns every sample into infinity or NaN (0 times infinity): refused before
// the commit, so the previous file stays and no new one appears; without the refusal the file
// is written and the count says what it holds.
TEST(WaveExport, ANonFiniteRenderIsRefusedBeforeTheFileReplacesItsName) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::string kept = dir.file("keep.wav"), fresh = dir.file("fresh.wav");
  {
    std::ofstream old(kept, std::ios::binary);
    old << "the previous take";
  }
  // Two samples per frame. The infinite gain leaves none of them finite, so the count must equal
  // the total.
  const uint64_t samples = 2ull * h->lengthFrames;
  for (WaveFormat format : {WaveFormat::s16, WaveFormat::f32}) {
    for (int threads : {1, 3}) {  // the caller writes, or the writer thread does
      const std::string what = std::to_string(static_cast<int>(format)) + ", " + std::to_string(threads) + " threads";
      WaveExportOptions options;
      options.format = format;
      options.threads = threads;
      options.gain = std::numeric_limits<float>::infinity();
      options.refuseNonFinite = true;
      WaveExportResult result;
      EXPECT_FALSE(waveExport(h.get(), kept.c_str(), options, &result)) << what;
      EXPECT_EQ(result.error, ExportError::nonFinite) << what;
      EXPECT_EQ(result.nonFinite, samples) << what;
      EXPECT_EQ(result.message, "cannot write " + kept + ": the synthesizer made " + std::to_string(samples) +
                                    " samples that are NaN or infinite; the previous " + kept + " is untouched")
          << what;
      // The old text must survive all four combinations of format and thread count, since the same
      // kept file is used for each of them.
      const Bytes old = readAll(kept);
      EXPECT_EQ(std::string(old.begin(), old.end()), "the previous take") << what;
      EXPECT_FALSE(waveExport(h.get(), fresh.c_str(), options, &result)) << what;
      EXPECT_NE(result.message.find("; no file was written"), std::string::npos) << result.message;
      EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"keep.wav"}) << what;
      expectOpenAndStopped(h.get());
    }
  }
  // refuseNonFinite stays at its default here, so the same gain gives a complete 16-bit file,
  // while the count still reports the samples.
  WaveExportOptions written;
  written.gain = std::numeric_limits<float>::infinity();
  WaveExportResult result;
  EXPECT_TRUE(waveExport(h.get(), fresh.c_str(), written, &result)) << result.message;
  EXPECT_EQ(result.nonFinite, samples);
  EXPECT_EQ(readAll(fresh).size(), 44u + samples * 2);
}

float peakOf(const std::vector<float>& x) {
  float m = 0.0f;
  // Comparing with NaN is false, so std::max keeps m and a NaN sample is passed over. An empty
  // vector gives 0.
  for (float v : x) m = std::max(m, std::fabs(v));
  return m;
}

// The mute set belongs to the player's synthesizer: the export's restart and a reopened song
// keep it. (A faint residue of the muted channel remains, far below its sound.)
TEST(WaveExport, TheMuteSetHoldsThroughTheRestartAndAReopenedSong) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::vector<float> sounding = floatsOf(renderFloat(h.get(), dir.file("a.wav")));
  ASSERT_GT(peakOf(sounding), 0.1f);
  synthSetMutedChannels(&h->synth, 1u);  // the song's one channel
  const std::vector<float> muted = floatsOf(renderFloat(h.get(), dir.file("a.wav")));
  // The residue must stay below a thousandth of the sounding peak, which is 60 dB down.
  EXPECT_LT(peakOf(muted), peakOf(sounding) * 1e-3f);
  ASSERT_TRUE(h.open());
  EXPECT_TRUE(floatsOf(renderFloat(h.get(), dir.file("a.wav"))) == muted);
  synthSetMutedChannels(&h->synth, 0);
  // Clearing the set must bring back the first render exactly, so the muted runs may leave nothing
  // behind in the synthesizer.
  EXPECT_TRUE(floatsOf(renderFloat(h.get(), dir.file("a.wav"))) == sounding);
}

#ifndef _WIN32
TEST(WaveExport, SymbolicLinkIsWrittenThroughAndTheInputIsRefused) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0700), 0);
  // The relative target is resolved from the directory that holds the link, not from the working
  // directory. It does not exist yet, so the first export has to create it through the link.
  ASSERT_EQ(symlink("takes/real.wav", dir.file("link.wav").c_str()), 0);
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("link.wav").c_str(), nullptr));
  struct stat st;
  // lstat looks at the link itself. It must still be a link, which it would not be if the finished
  // file had been moved over that name.
  ASSERT_EQ(lstat(dir.file("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readAll(dir.file("takes/real.wav")).size(), 44u + h->lengthFrames * 4);

  // Through another name or a link, the song image it renders is never its output.
  WaveExportOptions options;
  // The input is given by the target's path and the output by the link, so comparing the two
  // strings would not reveal that they are one file.
  options.inputs = {dir.file("takes/real.wav")};
  WaveExportResult result;
  EXPECT_FALSE(waveExport(h.get(), dir.file("link.wav").c_str(), options, &result));
  EXPECT_EQ(result.error, ExportError::create);
  EXPECT_NE(result.message.find("is the input"), std::string::npos) << result.message;
  // The full size shows that the refusal came before the file was opened for truncation or
  // replaced.
  EXPECT_EQ(readAll(dir.file("takes/real.wav")).size(), 44u + h->lengthFrames * 4);
  expectOpenAndStopped(h.get());
}
#else
TEST(WaveExport, TheInputIsRefusedUnderAnotherSpellingOfItsName) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("real.wav").c_str(), nullptr));
  // The same file through backslashes and a "." step: one volume and file index.
  WaveExportOptions options;
  options.inputs = {dir.path + "/./real.wav"};
  WaveExportResult result;
  EXPECT_FALSE(waveExport(h.get(), (dir.path + "\\real.wav").c_str(), options, &result));
  EXPECT_EQ(result.error, ExportError::create);
  EXPECT_NE(result.message.find("is the input"), std::string::npos) << result.message;
  EXPECT_EQ(readAll(dir.file("real.wav")).size(), 44u + h->lengthFrames * 4);
  expectOpenAndStopped(h.get());
}
#endif

TEST(WaveExport, Rf64HeaderHoldsTheSizesInItsDs64Chunk) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const uint32_t frames = h->lengthFrames;
  for (bool isFloat : {false, true}) {
    WaveExportOptions options;
    options.format = isFloat ? WaveFormat::f32 : WaveFormat::s16;
    options.forceRf64 = true;
    WaveExportResult result;
    const std::string path = dir.file("big.wav");
    ASSERT_TRUE(waveExport(h.get(), path.c_str(), options, &result));
    EXPECT_TRUE(result.rf64);
    const Bytes f = readAll(path);
    // The plain headers of 44 and 58 bytes each grow by the ds64 chunk: 8 bytes of tag and size
    // plus 28 of content, giving 80 and 94.
    const uint32_t header = isFloat ? 94 : 80;
    const uint64_t data = uint64_t(frames) * (isFloat ? 8 : 4);
    ASSERT_EQ(f.size(), header + data);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RF64");
    EXPECT_EQ(word(f, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEds64");
    EXPECT_EQ(word(f, 16), 28u);
    // A 64-bit size is stored as two words, the low one first. The high word is widened before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(word(f, 20) | uint64_t(word(f, 24)) << 32, f.size() - 8);
    EXPECT_EQ(word(f, 28) | uint64_t(word(f, 32)) << 32, data);
    EXPECT_EQ(word(f, 36) | uint64_t(word(f, 40)) << 32, frames);
    EXPECT_EQ(std::string(f.begin() + 48, f.begin() + 52), "fmt ");
    EXPECT_EQ(std::string(f.begin() + header - 8, f.begin() + header - 4), "data");
    // The 32-bit size fields hold all ones even though this short file would fit them; the real
    // sizes stand in the ds64 chunk.
    EXPECT_EQ(word(f, header - 4), 0xFFFFFFFFu);
  }
}

TEST(WaveExport, RangeGainAndDeviceLevel) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  const std::vector<float> whole = floatsOf(renderFloat(h.get(), dir.file("whole.wav")));
  ASSERT_EQ(whole.size(), 2u * h->lengthFrames);

  // A stretch that ends early is the beginning of the whole render, sample for sample.
  WaveExportOptions options;
  options.endFrame = 30000;
  const std::vector<float> head = floatsOf(renderFloat(h.get(), dir.file("head.wav"), options));
  ASSERT_EQ(head.size(), 60000u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));
  EXPECT_EQ(h->playerState, ended);

  // A start later on has exactly its frames; an end past the song keeps the tails sounding.
  options.startFrame = 10000;
  // startFrame is still 10000, so the stretch has lengthFrames + 20000 - 10000 frames.
  options.endFrame = h->lengthFrames + 20000;
  const std::vector<float> tail = floatsOf(renderFloat(h.get(), dir.file("tail.wav"), options));
  ASSERT_EQ(tail.size(), 2u * (h->lengthFrames + 10000));
  float after = 0.0f;
  // The song's last frame sits 10000 frames earlier in this file than in the whole render, because
  // the stretch began at frame 10000. Doubling turns the frame position into an index over both
  // channels.
  for (size_t i = 2u * (h->lengthFrames - 10000); i < tail.size(); i++) after = std::max(after, std::fabs(tail[i]));
  EXPECT_GT(after, 0.0f) << "nothing sounded past the last tick";

  // The gain multiplies the synthesizer's float samples.
  WaveExportOptions half;
  half.gain = 0.5f;
  const std::vector<float> quiet = floatsOf(renderFloat(h.get(), dir.file("quiet.wav"), half));
  ASSERT_EQ(quiet.size(), whole.size());
  // Halving a normal float changes only its exponent, so the comparison can be exact.
  for (size_t i = 0; i < whole.size(); i++) ASSERT_EQ(quiet[i], whole[i] * 0.5f) << i;

  // Play's level: the 16-bit samples the sound device would make from the same floats.
  WaveExportOptions device;
  device.deviceGain = true;
  WaveExportResult result;
  ASSERT_TRUE(waveExport(h.get(), dir.file("device.wav").c_str(), device, &result));
  const Bytes d = readAll(dir.file("device.wav"));
  std::vector<int16_t> expected(whole.size());
  {
    FpModeGuard fp;
    // The count is in samples of both channels, not in frames. The scale 2.2 * 32768 is 72089.6,
    // so a sample of 0.25 becomes about 18022.
    audioConvert(whole.data(), expected.data(), static_cast<uint32_t>(whole.size()), 2.2f * 32768.0f);
  }
  ASSERT_EQ(d.size(), 44u + expected.size() * 2);
  EXPECT_EQ(std::memcmp(d.data() + 44, expected.data(), expected.size() * 2), 0);
}

#if COPPER_HAVE_SNDFILE
TEST(WaveExport, FlacHoldsTheSixteenBitSamplesAndTheLossyFormatsDecode) {
  PlayerHarness h(shortSong());
  // Opus does not take 44100 Hz, so the song is opened at 48000 for all three formats.
  ASSERT_TRUE(h.open(48000));
  TempDir dir;
  ASSERT_TRUE(playerExportWave(h.get(), dir.file("s.wav").c_str(), nullptr));
  const Bytes wav = readAll(dir.file("s.wav"));
  const struct {
    WaveFormat format;
    const char* name;
  } cases[] = {{WaveFormat::flac, "a.flac"}, {WaveFormat::vorbis, "a.ogg"}, {WaveFormat::opus, "a.opus"}};
  for (const auto& c : cases) {
    WaveExportOptions options;
    options.format = c.format;
    options.title = "Copper_Lanterns";
    options.artist = "velmoth";
    WaveExportResult result;
    ASSERT_TRUE(waveExport(h.get(), dir.file(c.name).c_str(), options, &result)) << result.message;
    // libsndfile wants the format field to be zero when it opens such files for reading, which the
    // empty initializer ensures.
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file(c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << c.name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    const char* title = sf_get_string(f, SF_STR_TITLE);
    const char* artist = sf_get_string(f, SF_STR_ARTIST);
    // The strings belong to the open file, so they are compared before sf_close. A missing tag is
    // shown as "(none)".
    EXPECT_STREQ(title ? title : "(none)", "Copper_Lanterns") << c.name;
    EXPECT_STREQ(artist ? artist : "(none)", "velmoth") << c.name;
    // The 4096 spare frames let a decoder that gives more than the song's length show it in the
    // returned count, instead of being cut off at the buffer's end.
    std::vector<int16_t> decoded(2 * (h->lengthFrames + 4096));
    const sf_count_t got = sf_readf_short(f, decoded.data(), h->lengthFrames + 4096);
    sf_close(f);
    if (c.format == WaveFormat::flac) {
      ASSERT_EQ(got, h->lengthFrames);
      EXPECT_EQ(std::memcmp(decoded.data(), wav.data() + 44, wav.size() - 44), 0);
    } else {
      // Lossy encoders work in blocks and do not return the same samples, so only the length, to
      // within 1024 frames, and some sound are required. FLAC has to match the wave file's data
      // byte for byte.
      EXPECT_NEAR(static_cast<double>(got), h->lengthFrames, 1024.0) << c.name;
      EXPECT_TRUE(std::any_of(decoded.begin(), decoded.begin() + got * 2, [](int16_t v) { return v != 0; }))
          << c.name << " decodes to silence";
    }
  }
}
#else
TEST(WaveExport, WithoutTheEncoderLibraryTheEncodedFormatsAreRefusedAndLeaveNoFile) {
  PlayerHarness h(shortSong());
  ASSERT_TRUE(h.open());
  TempDir dir;
  for (WaveFormat format : {WaveFormat::flac, WaveFormat::vorbis, WaveFormat::opus}) {
    WaveExportOptions options;
    options.format = format;
    WaveExportResult result;
    EXPECT_FALSE(waveExport(h.get(), dir.file("a.out").c_str(), options, &result));
    // The refusal has an error kind of its own, and the player must be left as after any other
    // failed export.
    EXPECT_EQ(result.error, ExportError::encoder);
    EXPECT_NE(result.message.find("not in this build"), std::string::npos) << result.message;
    EXPECT_FALSE(exists(dir.file("a.out")));
    expectOpenAndStopped(h.get());
  }
}
#endif

}  // namespace
}  // namespace copper
