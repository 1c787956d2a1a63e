// The title and artist statements: kept beside the song for a player made of it, never in the
// image, and refused with their line where a player could not show them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {
namespace {

const std::string body = "ticksPerBeat 96\nendTick 2\npatch 0\n  voiceLimit 1\nend\n";

TEST(SongTitle, KeptBesideTheImage) {
  SongData titled, plain;
  std::vector<uint8_t> titledImage, plainImage;
  std::string error;
  ASSERT_TRUE(songCompileSourceText("title \"First Song\"\nartist \"ann\"\n" + body, "song", titled, titledImage, error))
      << error;
  ASSERT_TRUE(songCompileSourceText(body, "song", plain, plainImage, error)) << error;
  EXPECT_EQ(titled.title, "First Song");
  EXPECT_EQ(titled.artist, "ann");
  EXPECT_TRUE(plain.title.empty());
  EXPECT_EQ(titledImage, plainImage);
}

TEST(SongTitle, MistakesNameTheirLine) {
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"title First\n", "song:1: expected a quoted string, found 'First'"},
      {"\ntitle \"caf\xC3\xA9\"\n", "song:2: title must be at most 100 printable ASCII characters"},
      {"artist \"" + std::string(101, 'a') + "\"\n", "song:1: artist must be at most 100 printable ASCII characters"},
      {"title \"a\" \"b\"\n", "song:1: unknown statement 'title' (or wrong number of values)"},
  };
  for (const Case& c : cases) {
    SongData song;
    std::string error;
    EXPECT_FALSE(songParseSource(c.source + body, "song", song, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

}  // namespace
}  // namespace copper
