// A bank written as a source: only what differs from neutral, the routes in order, and back
// through the parser to the same patch records; the ranges hosts and editors are given.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "compiler/params.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {
namespace {

// Writes patch records out as bank source, parses the text back and compares the records byte for
// byte; parameter ranges and route amount texts are checked as well. neutralRecord builds the
// starting point: one neutral byte per parameter, then the voice limit, then a route count of 0.
// The tests change bytes by index and append routes of three bytes each, so they must set the
// count themselves.
std::vector<uint8_t> neutralRecord(uint8_t voiceLimit) {
  std::vector<uint8_t> r;
  for (const ParamName& p : patchParams) r.push_back(p.neutral);
  r.push_back(voiceLimit);
  r.push_back(0);
  return r;
}

TEST(BankSource, OnlyWhatDiffersFromNeutralIsWrittenAndTheParserGivesTheRecordsBack) {
  std::vector<uint8_t> lead = neutralRecord(1);
  lead[21] = 70;   // filter1.cutoff
  lead[2] = 1;     // osc1.mode
  lead[87] = 200;  // comp.gain beyond what hosts offer: a song may store it
  const uint8_t routes[][3] = {{7, 77, 59}, {12, 84, 21}, {3, 0, 0}};
  for (const auto& r : routes) lead.insert(lead.end(), r, r + 3);
  // Byte 89 is the route count, after 88 parameters (0 to 87) and the voice limit at 88; it must
  // match the three routes appended.
  lead[89] = 3;
  const std::vector<std::vector<uint8_t>> patches = {neutralRecord(16), lead};
  const std::string text = bankSourceText(patches, {"", "Lead \"one\""});
  EXPECT_EQ(text,
            "patch 0 \"\"\n  voiceLimit 16\nend\n\n"
            "patch 1 \"Lead 'one'\"\n  voiceLimit 1\n  osc1.mode 1\n  filter1.cutoff 70\n  comp.gain 200\n"
            "  route cc7 77 volume\n  route note 84 filter1.cutoff\n  route cc3 0 pan\nend\n\n");
  SongData song;
  std::string error;
  ASSERT_TRUE(songParseSource("endTick 1\n" + text, "bank.song", song, error)) << error;
  ASSERT_EQ(song.patches.size(), 2u);
  EXPECT_EQ(patchRecord(song.patches[0]), patches[0]);
  EXPECT_EQ(patchRecord(song.patches[1]), patches[1]);
  // Double quotes in a name are written as single ones, so the name comes back changed while the
  // record does not.
  EXPECT_EQ(song.patches[1].name, "Lead 'one'");
}

TEST(BankSource, ARouteWithoutADestinationHasNoSourceForm) {
  std::vector<uint8_t> r = neutralRecord(4);
  // 88 is one past the last parameter index, so the route leads nowhere and no route line is
  // written.
  const uint8_t route[3] = {0, 64, 88};
  r.insert(r.end(), route, route + 3);
  r[89] = 1;
  EXPECT_EQ(bankSourceText({r}, {"x"}).find("route"), std::string::npos);
}

TEST(BankSource, RangesAreTheEnumerationsLabelsOrTheByteScale) {
  const struct {
    const char* name;
    int highest;
  } cases[] = {{"osc1.mode", 7}, {"osc2.ring", 1}, {"filter1.mode", 7}, {"shaper.mode", 11}, {"filters.routing", 2},
               {"lfo1.shape", 7}, {"retrigger", 2}, {"comp.mode", 2}, {"filter1.cutoff", 127}, {"pan", 127}};
  for (const auto& c : cases) {
    const ParamRange r = patchParamRange(patchParamIndex(c.name));
    EXPECT_EQ(r.lowest, 0) << c.name;
    EXPECT_EQ(r.highest, c.highest) << c.name;
  }
  // The amount reads as (byte - 64) / 64: 96 gives 32 / 64 = +0.50 and 0 gives -1.00.
  EXPECT_EQ(routeAmountText(64), "x +0.00");
  EXPECT_EQ(routeAmountText(0), "x -1.00");
  EXPECT_EQ(routeAmountText(96), "x +0.50");
}

}  // namespace
}  // namespace copper
