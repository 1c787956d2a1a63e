// The song container: section positions, the size limits and the speech text table.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "player/song_container.h"
#include "support/player_harness.h"

namespace copper {
namespace {

using test::SongPlan;

TEST(SongContainer, SectionPositions) {
  SongPlan s;
  s.channels[2].notes = test::notesAt({0, 4});
  s.channels[2].controllers[3] = {{1, 5}};
  const test::SongImage im = test::buildSong(s);
  SongContainer song{};
  ASSERT_TRUE(songParse(&song, im.data()));
  EXPECT_EQ(song.ticksPerBeat, 96u);
  EXPECT_EQ(song.tickDivisor, 960000u);
  EXPECT_EQ(song.songEndTick, 4u);
  EXPECT_EQ(song.tempoCount, 0u);
  // No tempo records: the channel blocks start right after the header; empty ones are one word.
  EXPECT_EQ(im.at.channel[0], 12u);
  EXPECT_EQ(im.at.channel[2], 20u);
  for (int lane = 0; lane < laneCount; lane++) {
    EXPECT_EQ(song.lanes[2][lane].data, im.data() + im.at.lane[2][lane] + 4) << lane;
  }
  EXPECT_EQ(song.lanes[2][laneNote].count, 2u);
  EXPECT_EQ(song.lanes[2][laneCc1 + 3].count, 1u);
  EXPECT_EQ(song.lanes[2][laneProgram].count, 0u);
  for (int c : {0, 1, 3, 15}) EXPECT_EQ(song.lanes[c][laneNote].count, 0u) << c;
  // The master size word follows the last (empty) channel block.
  EXPECT_EQ(im.at.master, im.at.channel[15] + 4);
  EXPECT_EQ(song.masterParamBytes, im.data() + im.at.master + 4);
  EXPECT_EQ(song.patchBankBytes, im.data() + im.at.bank + 4);
  EXPECT_EQ(song.speechBlock, nullptr);
}

// An empty channel is a single word with no lane counts to read. songParse must therefore reset
// the counts left by the first image, or channel 0 would still show its old note.
TEST(SongContainer, ReparseForgetsLanesOfAChannelNowEmpty) {
  SongPlan full;
  full.channels[0].notes = test::notesAt({0});
  const test::SongImage first = test::buildSong(full);
  const test::SongImage second = test::buildSong(SongPlan{});
  SongContainer song{};
  ASSERT_TRUE(songParse(&song, first.data()));
  ASSERT_TRUE(songParse(&song, second.data()));
  EXPECT_EQ(song.lanes[0][laneNote].count, 0u);
}

TEST(SongContainer, SizeLimits) {
  struct Case {
    uint32_t master, bank;
    bool accepted;
  };
  // Both limits are inclusive: 16384 master bytes and 1048576 bank bytes pass, one more is
  // refused. Each row pushes one size while the other stays small, so a refusal comes from one
  // limit alone.
  for (const Case& c : std::vector<Case>{{16384, 94, true}, {16385, 94, false}, {22, 1048576, true}, {22, 1048577, false}}) {
    SongPlan s;
    s.master.assign(c.master, 0);
    s.bank.resize(c.bank);
    const test::SongImage im = test::buildSong(s);
    SongContainer song{};
    EXPECT_EQ(songParse(&song, im.data()), c.accepted) << c.master << " " << c.bank;
  }
}

// A refused block leaves what the parse stored before it: the header, tempo map and lanes,
// and the master parameters before a refused bank; the fields after it keep what they held.
TEST(SongContainer, ARefusedBlockKeepsWhatWasStoredBeforeIt) {
  const uint8_t* const before = reinterpret_cast<const uint8_t*>(&before);
  for (const bool masterRefused : {true, false}) {
    SongPlan s;
    s.ticksPerBeat = 120;
    s.master.assign(masterRefused ? 16385 : 22, 0);
    s.bank.resize(masterRefused ? 94 : 1048577);
    const test::SongImage im = test::buildSong(s);
    SongContainer song{};
    song.masterParamBytes = song.patchBankBytes = song.speechBlock = before;
    EXPECT_FALSE(songParse(&song, im.data()));
    EXPECT_EQ(song.ticksPerBeat, 120u);
    EXPECT_EQ(song.tickDivisor, 1200000u);
    EXPECT_EQ(song.masterParamBytes, masterRefused ? before : im.data() + im.at.master + 4) << masterRefused;
    EXPECT_EQ(song.patchBankBytes, before) << masterRefused;
    EXPECT_EQ(song.speechBlock, before) << masterRefused;
  }
}

TEST(SongContainer, SpeechTexts) {
  {
    SongPlan s;
    // The empty text keeps its slot as "", which differs from the null pointer in slots without a
    // text.
    s.texts = {"!DHAX_", "", "kw"};
    const test::SongImage im = test::buildSong(s);
    SongContainer song{};
    ASSERT_TRUE(songParse(&song, im.data()));
    EXPECT_EQ(song.speechBlock, im.data() + im.at.speech + 4);
    EXPECT_STREQ(song.speechTexts[0], "!DHAX_");
    EXPECT_STREQ(song.speechTexts[1], "");
    EXPECT_STREQ(song.speechTexts[2], "kw");
    EXPECT_EQ(song.speechTexts[3], nullptr);
    EXPECT_EQ(song.speechTexts[255], nullptr);
  }
  // Sizes 0 and 8192 or more mean no block: every slot holds one space.
  for (uint32_t size : {0u, 8192u, 0xFFFFFFFFu}) {
    SongPlan s;
    s.speechRaw = std::vector<uint8_t>{};
    // No bytes follow the size word, so songParse must decide from the size alone.
    s.speechSize = size;
    const test::SongImage im = test::buildSong(s);
    SongContainer song{};
    ASSERT_TRUE(songParse(&song, im.data())) << size;
    EXPECT_EQ(song.speechBlock, nullptr);
    for (const char* t : song.speechTexts) ASSERT_STREQ(t, " ") << size;
  }
  // 8191 is still a block.
  SongPlan s;
  std::vector<uint8_t> block(8191, 'a');
  // Two little-endian words: one text, starting at offset 8, directly after them.
  const uint8_t head[] = {1, 0, 0, 0, 8, 0, 0, 0};
  std::memcpy(block.data(), head, sizeof head);
  block.back() = 0;
  s.speechRaw = block;
  const test::SongImage im = test::buildSong(s);
  SongContainer song{};
  ASSERT_TRUE(songParse(&song, im.data()));
  ASSERT_NE(song.speechBlock, nullptr);
  // 8191 bytes less 8 of head and 1 closing zero leave 8182 letters.
  EXPECT_EQ(std::strlen(song.speechTexts[0]), 8191u - 8 - 1);
  EXPECT_EQ(song.speechTexts[1], nullptr);
}

}  // namespace
}  // namespace copper
