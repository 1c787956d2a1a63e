// A song joined to a player program: found again as written, refused when any part of the
// block or its trailer changed, and not found where the program carries none.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_embedded.h"

namespace copper {
namespace {

const std::vector<uint8_t> program = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0};

EmbeddedSong builtin() {
  EmbeddedSong s;
  s.image.assign(builtinSong, builtinSong + builtinSongSize);
  s.title = "Copper_Lanterns";
  s.artist = "velmoth";
  return s;
}

// A failed join is reported with EXPECT_TRUE because gtest's ASSERT macros return no value and so
// cannot be used in a function that returns a vector. The test then carries on with whatever out
// holds.
std::vector<uint8_t> joined(const EmbeddedSong& song) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(embeddedJoin(program.data(), program.size(), song, &out, &error)) << error;
  return out;
}

TEST(SongEmbedded, FoundAsJoined) {
  const std::vector<uint8_t> file = joined(builtin());
  // 15 and 7 are the lengths of the title and the artist. A terminating zero or padding after
  // either would break this sum.
  ASSERT_EQ(file.size(), program.size() + builtinSongSize + 15 + 7 + embeddedTrailerBytes);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), file.begin()));
  EmbeddedSong found;
  std::string why;
  ASSERT_EQ(embeddedFind(file.data(), file.size(), &found, &why), EmbeddedFind::found) << why;
  EXPECT_EQ(found.image, builtin().image);
  EXPECT_EQ(found.title, "Copper_Lanterns");
  EXPECT_EQ(found.artist, "velmoth");
  EXPECT_EQ(embeddedDisplayName(found), "Copper_Lanterns - velmoth");
  EXPECT_EQ(embeddedProgramBytes(file.data(), file.size()), program.size());
}

TEST(SongEmbedded, NoTrailerIsNoSong) {
  EmbeddedSong found;
  std::string why;
  EXPECT_EQ(embeddedFind(program.data(), program.size(), &found, &why), EmbeddedFind::none);
  // With no song attached the whole file counts as program; for a joined file the same call gives
  // only the part before the block.
  EXPECT_EQ(embeddedProgramBytes(program.data(), program.size()), program.size());
  const std::vector<uint8_t> file = joined(builtin());
  // Cut at the end, the marker is gone: nothing is found (the window calls a player without a
  // song of its own damaged).
  EXPECT_EQ(embeddedFind(file.data(), file.size() - 1, &found, &why), EmbeddedFind::none);
}

TEST(SongEmbedded, AnyChangedByteIsDamage) {
  const std::vector<uint8_t> file = joined(builtin());
  const size_t block = program.size();
  // Offsets in the trailer: marker at 0, program size at 8 with its high word at 12, image size at
  // 16, title size at 20, artist size at 24, checksum at 28 to 31. The marker has no case here,
  // since a file without it gives none, not damaged.
  const size_t trailer = file.size() - embeddedTrailerBytes;
  struct Case {
    const char* what;
    size_t offset;
  };
  const Case cases[] = {
      {"the image's first byte", block},
      {"a note in the image", block + 100},
      {"the image's last byte", block + builtinSongSize - 1},
      {"the title", block + builtinSongSize + 3},
      {"the artist", block + builtinSongSize + 15 + 6},
      {"the program size", trailer + 8},
      {"the program size's high word", trailer + 12},
      {"the image size", trailer + 16},
      {"the title size", trailer + 20},
      {"the artist size", trailer + 24},
      {"the checksum", trailer + 31},
  };
  for (const Case& c : cases) {
    // The lowest and the highest bit of the byte: the program size 16 becomes 17 or 144.
    for (const uint8_t flip : {0x01, 0x80}) {
      std::vector<uint8_t> changed = file;
      changed[c.offset] ^= flip;
      EmbeddedSong found;
      std::string why;
      EXPECT_EQ(embeddedFind(changed.data(), changed.size(), &found, &why), EmbeddedFind::damaged) << c.what;
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

TEST(SongEmbedded, ACorrectChecksumOverAnInvalidImageIsStillRefused) {
  // Joined around the validation: a song the player would refuse is damaged however it came.
  EmbeddedSong bad = builtin();
  bad.image.resize(100);
  std::vector<uint8_t> file(program);
  file.insert(file.end(), bad.image.begin(), bad.image.end());
  file.insert(file.end(), bad.title.begin(), bad.title.end());
  // Taken before the marker is appended, so the 8 added here skips it and sizes points at the
  // first size word.
  const size_t sizes = file.size() + 8;
  file.insert(file.end(), embeddedMarker, embeddedMarker + 8);
  // Five little-endian words, 20 bytes. The artist size is 0 because no artist was appended above.
  for (uint32_t v : {uint32_t(program.size()), 0u, 100u, uint32_t(bad.title.size()), 0u})
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
  uint32_t crc = embeddedCrc32(file.data() + program.size(), 100 + bad.title.size());
  // Passing the first result back in continues the same checksum over the size words; the marker
  // is not covered.
  crc = embeddedCrc32(file.data() + sizes, 20, crc);
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(crc >> (8 * i)));
  EmbeddedSong found;
  std::string why;
  EXPECT_EQ(embeddedFind(file.data(), file.size(), &found, &why), EmbeddedFind::damaged);
  EXPECT_NE(why.find("not valid"), std::string::npos) << why;
  std::vector<uint8_t> out;
  EXPECT_FALSE(embeddedJoin(program.data(), program.size(), bad, &out, &why));
  EXPECT_NE(why.find("refuse"), std::string::npos) << why;
}

TEST(SongEmbedded, JoiningToAPlayerReplacesItsSong) {
  const std::vector<uint8_t> first = joined(builtin());
  EmbeddedSong other = builtin();
  other.title = "Second";
  other.artist = "";
  std::vector<uint8_t> second;
  std::string error;
  ASSERT_TRUE(embeddedJoin(first.data(), first.size(), other, &second, &error)) << error;
  // Counted from program.size(), not first.size(): the old image, names and trailer must be gone,
  // or each new join would make the player longer.
  EXPECT_EQ(second.size(), program.size() + builtinSongSize + 6 + embeddedTrailerBytes);
  EmbeddedSong found;
  ASSERT_EQ(embeddedFind(second.data(), second.size(), &found, &error), EmbeddedFind::found) << error;
  EXPECT_EQ(embeddedDisplayName(found), "Second");
}

TEST(SongEmbedded, Names) {
  struct Case {
    std::string name;
    bool required, valid;
  };
  // Length is accepted up to 100 and refused at 101. The tab and the two bytes above 0x7F are
  // refused, and an empty name passes only where none is required.
  const Case cases[] = {
      {"First Song", true, true},
      {"", true, false},
      {"", false, true},
      {std::string(100, 'a'), true, true},
      {std::string(101, 'a'), true, false},
      {"tab\there", true, false},
      {"caf\xC3\xA9", true, false},
      {"~!@#$%^&*()", true, true},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(embeddedNameValid(c.name, c.required, &why), c.valid) << c.name;
  }
  EmbeddedSong song = builtin();
  song.title = "tab\there";
  std::vector<uint8_t> out;
  std::string why;
  EXPECT_FALSE(embeddedJoin(program.data(), program.size(), song, &out, &why));
  EXPECT_NE(why.find("title"), std::string::npos) << why;
}

TEST(SongEmbedded, WaveNames) {
  EXPECT_EQ(embeddedWaveName("Copper_Lanterns - velmoth"), "Copper_Lanterns - velmoth.wav");
  // Each refused character becomes one underscore, so the five after the 1 give five; spaces stay.
  EXPECT_EQ(embeddedWaveName("AC/DC: \"Live\" <1?>*|\\"), "AC_DC_ _Live_ _1_____.wav");
}

TEST(SongEmbedded, Crc32OfTheCheckString) {
  const std::string check = "123456789";
  EXPECT_EQ(embeddedCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

}  // namespace
}  // namespace copper
