// Validation of song image files: good images pass with their facts, and every truncation
// and each kind of malformed data is refused with the section and the byte offset at fault.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_validate.h"
#include "support/player_harness.h"

namespace copper {
namespace {

using test::SongPlan;

// Something in every section: tempo map, several lanes, master bytes, two patches, texts.
SongPlan richSong() {
  SongPlan s;
  s.tempo = {{0, 400000, 3, 4, 8}, {50, 300000}};
  s.channels[1].notes = {{0, 60, 100}, {0, 64, 100}, {20, 60, 0}, {20, 64, 0}};
  // Program 1 selects the second patch, so the bank below must hold two or validation refuses the
  // song.
  s.channels[1].programs = {{0, 1}};
  s.channels[1].bends = {{0, 0, 64}, {10, 5, 64}};
  s.channels[1].controllers[6] = {{0, 100}, {30, 90}};
  s.channels[9].notes = {{5, 36, 127}, {6, 36, 0}};
  s.bank = test::patchBank({test::SongPatch{}, test::SongPatch{{}, {}, 4, {{0, 88, 37}, {7, 127, 59}}}});
  s.texts = {"!DHAX_ ", "kw"};
  return s;
}

bool valid(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
  return songValidate(bytes.data(), bytes.size(), error);
}

TEST(SongValidate, AcceptsGoodImagesAndReportsTheirFacts) {
  const test::SongImage im = test::buildSong(richSong());
  SongFacts f;
  std::string error;
  ASSERT_TRUE(songValidate(im.data(), im.size(), &error, &f)) << error;
  EXPECT_EQ(f.ticksPerBeat, 96u);
  EXPECT_EQ(f.songEndTick, 50u);
  ASSERT_EQ(f.tempo.size(), 2u);
  EXPECT_EQ(f.tempo[1].tick, 50u);
  EXPECT_EQ(f.tempo[1].usPerBeat, 300000u);
  EXPECT_EQ(f.tempo[0].numerator, 3);
  EXPECT_EQ(f.laneCounts[1][laneNote], 4u);
  EXPECT_EQ(f.laneCounts[1][laneCc1 + 6], 2u);
  EXPECT_EQ(f.laneCounts[9][laneNote], 2u);
  EXPECT_EQ(f.laneCounts[0][laneNote], 0u);
  EXPECT_EQ(f.patchCount, 2u);
  EXPECT_EQ(f.masterBytes, 23u);
  EXPECT_EQ(f.master.offset, im.at.master);
  EXPECT_EQ(f.bank.offset, im.at.bank);
  EXPECT_EQ(f.speech.offset, im.at.speech);
  EXPECT_TRUE(f.hasSpeechBlock);
  EXPECT_EQ(f.texts, (std::vector<std::string>{"!DHAX_ ", "kw"}));
  EXPECT_EQ(f.trailingBytes, 0u);

  std::vector<uint8_t> extra = im.bytes;
  extra.insert(extra.end(), 10, 0xEE);
  ASSERT_TRUE(songValidate(extra.data(), extra.size(), &error, &f));
  EXPECT_EQ(f.trailingBytes, 10u);

  EXPECT_TRUE(songValidate(builtinSong, builtinSongSize, &error)) << error;
}

// Tries each length from 0 to one byte short of the image. This works because the image has no
// trailing bytes; with some, a cut could leave a whole song, which passes. At n = 0 the vector's
// data() may be null, so songValidate must not read through it.
TEST(SongValidate, EveryTruncationIsRefused) {
  const test::SongImage im = test::buildSong(richSong());
  for (size_t n = 0; n < im.size(); n++) {
    std::string error;
    // A copy of exactly n bytes, so any read past its end is visible to a memory checker.
    const std::vector<uint8_t> cut(im.bytes.begin(), im.bytes.begin() + n);
    ASSERT_FALSE(songValidate(cut.data(), cut.size(), &error)) << n;
    ASSERT_NE(error.find("at byte offset"), std::string::npos) << error;
  }
}

TEST(SongValidate, RefusesMalformedData) {
  struct Case {
    const char* name;
    SongPlan plan;
    void (*damage)(test::SongImage& im);  // applied to the built bytes, may be null
    std::string message;                  // expected start of the error
  };
  const auto base = [] {
    SongPlan s;
    s.channels[0].notes = test::notesAt({0, 10});
    return s;
  };
  std::vector<Case> cases;
  {
    Case c{"ticks per beat 0", base(), [](test::SongImage& im) { test::putWord(im.bytes, 0, 0); }, "header at byte offset 0"};
    cases.push_back(c);
  }
  {
    Case c{"tick divisor overflow", base(), [](test::SongImage& im) { test::putWord(im.bytes, 0, 429497); },
           "header at byte offset 0"};
    cases.push_back(c);
  }
  {
    SongPlan s = base();
    s.tempo = {{0, 500000}, {0, 400000}};
    cases.push_back({"tempo zero delta", s, nullptr, "tempo map at byte offset 13"});
  }
  {
    SongPlan s = base();
    s.channels[0].programs = {{0, 0}, {0, 0}};
    cases.push_back({"program zero delta", s, nullptr, "channel 0 program lane at byte offset"});
  }
  {
    SongPlan s = base();
    s.channels[0].bends = {{3, 0, 64}, {3, 0, 60}};
    cases.push_back({"bend zero delta", s, nullptr, "channel 0 pitch bend lane at byte offset"});
  }
  {
    SongPlan s = base();
    s.channels[2].notes = test::notesAt({0});
    s.channels[2].controllers[4] = {{1, 5}, {1, 6}};
    cases.push_back({"controller zero delta", s, nullptr, "channel 2 controller 5 lane at byte offset"});
  }
  {
    SongPlan s = base();
    s.channels[3].notes = {{0, 60, 100}, {0, 128, 100}};
    cases.push_back({"note number 128", s, nullptr, "channel 3 note lane at byte offset"});
  }
  {
    SongPlan s = base();
    s.channels[0].notes.clear();
    for (uint32_t i = 0; i <= 256; i++) s.channels[0].notes.push_back({i * 0xFFFFFF, 1, 1});
    // Record 0's delta raised to 0xFFFFFF as well: 257 full deltas pass 2^32 - 1.
    const auto raiseFirst = [](test::SongImage& im) {
      const size_t data = im.at.lane[0][0] + 4;
      for (size_t plane = 0; plane < 3; plane++) im.bytes[data + plane * 257] = 0xFF;
    };
    cases.push_back({"ticks pass 32 bits", s, raiseFirst, "channel 0 note lane at byte offset"});
  }
  {
    SongPlan s = base();
    for (int i = 0; i < 1400; i++) s.channels[0].notes.push_back({20, 1, 1});
    for (int i = 0; i < 1400; i++) s.channels[1].notes.push_back({20, 2, 1});
    cases.push_back({"stream overflow", s, nullptr, "channels at byte offset 12: tick 20"});
  }
  {
    SongPlan s = base();
    s.master.assign(21, 0);
    cases.push_back({"master too small", s, nullptr, "master parameter block at byte offset"});
  }
  {
    SongPlan s = base();
    s.master.assign(16385, 0);
    cases.push_back({"master too large", s, nullptr, "master parameter block at byte offset"});
  }
  {
    SongPlan s = base();
    s.bank.assign(1048577, 0);
    cases.push_back({"bank too large", s, nullptr, "patch bank at byte offset"});
  }
  {
    SongPlan s = base();
    s.channels[0].programs = {{0, 0x85}};  // selects 5 (low seven bits), the bank has 1 patch
    cases.push_back({"program without a patch", s, nullptr, "patch bank at byte offset"});
  }
  {
    SongPlan s = base();
    s.bank.clear();
    cases.push_back({"empty bank", s, nullptr, "patch bank at byte offset"});
  }
  {
    SongPlan s = base();
    test::SongPatch p;
    std::vector<uint8_t> bank = test::patchBank({p});
    bank[4 + 89] = 3;  // three routes announced, none stored
    s.bank = bank;
    cases.push_back({"routes past the bank", s, nullptr, "patch bank at byte offset"});
  }
  {
    // Only program 0 is played, but a program change from a host or a MIDI import may pick 1.
    SongPlan s = base();
    s.bank = test::patchBank({test::SongPatch{}, test::SongPatch{}});
    test::putWord(s.bank, 4, 0x7FFFFFF0);
    cases.push_back({"unplayed patch outside the bank", s, nullptr,
                     "patch bank at byte offset " + std::to_string(test::buildSong(s).at.bank + 8) + ": program 1"});
  }
  {
    SongPlan s = base();
    s.bank = test::patchBank({test::SongPatch{}, test::SongPatch{}});
    s.bank.back() = 200;  // patch 1's route count, no routes stored
    cases.push_back({"unplayed patch's routes past the bank", s, nullptr, "patch bank at byte offset"});
  }
  {
    SongPlan s = base();
    std::vector<uint8_t> raw = {1, 1, 0, 0};  // 257 texts
    raw.resize(8 + 4 * 257, 0);
    s.speechRaw = raw;
    cases.push_back({"too many texts", s, nullptr, "speech block at byte offset"});
  }
  {
    SongPlan s = base();
    s.speechRaw = std::vector<uint8_t>{1, 0, 0, 0, 12, 0, 0, 0, 'a', 0};
    cases.push_back({"text outside the block", s, nullptr, "speech block at byte offset"});
  }
  {
    SongPlan s = base();
    s.speechRaw = std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, 'a', 'b'};
    cases.push_back({"text without its zero", s, nullptr, "speech block at byte offset"});
  }
  {
    SongPlan s = base();
    s.speechRaw = std::vector<uint8_t>{1, 0};
    cases.push_back({"block too small for the count", s, nullptr, "speech block at byte offset"});
  }
  for (Case& c : cases) {
    test::SongImage im = test::buildSong(c.plan);
    if (c.damage) c.damage(im);
    std::string error;
    EXPECT_FALSE(valid(im.bytes, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
  }
}

TEST(SongValidate, OffsetsPointAtTheFault) {
  SongPlan s;
  s.channels[3].notes = {{0, 60, 100}, {0, 200, 100}};
  const test::SongImage im = test::buildSong(s);
  std::string error;
  ASSERT_FALSE(valid(im.bytes, &error));
  // Count word, three time planes of 2 bytes, then the note plane: record 1 is its second byte.
  const size_t noteByte = im.at.lane[3][0] + 4 + 3 * 2 + 1;
  // Compares the whole message, so the exact byte and the offending value count here, not just the
  // section.
  EXPECT_EQ(error, "channel 3 note lane at byte offset " + std::to_string(noteByte) +
                       ": record 1 has note number 200");
}

// The validator must agree with songParse: these sizes mean no block, so the absent bytes are not
// a truncation, even when the size word says 0xFFFFFFFF.
TEST(SongValidate, SpeechSizesWithoutABlock) {
  for (uint32_t size : {0u, 8192u, 0xFFFFFFFFu}) {
    SongPlan s;
    s.speechRaw = std::vector<uint8_t>{};
    s.speechSize = size;
    const test::SongImage im = test::buildSong(s);
    std::string error;
    EXPECT_TRUE(valid(im.bytes, &error)) << size << ": " << error;
  }
}

}  // namespace
}  // namespace copper

namespace copper {
namespace {

// Bytes the format allows but no sensible patch uses (every parameter 255, master bytes 255,
// velocities and controller values 255) are no reason to refuse a song: it is accepted and
// renders finite.
TEST(SongValidate, AcceptsHardModulationAndItRendersFinite) {
  for (uint8_t fill : {129, 200, 255}) {
    SongPlan s;
    test::SongPatch p;
    p.voice.fill(fill);
    p.channel.fill(fill);
    p.voice[20] = 6;  // a ladder, so that the loudest input meets the largest feedback
    p.routes = {{0, 255, 22}, {8, 255, 59}};
    s.bank = test::patchBank({p});
    s.master = std::vector<uint8_t>(23, fill);
    s.channels[0].notes = {{0, 40, 255}, {0, 52, 255}, {300, 40, 0}, {300, 52, 0}};
    s.channels[0].controllers[0] = {{0, 255}};
    s.channels[15].notes = {{0, 60, 255}, {300, 60, 0}};
    s.texts = {"!DHAX_ "};
    test::PlayerHarness h(s);
    std::string error;
    ASSERT_TRUE(songValidate(h.image.data(), h.image.size(), &error)) << error;
    ASSERT_TRUE(h.open());
    playerPlay(h.get(), 0);
    std::vector<float> block(2 * 4096);
    // The notes end at tick 300, which at 96 ticks and 0.5 s per beat is about frame 68906 at
    // 44100 Hz. The 20 blocks make 81920 frames, so the release is rendered too.
    for (int b = 0; b < 20; b++) {
      playerRender(h.get(), block.data(), 4096);
      for (float x : block) ASSERT_TRUE(std::isfinite(x)) << "fill " << int(fill) << ", block " << b;
    }
  }
}

}  // namespace
}  // namespace copper
