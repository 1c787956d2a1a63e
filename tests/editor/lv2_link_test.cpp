// The editor as the plugin's UI: what the host's lines do to the document, and the lines it sends.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "data/builtin_song.h"
#include "editor/bank_doc.h"
#include "editor/lv2_link.h"

namespace copper {
namespace {

constexpr int lead = 3, cutoff = 21;

BankDoc builtin() {
  BankDoc doc;
  std::string error;
  EXPECT_TRUE(docOpenImage(doc, builtinSong, builtinSongSize, error)) << error;
  return doc;
}

TEST(EditorHostLink, TheHostsProgramAndBytesLandInThatProgram) {
  BankDoc doc = builtin();
  HostLink link;
  const PatchRecord before = doc.patches[lead];
  EXPECT_EQ(hostLineApply(link, doc, "program 3").kind, HostLineKind::program);
  const int next = before[cutoff] == 70 ? 71 : 70;
  const HostLineResult r = hostLineApply(link, doc, "byte 21 " + std::to_string(next));
  EXPECT_EQ(r.kind, HostLineKind::byte);
  EXPECT_EQ(r.program, lead);
  EXPECT_EQ(doc.patches[lead][cutoff], next);
  for (size_t i = 0; i < before.size(); i++)
    if (i != static_cast<size_t>(cutoff)) {
      EXPECT_EQ(doc.patches[lead][i], before[i]) << "byte " << i;
    }
  // The same value again changes nothing.
  EXPECT_EQ(hostLineApply(link, doc, "byte 21 " + std::to_string(next)).kind, HostLineKind::none);
}

TEST(EditorHostLink, RouteSlotsMakeTheRoutesOfTheirNonEmptySlots) {
  BankDoc doc = builtin();
  HostLink link;
  hostLineApply(link, doc, "program 0");
  // Slot 1 filled while slot 0 stays empty: one route, the slot's.
  for (const char* line : {"route 3 2", "route 4 90", "route 5 21"}) hostLineApply(link, doc, line);
  const auto routes = docRoutes(doc.patches[0]);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0], (std::array<uint8_t, 3>{2, 90, 21}));
  EXPECT_EQ(hostLineApply(link, doc, "route 5 88").kind, HostLineKind::routes);
  EXPECT_TRUE(docRoutes(doc.patches[0]).empty());
}

TEST(EditorHostLink, APatchMessageSetsRecordNameAndProgram) {
  BankDoc doc = builtin();
  HostLink link;
  PatchRecord record = doc.patches[lead];
  record[cutoff] ^= 1;
  std::string hex;
  for (uint8_t b : record) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const HostLineResult r = hostLineApply(link, doc, "patch 20 " + hex + " Host Lead");
  EXPECT_EQ(r.kind, HostLineKind::patch);
  EXPECT_EQ(r.program, 20);
  ASSERT_GE(doc.patches.size(), 21u);  // the host's bank has more programs than the built-in one
  EXPECT_EQ(doc.patches[20], record);
  EXPECT_EQ(doc.names[20], "Host Lead");
  EXPECT_EQ(link.program, 20);
  // What the plugin holds is no unsaved edit; a byte the host moves after it is.
  EXPECT_FALSE(docChanged(doc));
  hostLineApply(link, doc, "program 20");
  hostLineApply(link, doc, "byte 21 " + std::to_string(record[cutoff] ^ 2));
  EXPECT_TRUE(docChanged(doc));
}

TEST(EditorHostLink, LinesItCannotUseChangeNothing) {
  const struct {
    const char* line;
  } cases[] = {{"program 128"}, {"program -1"}, {"byte 89 3"}, {"route 48 1"}, {"patch 3 abc"},
               {"patch 3 00"}, {"patch x 00"}, {"hello"}, {""}};
  for (const auto& c : cases) {
    BankDoc doc = builtin();
    const auto patches = doc.patches;
    HostLink link;
    EXPECT_EQ(hostLineApply(link, doc, c.line).kind, HostLineKind::none) << c.line;
    EXPECT_EQ(doc.patches, patches) << c.line;
  }
}

TEST(EditorHostLink, TheEditorsChangesAsLines) {
  EXPECT_EQ(hostByteLine(21, 70), "byte 21 70\n");
  EXPECT_EQ(hostProgramLine(3), "program 3\n");
  const std::string routes = hostRoutesLines({{2, 90, 21}});
  EXPECT_EQ(routes.substr(0, 32), "route 0 2\nroute 1 90\nroute 2 21\n");
  EXPECT_NE(routes.find("route 47 88\n"), std::string::npos);  // the other slots emptied
  EXPECT_EQ(std::count(routes.begin(), routes.end(), '\n'), 48);
}

}  // namespace
}  // namespace copper
