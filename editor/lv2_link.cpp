// The lines between the plugin's UI module and the editor, and their effect on the document.
#include "editor/lv2_link.h"
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include "synth/bank_edit.h"

namespace copper {

namespace {

// Applies text lines from a plugin's host to the bank document and writes the lines that go back.
// A "patch" or "program" line chooses the program in HostLink, and the "byte" and "route" lines
// after it act on that program. HostLink also mirrors the host's route slots, because the host
// sends one field at a time while the document takes a whole route list. Programs added to fill a
// gap get an initial record and count as saved.
void growTo(BankDoc& doc, int program) {
  while (static_cast<int>(doc.patches.size()) <= program) {
    const int p = static_cast<int>(doc.patches.size());
    doc.patches.push_back(docInitRecord());
    doc.names.push_back("program " + std::to_string(p));
    doc.savedPatches.push_back(doc.patches.back());
    doc.savedNames.push_back(doc.names.back());
  }
}

// Keeps slot order and closes gaps: with slots 0 and 2 filled and 1 empty, the result is two
// routes.
std::vector<std::array<uint8_t, 3>> routesOfSlots(const HostLink& link) {
  std::vector<std::array<uint8_t, 3>> routes;
  for (const auto& slot : link.routes)
    if (slot[2] != hostRouteNone) routes.push_back(slot);
  return routes;
}

}  // namespace

// A line that is malformed or out of range returns kind none and leaves the document as it was.
// Words are compared whole, so the line must come without its newline.
HostLineResult hostLineApply(HostLink& link, BankDoc& doc, const std::string& line) {
  HostLineResult result;
  if (line == "show" || line == "hide") {
    result.kind = line == "show" ? HostLineKind::show : HostLineKind::hide;
    return result;
  }
  if (line.rfind("patch ", 0) == 0) {
    char* end = nullptr;
    const long program = std::strtol(line.c_str() + 6, &end, 10);
    if (end == line.c_str() + 6 || *end != ' ' || program < 0 || program >= bankProgramLimit) return result;
    PatchRecord record;
    const char* c = end + 1;
    auto nibble = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
    // Takes pairs of lowercase hex digits up to the first character that is not one. The second
    // digit is looked at only after a valid first, so the scan cannot pass the string's end.
    while (nibble(c[0]) >= 0 && nibble(c[1]) >= 0) {
      record.push_back(static_cast<uint8_t>(nibble(c[0]) * 16 + nibble(c[1])));
      c += 2;
    }
    // A record is patchByteCount bytes, a route count and three bytes a route; a count of 2 means
    // patchByteCount + 7 bytes. The minimum is checked first because the second test reads the
    // count byte.
    if (record.size() < static_cast<size_t>(patchByteCount + 1) ||
        record.size() != static_cast<size_t>(patchByteCount + 1 + 3 * record[patchByteCount]))
      return result;
    growTo(doc, static_cast<int>(program));
    docSetPatch(doc, static_cast<int>(program), record);
    // Without a space after the hex digits the program keeps its name.
    if (*c == ' ') docRename(doc, static_cast<int>(program), c + 1);
    // The host's project keeps what the plugin holds: the program as sent stands for it as
    // saved, so the changed marks and A/B show the edits made since.
    doc.savedPatches[program] = doc.patches[program];
    doc.savedNames[program] = doc.names[program];
    // The host's route slots now stand for this record's routes.
    for (auto& slot : link.routes) slot = {0, 0, hostRouteNone};
    const auto routes = docRoutes(record);
    for (size_t i = 0; i < routes.size() && i < link.routes.size(); i++) link.routes[i] = routes[i];
    link.routesKnown = true;
    link.program = static_cast<int>(program);
    result.kind = HostLineKind::patch;
    result.program = static_cast<int>(program);
    return result;
  }
  char word[16] = "";
  unsigned at = 0;
  float value = 0;
  // "byte 12 64" fills all three fields. "program 5" fills only two, so the second scan reads its
  // number as the value. The width of 15 leaves room in word for the terminator.
  if (std::sscanf(line.c_str(), "%15s %u %f", word, &at, &value) == 3 ||
      (std::sscanf(line.c_str(), "%15s %f", word, &value) == 2 && std::string(word) == "program")) {
    const std::string what = word;
    // Values arrive as floats, so they are rounded: 63.9999 gives 64.
    const long v = std::lround(value);
    if (what == "program") {
      if (v < 0 || v >= bankProgramLimit) return result;
      link.program = static_cast<int>(v);
      growTo(doc, link.program);
      result.kind = HostLineKind::program;
      result.program = link.program;
    } else if (what == "byte" && at < static_cast<unsigned>(patchByteCount)) {
      if (link.program >= static_cast<int>(doc.patches.size())) return result;
      if (docSetByte(doc, link.program, static_cast<int>(at), static_cast<int>(v))) result.kind = HostLineKind::byte;
      result.program = link.program;
    } else if (what == "route" && at < static_cast<unsigned>(3 * hostRouteSlots)) {
      // Before any patch line the slots are all zero, which would read as routes to destination 0.
      // They are marked empty first.
      if (!link.routesKnown) {
        for (auto& slot : link.routes) slot = {0, 0, hostRouteNone};
        link.routesKnown = true;
      }
      // K = 7 is slot 2, field 1, its amount.
      link.routes[at / 3][at % 3] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      // Every field is applied as it arrives; a slot becomes a route once its destination is no
      // longer hostRouteNone.
      if (link.program < static_cast<int>(doc.patches.size()) && docSetRoutes(doc, link.program, routesOfSlots(link)))
        result.kind = HostLineKind::routes;
      result.program = link.program;
    }
    return result;
  }
  return result;
}

std::string hostByteLine(int index, int value) {
  return "byte " + std::to_string(index) + " " + std::to_string(value) + "\n";
}

// Writes all 48 fields, so slots the host held before are cleared. With one route, slot 1 is sent
// as "route 3 0", "route 4 0" and "route 5 88".
std::string hostRoutesLines(const std::vector<std::array<uint8_t, 3>>& routes) {
  std::string text;
  for (int s = 0; s < hostRouteSlots; s++)
    for (int f = 0; f < 3; f++) {
      const int v = s < static_cast<int>(routes.size()) ? routes[s][f] : f == 2 ? hostRouteNone : 0;
      text += "route " + std::to_string(s * 3 + f) + " " + std::to_string(v) + "\n";
    }
  return text;
}

std::string hostProgramLine(int program) { return "program " + std::to_string(program) + "\n"; }

}  // namespace copper
