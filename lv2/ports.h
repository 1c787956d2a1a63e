// The plugin's ports, shared by the plugin and the generator of its data files: the atom and
// audio ports, then the controls of the patch being edited, all made from the compiler's tables.
#pragma once
#include <cstdint>
#include <string>
#include "synth/bank_edit.h"

namespace copper::lv2ports {

enum Port : uint32_t { control, notify, left, right, program, firstByte };
constexpr int routeSlots = 16;  // routes the host edits; a patch may hold more
constexpr int routeFields = 3;  // source, amount, destination
constexpr uint32_t firstRoute = firstByte + patchByteCount;
constexpr uint32_t count = firstRoute + routeFields * routeSlots;
constexpr uint8_t routeNone = 88;  // a destination that makes a route slot empty

constexpr char pluginUri[] = "urn:copper-lanterns:synth";
constexpr char songUri[] = "urn:copper-lanterns:song";
constexpr char bankOutUri[] = "urn:copper-lanterns:bankOut";
constexpr char bankKey[] = "urn:copper-lanterns:bank";
constexpr char namesKey[] = "urn:copper-lanterns:names";
constexpr char patchKey[] = "urn:copper-lanterns:patch";
constexpr char patchNameKey[] = "urn:copper-lanterns:patchName";
constexpr char patchClass[] = "urn:copper-lanterns:Patch";  // the edited patch, on the notify port
constexpr char programKey[] = "urn:copper-lanterns:program";
constexpr char presetPrefix[] = "urn:copper-lanterns:preset:";
constexpr char groupPrefix[] = "urn:copper-lanterns:group:";

constexpr const char* routeFieldNames[routeFields] = {"source", "amount", "destination"};

}  // namespace copper::lv2ports
