// The pipelined renderer must hand out every bit the plain render gives, whatever the calls:
// exports of random songs (aux buses, speech, every routing) over ranges and formats, and
// hand-made event streams with mid-frame events, resets of every kind and a system reset.
#include "synth/parallel/render_pipeline.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_player.h"
#include "player/wave_export.h"
#include "support/random_song.h"
#include "support/song_image.h"
#include "support/temp_dir.h"
#include "synth/synth.h"
#include "synth/voice/voice_lanes.h"
#include "synth/voice/cycle_counter.h"

namespace copper {
namespace {

uint32_t fixedSeed() { return 0x1234567u; }

struct Captured {
  std::vector<float> samples;
  std::vector<uint32_t> blocks;
};

void capture(void* user, const float* pairs, uint32_t frames) {
  auto* c = static_cast<Captured*>(user);
  c->samples.insert(c->samples.end(), pairs, pairs + 2 * static_cast<size_t>(frames));
  c->blocks.push_back(frames);
}

std::string readFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

class RenderPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cycleCounterOverride(fixedSeed);
    dir = test::tempDirCreate("pipeline");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    cycleCounterOverride(nullptr);
    std::remove((dir + "/out.wav").c_str());
    std::remove(dir.c_str());
  }

  // One export; the blocks its analysis hook saw, and the file.
  Captured exportWith(const uint8_t* image, uint32_t rate, WaveExportOptions options, std::string* file,
                      uint32_t muted = 0) {
    Captured c;
    std::unique_ptr<SongPlayer> player(new SongPlayer());
    if (!playerOpen(player.get(), image, rate)) return c;
    synthSetMutedChannels(&player->synth, muted);
    options.onBlock = capture;
    options.user = &c;
    WaveExportResult r;
    const std::string path = dir + "/out.wav";
    EXPECT_TRUE(waveExport(player.get(), path.c_str(), options, &r)) << r.message;
    *file = readFile(path);
    return c;
  }

  std::string dir;
};

TEST_F(RenderPipelineTest, ExportsGiveThePlainBitsBlocksAndFiles) {
  struct Case {
    uint64_t seed;
    uint32_t rate;
    WaveFormat format;
    uint64_t start, end;  // frames; 0 0 the whole song
    float gain;
    uint32_t muted;  // channels silenced
  };
  const Case cases[] = {
      {3, 44100, WaveFormat::f32, 0, 0, 1.0f, 0},
      {11, 48000, WaveFormat::s16, 0, 0, 1.0f, 0},
      {29, 22050, WaveFormat::f32, 0, 0, 0.5f, 0},
      {13, 44100, WaveFormat::f32, 0, 0, 1.0f, 0x8421},
      // A range starts after a silent seek and ends inside a frame.
      {5, 44100, WaveFormat::f32, 33333, 123457, 1.0f, 0},
      {17, 96000, WaveFormat::s16, 96000, 96000 * 3 + 77, 2.0f, 0},
  };
  for (const Case& k : cases) {
    test::RandomSongShape shape;
    shape.bars = 4;
    const test::SongImage image = test::buildSong(test::randomSongPlan(k.seed, shape));
    WaveExportOptions options;
    options.format = k.format;
    options.startFrame = k.start;
    options.endFrame = k.end;
    options.gain = k.gain;
    std::string plainFile;
    const Captured plain = exportWith(image.data(), k.rate, options, &plainFile, k.muted);
    ASSERT_FALSE(plain.samples.empty()) << k.seed;
    for (int threads : {2, 3, 8}) {
      options.threads = threads;
      std::string file;
      const Captured piped = exportWith(image.data(), k.rate, options, &file, k.muted);
      EXPECT_EQ(plain.blocks, piped.blocks) << "seed " << k.seed << ", " << threads << " threads";
      ASSERT_EQ(plain.samples.size(), piped.samples.size());
      EXPECT_EQ(0, std::memcmp(plain.samples.data(), piped.samples.data(), plain.samples.size() * sizeof(float)))
          << "seed " << k.seed << " rate " << k.rate << ", " << threads << " threads";
      EXPECT_TRUE(file == plainFile) << "seed " << k.seed << ", " << threads << " threads";
    }
  }
}

TEST_F(RenderPipelineTest, TheBuiltInSongRepeatsItsBitsRunAfterRun) {
  WaveExportOptions options;
  options.format = WaveFormat::f32;
  options.endFrame = 44100 * 20;
  std::string plainFile;
  const Captured plain = exportWith(builtinSong, 44100, options, &plainFile);
  ASSERT_FALSE(plain.samples.empty());
  for (int run = 0; run < 4; run++) {
    options.threads = run % 2 == 0 ? 15 : 5;
    std::string file;
    exportWith(builtinSong, 44100, options, &file);
    ASSERT_TRUE(file == plainFile) << "run " << run;
  }
}

// Two instances fed the same calls: one plainly, one through the pipeline.
class Twin {
 public:
  explicit Twin(int threads, int32_t meterMode = 0) : plain(new SongPlayer()), piped(new SongPlayer()) {
    ok = playerOpen(plain.get(), builtinSong, 44100) && playerOpen(piped.get(), builtinSong, 44100);
    if (ok) {
      synthSetMeterMode(&plain->synth, meterMode);
      synthSetMeterMode(&piped->synth, meterMode);
    }
    if (ok) pl = renderPipelineCreate(&piped->synth, threads, 20000);  // the longest read below
  }
  ~Twin() { renderPipelineDestroy(pl); }
  void events(std::vector<uint8_t> stream) {
    stream.push_back(eventEndMarker);
    synthProcessEvents(&plain->synth, stream.data());
    synthProcessEvents(&piped->synth, stream.data());
  }
  void render(int n) {
    const size_t at = expected.size();
    expected.resize(at + 2 * static_cast<size_t>(n));
    synthRender(&plain->synth, expected.data() + at, n, nullptr, 0);
    renderPipelineRender(pl, n);
    asked.push_back(n);
    take(false);
  }
  // Everything asked for, in the sizes asked; each as soon as it is finished, as the pipeline
  // needs (it keeps only so much).
  std::vector<float> read() {
    take(true);
    EXPECT_TRUE(asked.empty());
    return got;
  }
  void take(bool finish) {
    while (!asked.empty()) {
      std::vector<float> block(2 * static_cast<size_t>(asked.front()));
      if (!renderPipelineRead(pl, block.data(), asked.front(), finish)) {
        EXPECT_FALSE(finish);
        return;
      }
      got.insert(got.end(), block.begin(), block.end());
      asked.erase(asked.begin());
    }
  }

  std::unique_ptr<SongPlayer> plain, piped;
  RenderPipeline* pl = nullptr;
  bool ok = false;
  std::vector<float> expected, got;
  std::vector<int> asked;
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// At each width the processor has: the control words' changes are found with vectors of it.
TEST_F(RenderPipelineTest, MidFrameEventsAndResetsOfEveryKind) {
  for (int width : {4, laneWidthBest()}) {
    ASSERT_TRUE(laneWidthForce(width));
    Twin t(4);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.pl, nullptr);
    // Programs and levels, chords on several channels, the speech channel selecting a text.
    t.events({0xC0, 0, 0xB0, 7, 110, 0xC3, 3, 0xB3, 7, 120, 0xC9, 9, 0xB9, 7, 127, 0xCF, 4, 0xBF, 7, 120,
              0x90, 62, 100, 65, 90, 69, 80, 0x93, 74, 120, 0x99, 38, 127, 0x9F, 60, 100, 0xBF, 4, 0});
    t.render(300);
    t.render(1);
    // Mid-frame: new notes steal and retrigger, a note-off, all sound off on one channel.
    t.events({0x90, 62, 110, 74, 100, 0x93, 77, 127, 0x80, 65, 0, 0xB9, 120, 0});
    t.render(5000);
    t.events({0x99, 33, 100, 0xBF, 4, 1, 0xBF, 5, 90});
    t.render(128 * 40 + 3);
    // A system reset in the middle of a frame, and notes right after it.
    t.events({0xFF, 0xC0, 5, 0xB0, 7, 127, 0x90, 60, 127, 64, 100});
    t.render(77);
    t.render(20000);
    t.events({0x80, 60, 0, 0x80, 64, 0});
    t.render(9000);
    const std::vector<float> got = t.read();
    ASSERT_EQ(t.expected.size(), got.size());
    size_t first = 0;
    while (first < got.size() && std::memcmp(&got[first], &t.expected[first], 4) == 0) first++;
    EXPECT_EQ(first, got.size()) << "width " << width;
  }
  laneWidthForce(0);
}

// Voices silenced just before a chunk starts never sound in it, yet their reset states must
// reach the sound: the notes that take their slots later keep the filters' states.
TEST_F(RenderPipelineTest, VoicesResetWhileSilentForAWholeChunk) {
  for (int threads : {2, 5}) {
    Twin t(threads);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.pl, nullptr);
    // Every voice free first, so that the later notes take the same (lowest) slots.
    std::vector<uint8_t> start;
    for (uint8_t c = 0; c < 16; c++) start.insert(start.end(), {static_cast<uint8_t>(0xB0 + c), 120, 0});
    start.insert(start.end(), {0xC0, 0, 0xB0, 7, 120, 0xC3, 3, 0xB3, 7, 120, 0x90, 48, 110, 55, 100, 0x93, 62, 120});
    t.events(start);
    t.render(64 * 128);  // a whole chunk of 64 frames
    t.events({0xB0, 120, 0, 0xB3, 120, 0});
    t.render(64 * 128);
    t.events({0x90, 50, 110, 57, 100, 0x93, 64, 120});
    t.render(9000);
    EXPECT_TRUE(sameBits(t.expected, t.read())) << threads << " threads";
  }
}

// Each voice group waits for its own voices only, so a voice slot that changes channel (and
// group) from one chunk to the next must still see its earlier chunk through first; and a
// channel's voices are summed by their group when one group holds them all, by the channel's
// task when they span two (more than eight on one channel).
TEST_F(RenderPipelineTest, VoicesThatChangeGroupsAndChannelsSummedEitherWay) {
  for (int threads : {3, 8}) {
    Twin t(threads);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.pl, nullptr);
    std::vector<uint8_t> start;
    for (uint8_t c = 0; c < 16; c++) start.insert(start.end(), {static_cast<uint8_t>(0xB0 + c), 120, 0});
    start.insert(start.end(), {0xC0, 0, 0xB0, 7, 110, 0xC3, 3, 0xB3, 7, 120, 0xC9, 9, 0xB9, 7, 127, 0x90});
    for (uint8_t k = 0; k < 12; k++) start.insert(start.end(), {static_cast<uint8_t>(48 + 2 * k), 100});
    start.insert(start.end(), {0x93, 62, 110, 66, 100, 69, 90});
    t.events(start);
    t.render(2 * 64 * 128);
    // Channel 0's slots go at once to channels 3 and 9, mid-chunk.
    t.events({0xB0, 120, 0, 0x93, 72, 120, 76, 110, 0x99, 38, 127, 42, 100, 46, 90});
    t.render(64 * 128 + 517);
    t.events({0xB3, 120, 0, 0x90, 50, 100, 53, 90, 57, 80});
    t.render(3 * 64 * 128);
    EXPECT_TRUE(sameBits(t.expected, t.read())) << threads << " threads";
  }
}

TEST_F(RenderPipelineTest, TheInstanceIsLeftAsThePlainRenderLeavesIt) {
  Twin t(3);
  ASSERT_TRUE(t.ok);
  t.events({0xC0, 0, 0xB0, 7, 110, 0x90, 62, 100, 65, 90, 0xC5, 5, 0xB5, 7, 127, 0x95, 50, 100});
  t.render(128 * 70 + 45);
  ASSERT_TRUE(sameBits(t.expected, t.read()));
  renderPipelineDestroy(t.pl);
  t.pl = nullptr;
  // The rest of the current frame, then new frames, plainly on both.
  std::vector<float> a(2 * 9000), b(2 * 9000);
  t.events({0x80, 62, 0, 0x95, 57, 80});
  synthRender(&t.plain->synth, a.data(), 9000, nullptr, 0);
  synthRender(&t.piped->synth, b.data(), 9000, nullptr, 0);
  EXPECT_TRUE(sameBits(a, b));
}

// The channels run in sets, whichever thread takes each: every channel's meter (peak and mean
// square) and the master's come out as the plain render leaves them, the speech channel with
// its voices and a channel that fell silent included.
TEST_F(RenderPipelineTest, MetersMatchThePlainRenderOnEveryChannelSet) {
  for (int32_t mode : {0, 1}) {
    for (int threads : {2, 3, 6, 17}) {
      Twin t(threads, mode);
      ASSERT_TRUE(t.ok);
      ASSERT_NE(t.pl, nullptr);
      std::vector<uint8_t> notes;
      for (uint8_t c = 0; c < 16; c++) {
        const uint8_t program = static_cast<uint8_t>((c * 5) % 16);
        notes.insert(notes.end(), {static_cast<uint8_t>(0xC0 + c), program, static_cast<uint8_t>(0xB0 + c), 7,
                                   static_cast<uint8_t>(90 + c), static_cast<uint8_t>(0x90 + c),
                                   static_cast<uint8_t>(48 + 2 * c), 100});
      }
      notes.insert(notes.end(), {0xBF, 4, 0, 0x9F, 67, 110});
      t.events(notes);
      t.render(128 * 45 + 17);
      t.events({0xB6, 120, 0, 0x93, 70, 127});  // channel 7 silent from here on
      t.render(128 * 40);
      ASSERT_TRUE(sameBits(t.expected, t.read())) << threads << " threads";
      renderPipelineDestroy(t.pl);
      t.pl = nullptr;
      for (int c = 0; c < 16; c++) {
        float pl, pr, ql, qr;
        synthGetChannelMeter(&t.plain->synth, c, &pl, &pr);
        synthGetChannelMeter(&t.piped->synth, c, &ql, &qr);
        EXPECT_TRUE(std::memcmp(&pl, &ql, 4) == 0 && std::memcmp(&pr, &qr, 4) == 0)
            << "channel " << c << ", mode " << mode << ", " << threads << " threads: " << pl << " " << ql;
      }
      float ml, mr, nl, nr;
      synthGetMasterMeter(&t.plain->synth, &ml, &mr);
      synthGetMasterMeter(&t.piped->synth, &nl, &nr);
      EXPECT_TRUE(std::memcmp(&ml, &nl, 4) == 0 && std::memcmp(&mr, &nr, 4) == 0) << mode << ", " << threads;
    }
  }
}

// The caller stops between its calls for longer than the helpers spin, so they fall asleep
// with work still to come and must be woken for each chunk; and more threads than a chunk has
// tasks leaves some with nothing to do at all.
TEST_F(RenderPipelineTest, HelpersThatSleepBetweenChunksAreWokenForTheNext) {
  for (int threads : {2, 4, 40}) {
    Twin t(threads);
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.pl, nullptr);
    t.events({0xC0, 0, 0xB0, 7, 110, 0x90, 62, 100, 65, 90, 0xC9, 9, 0xB9, 7, 127, 0x99, 38, 127});
    for (int k = 0; k < 40; k++) {
      t.render(k % 3 == 0 ? 64 * 128 : 1000 + 37 * k);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(sameBits(t.expected, t.read())) << threads << " threads";
  }
}

// As many threads as speed a render up, and never more than the process may use.
TEST(RenderPipelineThreads, AsManyAsSpeedItUpAndTheProcessorsAllow) {
  struct Case {
    int usable, threads;
  };
  const Case cases[] = {{64, 8}, {15, 8}, {9, 8}, {8, 8}, {7, 7}, {3, 3}, {2, 2}, {1, 1}, {0, 1}, {-3, 1}};
  for (const Case& c : cases) EXPECT_EQ(renderPipelineThreadsFor(c.usable), c.threads) << c.usable << " usable";
  const int here = renderPipelineThreads();
  EXPECT_GE(here, 1);
  EXPECT_LE(here, 8);
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_LE(here, processors > 1 ? processors : 1);
}

TEST_F(RenderPipelineTest, PlainPathWhenThreadsOrFramingDoNotAllowIt) {
  std::unique_ptr<SongPlayer> p(new SongPlayer());
  ASSERT_TRUE(playerOpen(p.get(), builtinSong, 44100));
  EXPECT_EQ(renderPipelineCreate(&p->synth, 1, 4096), nullptr);
  float few[2 * 10];
  synthRender(&p->synth, few, 10, nullptr, 0);  // now inside a frame
  EXPECT_EQ(renderPipelineCreate(&p->synth, 4, 4096), nullptr);
  renderPipelineDestroy(nullptr);
}

}  // namespace
}  // namespace copper
