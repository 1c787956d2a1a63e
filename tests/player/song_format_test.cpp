// The format's walk: where it finds each section, why it stops, and the bank's entry count.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "player/song_format.h"
#include "support/player_harness.h"

namespace copper {
namespace {

using test::SongPlan;

// Builds songs with known contents, walks them with songWalk and compares each section found with
// the offsets buildSong recorded in im.at. This plan puts something in the tempo map, two channels
// and the speech block, so the walk has both filled and empty blocks to step over. Further tests
// cut or oversize an image to check the fault and its text, and try speech sizes that mean no
// block. The last calls songBankCount directly on hand-made banks, without a song around them.
SongPlan richPlan() {
  SongPlan s;
  s.tempo = {{0, 500000}, {96, 400000, 3, 4, 8}};
  s.channels[1].notes = test::notesAt({0, 30, 200});
  s.channels[1].bends = {{5, 1, 64}, {300, 127, 127}};
  s.channels[1].controllers[6] = {{2, 9}};
  s.channels[9].notes = test::notesAt({7});
  s.texts = {"!DHAX_ ", "kw"};
  return s;
}

TEST(SongFormat, WalkFindsEverySectionWhereTheImageHoldsIt) {
  const test::SongImage im = test::buildSong(richPlan());
  SongLayout l;
  SongFault fault;
  ASSERT_TRUE(songWalk(im.data(), im.size(), &l, &fault)) << songFaultText(fault);
  EXPECT_EQ(l.ticksPerBeat, 96u);
  EXPECT_EQ(l.tempo.count, 2u);
  EXPECT_EQ(l.tempo.offset, im.at.tempo);
  EXPECT_EQ(planarDelta(l.tempo.data, 2, 1), 96u);
  // Records are stored by plane: two records have three time planes of 2 bytes each, so the tempo
  // words start at 6 and record 1's word is at 10.
  EXPECT_EQ(songWord(l.tempo.data + 3 * 2 + 4), 400000u);
  for (int c = 0; c < songChannels; c++) {
    EXPECT_EQ(l.channels[c].offset, im.at.channel[c]) << c;
    EXPECT_EQ(l.channels[c].empty, c != 1 && c != 9) << c;
  }
  // The block's size includes its leading count word, as channel blocks follow each other without
  // a gap.
  EXPECT_EQ(l.channels[1].bytes, im.at.channel[2] - im.at.channel[1]);
  for (int lane = 0; lane < laneCount; lane++) EXPECT_EQ(l.channels[1].lanes[lane].offset, im.at.lane[1][lane] + 4);
  const SongList& bend = l.channels[1].lanes[laneBend];
  ASSERT_EQ(bend.count, 2u);
  // Times are stored as steps from the record before: 300 - 5 = 295.
  EXPECT_EQ(planarDelta(bend.data, 2, 1), 295u);
  // Value planes hold deltas from the running value.
  EXPECT_EQ(planarValue(bend.data, 2, 0, 0), 1);
  // 127 - 1 = 126 in the first value plane; the second goes from 64 to 127, which gives 63.
  EXPECT_EQ(planarValue(bend.data, 2, 0, 1), 126);
  EXPECT_EQ(planarValue(bend.data, 2, 1, 1), 63);
  EXPECT_EQ(l.channels[1].lanes[laneCc1 + 6].count, 1u);
  EXPECT_EQ(l.master.offset, im.at.master);
  EXPECT_EQ(l.master.size, 23u);
  EXPECT_EQ(l.bank.offset, im.at.bank);
  EXPECT_EQ(l.bank.data, im.data() + im.at.bank + 4);
  EXPECT_EQ(l.speech.offset, im.at.speech);
  EXPECT_TRUE(l.hasSpeechBlock);
  EXPECT_EQ(l.end, im.size());

  // An image already validated walks the same without its size.
  SongLayout trusted;
  ASSERT_TRUE(songWalk(im.data(), SIZE_MAX, &trusted, nullptr));
  EXPECT_EQ(trusted.end, l.end);
  // Comparing addresses works because the walk points into the image and copies nothing.
  EXPECT_EQ(trusted.channels[9].lanes[laneNote].data, l.channels[9].lanes[laneNote].data);
}

TEST(SongFormat, WalkStopsAtTheSectionAtFault) {
  struct Case {
    const char* name;
    SongPlan plan;
    size_t keep;  // bytes of the image kept (0: all)
    SongPart part;
    bool cut;
    std::string text;
  };
  SongPlan plain;
  plain.channels[0].notes = test::notesAt({0, 10});
  // Offsets from this image also serve the oversized plans: they differ from it only from the
  // refused block's size word on, so that block starts at the same place.
  const test::SongImage p = test::buildSong(plain);
  SongPlan bigMaster = plain;
  bigMaster.master.assign(masterBlockLimit + 1, 0);
  SongPlan bigBank = plain;
  bigBank.bank.assign(patchBankLimit + 1, 0);
  SongPlan speech = plain;
  speech.texts = {"a"};
  const test::SongImage sp = test::buildSong(speech);
  // The cut flag separates a file that ends too early from a size above its limit. For the lane
  // records, 6 bytes kept from the lane's start are the 4-byte count and 2 bytes of data, while
  // two records of 5 bytes (three time planes, note, velocity) need 10.
  const Case cases[] = {
      {"short header", plain, 5, SongPart::header, true,
       "header at byte offset 0: the header needs 12 bytes, the file holds 5 from there"},
      {"note count word", plain, 14, SongPart::channels, true,
       "channel 0 at byte offset 12: the note count word needs 4 bytes, the file holds 2 from there"},
      {"lane records", plain, p.at.lane[0][0] + 6, SongPart::channels, true,
       "channel 0 note lane at byte offset " + std::to_string(p.at.lane[0][0] + 4) +
           ": 2 records needs 10 bytes, the file holds 2 from there"},
      {"master size", plain, p.at.master + 3, SongPart::master, true,
       "master parameter block at byte offset " + std::to_string(p.at.master) +
           ": the size word needs 4 bytes, the file holds 3 from there"},
      {"master over its limit", bigMaster, 0, SongPart::master, false,
       "master parameter block at byte offset " + std::to_string(p.at.master) + ": size 16385 is above 16384"},
      {"bank over its limit", bigBank, 0, SongPart::bank, false,
       "patch bank at byte offset " + std::to_string(p.at.bank) + ": size 1048577 is above 1048576"},
      {"speech block", speech, sp.size() - 1, SongPart::speech, true,
       "speech block at byte offset " + std::to_string(sp.at.speech + 4) + ": the block needs " +
           std::to_string(sp.size() - sp.at.speech - 4) + " bytes, the file holds " +
           std::to_string(sp.size() - sp.at.speech - 5) + " from there"},
  };
  for (const Case& c : cases) {
    const test::SongImage im = test::buildSong(c.plan);
    // Copied to the exact length, so the size passed to the walk is also where the memory ends.
    const std::vector<uint8_t> bytes(im.bytes.begin(), im.bytes.begin() + (c.keep ? c.keep : im.size()));
    SongLayout l;
    SongFault fault;
    ASSERT_FALSE(songWalk(bytes.data(), bytes.size(), &l, &fault)) << c.name;
    EXPECT_EQ(fault.part, c.part) << c.name;
    EXPECT_EQ(fault.cut, c.cut) << c.name;
    EXPECT_EQ(songFaultText(fault), c.text) << c.name;
  }
}

TEST(SongFormat, SpeechSizeOfNoBlockNeedsNoBytes) {
  for (uint32_t size : {0u, speechBlockLimit, 0xFFFFFFFFu}) {
    SongPlan s;
    s.speechSize = size;
    const test::SongImage im = test::buildSong(s);
    SongLayout l;
    ASSERT_TRUE(songWalk(im.data(), im.size(), &l, nullptr)) << size;
    EXPECT_FALSE(l.hasSpeechBlock) << size;
    EXPECT_EQ(l.speech.data, nullptr) << size;
    // The walk ends right after the size word; even 0xFFFFFFFF asks for no further bytes.
    EXPECT_EQ(l.end, im.at.speech + 4) << size;
  }
}

TEST(SongFormat, BankCountEndsAtTheLowestPlacedPatch) {
  // The size must leave room for 4 bytes per word; what the words do not fill stays zero.
  const auto words = [](std::vector<uint32_t> w, size_t size) {
    std::vector<uint8_t> b(size, 0);
    for (size_t i = 0; i < w.size(); i++) test::putWord(b, 4 * i, w[i]);
    return b;
  };
  // A bank opens with a table of four-byte offsets, which ends where the lowest patch begins. With
  // {12, 102, 192} the first patch at 12 leaves 12 / 4 = 3 entries. With {12, 8} the second entry
  // pulls the end down to 8, so 2 remain. With {1000, 2000} in 8 bytes the bank's own size ends
  // the table at 2.
  const struct {
    const char* name;
    std::vector<uint8_t> bank;
    uint32_t count;
  } cases[] = {
      {"empty", {}, 0},
      {"one", words({4}, 94), 1},
      {"ascending", words({12, 102, 192}, 282), 3},
      {"a later patch placed lower", words({12, 8}, 200), 2},
      {"an offset into the table", words({4, 100}, 200), 1},
      {"offsets past the size", words({1000, 2000}, 8), 2},
      // The synthesizer selects neither a program whose entry points into the table nor one
      // past 128: the count says so too.
      {"a later entry into the table", words({8, 4}, 200), 1},
      {"129 entries", words(std::vector<uint32_t>(129, 4 * 129), 4 * 129 + 90), 128},
  };
  // An empty vector's data() may be null, so a size of 0 has to give 0 without a read.
  for (const auto& c : cases) EXPECT_EQ(songBankCount(c.bank.data(), uint32_t(c.bank.size())), c.count) << c.name;
}

}  // namespace
}  // namespace copper
