// songLoad: every kind of song file to a validated image, or a message naming the file.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "support/temp_dir.h"

namespace copper {
namespace {

// One bar of song: endTick 2:1 is tick 384, and the pattern's four steps of 96 ticks fill the bar
// from 1 to 2 once. The image and the MIDI file of the test are made from it.
const char* const source = R"(ticksPerBeat 96
endTick 2:1
patch 0 "a"
  voiceLimit 4
end
channel 0 "lead"
end
pattern a step 1/4
  C4 E4 G4 .
end
play 0 a 1 to 2
)";

// A folder for one test's files. The destructor removes it on the way out, also when a failed
// ASSERT returns early.
struct Files {
  std::string dir = test::tempDirCreate("copper-load");
  ~Files() {
    // The overload with an error code does not throw when the removal fails, which matters in a
    // destructor, where an exception would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string write(const char* name, const std::vector<uint8_t>& bytes) const {
    const std::string path = dir + "/" + name;
    // Binary mode keeps the bytes unchanged, and the temporary stream closes with the statement,
    // so the file is whole when songLoad opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
};

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(SongLoad, EveryKindOfFileByItsNameOrHeader) {
  Files files;
  ASSERT_FALSE(files.dir.empty());
  SongData song;
  std::vector<uint8_t> compiled, midi;
  std::string error, report;
  ASSERT_TRUE(songCompileSourceText(source, "s.song", song, compiled, error)) << error;
  ASSERT_TRUE(songImageToMidi(compiled.data(), compiled.size(), midi, report, error)) << error;
  // Two bytes short at the end, so the file still begins like an image but must fail validation.
  std::vector<uint8_t> broken = compiled;
  broken.resize(broken.size() - 2);

  SongLoadOptions builtinBank;
  builtinBank.bankImage = builtinSong;
  builtinBank.bankImageSize = builtinSongSize;
  // With sourceByText the contents decide: t.img and u.img hold the same source, and only the
  // first loads.
  SongLoadOptions byText = builtinBank;
  byText.sourceByText = true;
  const struct {
    const char* name;
    std::string path;
    SongLoadOptions options;
    bool ok;
    std::string says;  // a part of the message, or of the report
  } cases[] = {
      {"image", files.write("s.img", compiled), builtinBank, true, ""},
      {"source", files.write("s.song", bytesOf(source)), builtinBank, true, ""},
      {"source by its text", files.write("t.img", bytesOf(source)), byText, true, ""},
      {"source named as an image", files.write("u.img", bytesOf(source)), builtinBank, false,
       "u.img is a song source, not an image: compile it with songc"},
      {"MIDI file over the built-in bank", files.write("s.mid", midi), builtinBank, true, "channel 0"},
      {"image cut short", files.write("cut.img", broken), builtinBank, false, "cut.img is not a valid song image: "},
      {"source that does not compile", files.write("bad.song", bytesOf("ticksPerBeat 96\nnot a statement\n")),
       builtinBank, false, "bad.song:2"},
      {"missing file", files.dir + "/missing.img", builtinBank, false, "cannot read"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image;
    // Cleared so that a message or report of the case before cannot satisfy the search.
    error.clear();
    report.clear();
    SongFacts facts{};
    const bool ok = songLoad(c.path, c.options, image, report, error, &facts);
    ASSERT_EQ(ok, c.ok) << c.name << ": " << error;
    if (!ok) {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
      continue;
    }
    EXPECT_EQ(facts.ticksPerBeat, 96u) << c.name;
    // An empty string is found in any report, so the cases without a text to look for ask nothing
    // of it.
    EXPECT_NE(report.find(c.says), std::string::npos) << c.name << ": " << report;
    // The MIDI case takes its patches from the built-in bank, so its image is not held to the
    // compiled one; the others must match it byte for byte.
    if (std::string(c.name) != "MIDI file over the built-in bank") {
      EXPECT_EQ(image, compiled) << c.name;
    }
  }
}

}  // namespace
}  // namespace copper
