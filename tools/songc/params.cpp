// Parameter name tables; the order of each table is the byte order of the image.
#include "params.h"

namespace copper {

// Three tables give the numbered bytes of a song image their names, and an entry's position in its
// table is its number. The index functions scan a table for a whole name and return that position
// or -1, while routeSourceName and routeDestName go the other way and accept every byte value.
// Inserting or moving an entry renumbers those after it, so the order and the counts in the header
// have to change together. A table with too few entries would still compile, but its last names
// would be null and the scans would read them.
const ParamName patchParams[patchParamCount] = {
    {"pan", 64}, {"transpose", 64},
    {"osc1.mode", 0}, {"osc1.ring", 0}, {"osc1.transpose", 64}, {"osc1.detune", 64},
    {"osc1.colour", 64}, {"osc1.gain", 0},
    {"osc2.mode", 0}, {"osc2.ring", 0}, {"osc2.transpose", 64}, {"osc2.detune", 64},
    {"osc2.colour", 64}, {"osc2.gain", 0},
    {"osc3.mode", 0}, {"osc3.ring", 0}, {"osc3.transpose", 64}, {"osc3.detune", 64},
    {"osc3.colour", 64}, {"osc3.gain", 0},
    {"filter1.mode", 0}, {"filter1.cutoff", 127}, {"filter1.resonance", 0},
    {"filter2.mode", 0}, {"filter2.cutoff", 127}, {"filter2.resonance", 0},
    {"filters.routing", 0}, {"filters.balance", 0},
    {"shaper.mode", 0}, {"shaper.drive", 32}, {"shaper.a", 0}, {"shaper.b", 64},
    {"env1.attack", 0}, {"env1.decay", 64}, {"env1.sustain", 0}, {"env1.slope", 64},
    {"env1.release", 32}, {"env1.gain", 0},
    {"env2.attack", 0}, {"env2.decay", 64}, {"env2.sustain", 0}, {"env2.slope", 64},
    {"env2.release", 32}, {"env2.gain", 0},
    {"lfo1.shape", 0}, {"lfo1.keySync", 0}, {"lfo1.oneShot", 0}, {"lfo1.rate", 64},
    {"lfo1.phase", 0}, {"lfo1.polarity", 0}, {"lfo1.amount", 0},
    {"lfo2.shape", 0}, {"lfo2.keySync", 0}, {"lfo2.oneShot", 0}, {"lfo2.rate", 64},
    {"lfo2.phase", 0}, {"lfo2.polarity", 0}, {"lfo2.amount", 0},
    {"retrigger", 1},
    // Channel parameters (patch bytes 59..87).
    {"volume", 0},
    {"aux.returnA", 0}, {"aux.returnB", 0}, {"aux.sendA", 0}, {"aux.sendB", 0},
    {"send.reverb", 0}, {"send.delay", 0},
    {"fxOrder", 0}, {"bassBoost", 0},
    {"chShaper.mode", 0}, {"chShaper.drive", 32}, {"chShaper.a", 0}, {"chShaper.b", 64},
    {"delay.mix", 64}, {"delay.feedback", 64}, {"delay.left", 0}, {"delay.right", 0},
    {"delay.rate", 0}, {"delay.depth", 0}, {"delay.phase", 64},
    {"comp.mode", 0}, {"comp.stereo", 0}, {"comp.autoGain", 0}, {"comp.lookahead", 0},
    {"comp.threshold", 0}, {"comp.ratio", 0}, {"comp.attack", 0}, {"comp.release", 0},
    {"comp.gain", 64},
};

// The position is a route's source byte. "note" has to stay last, because routeSourceName sends
// everything from 12 up to it.
const char* const routeSources[routeSourceCount] = {
    "velocity", "cc1", "cc2", "cc3", "cc4", "cc5", "cc6", "cc7",
    "env1", "env2", "lfo1", "lfo2", "note",
};

// Several names also stand in patchParams under other numbers: "delay.mix" is 4 here and 72 there.
// An index therefore means nothing without its table.
const ParamName masterParams[masterParamCount] = {
    {"reverb.decay", 0}, {"reverb.damping", 0}, {"reverb.lowCut", 0}, {"reverb.input", 0},
    {"delay.mix", 64}, {"delay.feedback", 64}, {"delay.left", 0}, {"delay.right", 0},
    {"delay.rate", 0}, {"delay.depth", 0}, {"delay.phase", 64},
    {"lowCut", 0}, {"highCut", 127},
    {"comp.mode", 0}, {"comp.stereo", 0}, {"comp.autoGain", 0}, {"comp.lookahead", 0},
    {"comp.threshold", 0}, {"comp.ratio", 0}, {"comp.attack", 0}, {"comp.release", 0},
    {"comp.gain", 64},
};

namespace {

// Compares whole names, case included, so "transpose" finds patch entry 1 and never
// "osc1.transpose".
int findName(const ParamName* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (name == table[i].name) return i;
  return -1;
}

bool hasGroup(const ParamName* table, int count, std::string_view group) {
  for (int i = 0; i < count; ++i) {
    std::string_view n = table[i].name;
    // The length test comes first so that n[group.size()] exists. The dot then keeps a mere prefix
    // from counting: "env1" matches "env1.attack", but "env" does not, as a '1' follows it. A
    // plain name such as "pan" is no group.
    if (n.size() > group.size() && n.substr(0, group.size()) == group && n[group.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace

int patchParamIndex(std::string_view name) { return findName(patchParams, patchParamCount, name); }
int masterParamIndex(std::string_view name) { return findName(masterParams, masterParamCount, name); }

int routeSourceIndex(std::string_view name) {
  for (int i = 0; i < routeSourceCount; ++i)
    if (name == routeSources[i]) return i;
  return -1;
}

bool patchParamGroup(std::string_view group) { return hasGroup(patchParams, patchParamCount, group); }
bool masterParamGroup(std::string_view group) { return hasGroup(masterParams, masterParamCount, group); }

// Bytes 13 to 255 are drawn down to 12, which keeps the index inside the table. The way back is
// not exact: 200 prints as "note", and routeSourceIndex turns "note" into 12.
const char* routeSourceName(uint8_t source) { return routeSources[source < 12 ? source : 12]; }

const char* routeDestName(uint8_t dest) { return dest < patchParamCount ? patchParams[dest].name : "none"; }

}  // namespace copper
