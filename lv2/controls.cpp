// The control ports' ranges and names, as lv2_data writes them into controls.ttl.
#include "lv2/controls.h"
#include <vector>
#include "compiler/params.h"

namespace copper {

void controlRangesFill(ControlRanges* r) {
  namespace P = lv2ports;
  // ControlRanges holds bare pointers, so these strings must outlive the call. With three fields a
  // slot, k = 7 gives slot 7 / 3 + 1 = 3 and field 1, "route3.amount".
  static const std::vector<std::string> routeNames = [] {
    std::vector<std::string> n;
    for (int k = 0; k < P::routeSlots * P::routeFields; k++)
      n.push_back("route" + std::to_string(k / P::routeFields + 1) + "." + P::routeFieldNames[k % P::routeFields]);
    return n;
  }();
  // Defaults come first: the program port keeps 0 to 127 from here, and the route ports their
  // lowest of 0.
  for (uint32_t i = 0; i < P::count; i++) {
    r->lowest[i] = 0;
    r->highest[i] = 127;
    r->names[i] = "";
  }
  r->names[P::program] = "program";
  for (int i = 0; i < patchParamCount; i++) {
    const ParamRange range = patchParamRange(i);
    r->lowest[P::firstByte + i] = range.lowest;
    r->highest[P::firstByte + i] = range.highest;
    r->names[P::firstByte + i] = patchParams[i].name;
  }
  r->lowest[P::firstByte + patchParamCount] = 1;
  r->highest[P::firstByte + patchParamCount] = voiceLimitMost;
  r->names[P::firstByte + patchParamCount] = "voiceLimit";
  // In field order: source, amount, destination. The destination's top value, routeNone, stands
  // for an empty slot.
  const uint8_t highest[P::routeFields] = {routeSourceCount - 1, routeAmountHighest, P::routeNone};
  for (int k = 0; k < P::routeSlots * P::routeFields; k++) {
    r->highest[P::firstRoute + k] = highest[k % P::routeFields];
    r->names[P::firstRoute + k] = routeNames[k].c_str();
  }
}

}  // namespace copper
