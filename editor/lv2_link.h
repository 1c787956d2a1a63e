// The editor as the plugin's UI: the lines the plugin's UI module and the editor exchange, and what
// a line from the host does to the document. No toolkit: the window and the tests share it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "editor/bank_doc.h"

namespace copper {

// The host's route controls: slots of source, amount and destination; a slot whose destination is
// hostRouteNone is empty.
constexpr int hostRouteSlots = 16;
constexpr uint8_t hostRouteNone = 88;

// Lines both ways: "program P", "byte I V" (I the record's byte), "route K V" (K = slot * 3 + field);
// to the editor also "patch P HEX NAME" (a program's whole record), "show", "hide"; from it "closed".
struct HostLink {
  int program = 0;  // the plugin's edited program, as its `program` control says
  // The host's route controls: source, amount, destination per slot (destination 88: empty).
  std::array<std::array<uint8_t, 3>, hostRouteSlots> routes{};
  bool routesKnown = false;
};

enum class HostLineKind : uint8_t { none, program, byte, routes, patch, show, hide };
struct HostLineResult {
  HostLineKind kind = HostLineKind::none;
  int program = 0;  // for program and patch
};

// Applies one line from the host to the document;
// the bank grows to hold a program the host has and the document has not.
HostLineResult hostLineApply(HostLink& link, BankDoc& doc, const std::string& line);

// The lines that tell the host the musician changed a byte, the routes or the program.
std::string hostByteLine(int index, int value);
std::string hostRoutesLines(const std::vector<std::array<uint8_t, 3>>& routes);
std::string hostProgramLine(int program);

}  // namespace copper
