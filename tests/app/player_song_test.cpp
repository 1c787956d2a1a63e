// Which song the window plays and the names it shows: a joined song, else the built-in one;
// a damaged song, or none at all, plays nothing and says so.
#include <gtest/gtest.h>
#include <string>
#include "app/player_song.h"
#include "app/shell.h"
#include "data/builtin_song.h"

namespace copper {
namespace {

// Checks how playerSongChoose turns a find result, a reason and the built-in bytes into the image
// to play and the names to show. The joined song's bytes and names go into song.embedded first;
// the choice then fills image, title, text, waveName and damage from them, so it has to run again
// after embedded changes. The last test carries a choice through playerSongApply into a Shell and
// follows the file name as far as the export call.
TEST(PlayerSong, AJoinedSongComesFirst) {
  PlayerSong song;
  song.embedded.image = {1, 2, 3};
  song.embedded.title = "First Song";
  playerSongChoose(&song, EmbeddedFind::found, "", builtinSong, builtinSongSize);
  EXPECT_EQ(song.image, song.embedded.image.data());
  EXPECT_EQ(song.title, "First Song");
  EXPECT_EQ(song.text, "First Song");
  EXPECT_EQ(song.waveName, "First Song.wav");
  // With an artist the title becomes "title - artist". The slash stays in the shown title but
  // turns into an underscore in waveName, where it would otherwise separate folders.
  song.embedded.artist = "ann/bo";
  playerSongChoose(&song, EmbeddedFind::found, "", builtinSong, builtinSongSize);
  EXPECT_EQ(song.title, "First Song - ann/bo");
  EXPECT_EQ(song.waveName, "First Song - ann_bo.wav");
}

TEST(PlayerSong, WithoutOneTheBuiltInSongAndItsNames) {
  PlayerSong song;
  playerSongChoose(&song, EmbeddedFind::none, "", builtinSong, builtinSongSize);
  EXPECT_EQ(song.image, builtinSong);
  EXPECT_EQ(song.title, "Copper_Lanterns - velmoth");
  EXPECT_EQ(song.text, "www.velmoth.example");
  EXPECT_EQ(song.waveName, "Copper_Lanterns - velmoth.wav");
  EXPECT_TRUE(song.damage.empty());
}

// The reason alone does not count as damage: it is passed with EmbeddedFind::none, and a built-in
// song of nonzero size still plays. With size 0 there is nothing to fall back on, and the same
// reason becomes the damage text.
TEST(PlayerSong, AnUnreadableFileLeavesTheBuiltInSong) {
  PlayerSong song;
  playerSongChoose(&song, EmbeddedFind::none, "cannot read /proc/self/exe: No such file or directory", builtinSong,
                   builtinSongSize);
  EXPECT_EQ(song.image, builtinSong);
  playerSongChoose(&song, EmbeddedFind::none, "cannot read /proc/self/exe: No such file or directory", builtinSong, 0);
  EXPECT_EQ(song.image, nullptr);
  EXPECT_EQ(song.damage, "cannot read /proc/self/exe: No such file or directory");
}

TEST(PlayerSong, DamagedOrMissingPlaysNothing) {
  struct Case {
    EmbeddedFind found;
    uint32_t builtinSize;
    const char* damage;
  };
  // A damaged joined song is not replaced by the built-in one, even when that has its full size.
  // The last row passes an empty reason, so the choice has to supply its own words.
  const Case cases[] = {
      {EmbeddedFind::damaged, builtinSongSize, "its checksum does not match"},
      {EmbeddedFind::damaged, 0, "its checksum does not match"},
      {EmbeddedFind::none, 0, "no song is joined to this player, or its end was cut off"},
  };
  for (const Case& c : cases) {
    PlayerSong song;
    playerSongChoose(&song, c.found, c.found == EmbeddedFind::damaged ? "its checksum does not match" : "", builtinSong,
                     c.builtinSize);
    EXPECT_EQ(song.image, nullptr);
    EXPECT_EQ(song.damage, c.damage);
    EXPECT_NE(song.text.find("damaged"), std::string::npos);
    EXPECT_NE(song.title.find("damaged"), std::string::npos);
  }
}

// A global, because recordExport ignores its user pointer and the shell below is given a null one.
std::string exportedName;
bool recordExport(void*, const char* name, ProgressCallback) {
  exportedName = name;
  return true;
}
void noPlay(void*, int32_t) {}
bool notPlaying(void*) { return false; }
void noGain(void*, float) {}
void noText(void*, const char*) {}
void noProgress(void*, int32_t) {}

TEST(PlayerSong, RenderWaveWritesTheSongsName) {
  PlayerSong song;
  song.embedded.image = {1};
  song.embedded.title = "First Song";
  playerSongChoose(&song, EmbeddedFind::found, "", builtinSong, builtinSongSize);
  Shell shell;
  shellInit(&shell, {noPlay, noPlay, notPlaying, recordExport, noGain, nullptr, nullptr, nullptr},
            {noText, noText, noProgress, nullptr, nullptr, nullptr, nullptr});
  // shellInit alone leaves the built-in song's name in place, so playerSongApply has to come after
  // it to put the joined song's names in.
  EXPECT_STREQ(shell.waveName, "Copper_Lanterns - velmoth.wav");
  playerSongApply(song, &shell);
  EXPECT_STREQ(shell.title, "First Song");
  EXPECT_STREQ(shell.text, "First Song");
  shellCommand(&shell, controlRender);
  EXPECT_EQ(exportedName, "First Song.wav");
}

}  // namespace
}  // namespace copper
