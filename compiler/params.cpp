// Parameter name tables; the order of each table is the byte order of the image.
#include "compiler/params.h"

namespace copper {

// Gives the bytes of a patch and of the master block their names, neutral values, units and
// readable texts, and writes patches back out as source text. The byte's index ties it together: a
// name is looked up to an index, the same index picks the row in the matching meanings table, and
// that row's unit selects both the value's text and the range a host may set. Rows of the name and
// meaning tables must therefore move together. The functions keep no state and can be called in
// any order. The number beside a name is its neutral value, which bankSourceText compares against
// to decide what to leave out.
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

// The position is the source byte of a route: velocity is 0, cc1 to cc7 are 1 to 7, env1 is 8 and
// note is 12. One string too few would still compile and leave a null pointer at the end, which
// the comparison in routeSourceIndex must not meet.
const char* const routeSources[routeSourceCount] = {
    "velocity", "cc1", "cc2", "cc3", "cc4", "cc5", "cc6", "cc7",
    "env1", "env2", "lfo1", "lfo2", "note",
};

// Several names, such as delay.mix and comp.gain, also stand in patchParams at other indexes, so
// an index from one table means nothing in the other.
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

// Linear search for the exact name, case included. The result is the byte's index, so 0 is a valid
// find (pan in the patch table) and callers must test for -1 rather than for zero.
int findName(const ParamName* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (name == table[i].name) return i;
  return -1;
}

// Tells whether a group has members by looking for a name that starts with the group and a dot.
// With the patch table "osc1" is found through osc1.mode; "osc" is not, because the character
// after it is 1.
bool hasGroup(const ParamName* table, int count, std::string_view group) {
  for (int i = 0; i < count; ++i) {
    std::string_view n = table[i].name;
    // The size test comes first because it makes n[group.size()] a valid index. It also turns down
    // a name equal to the group, so "volume" is a parameter and not a group.
    if (n.size() > group.size() && n.substr(0, group.size()) == group && n[group.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace

int patchParamIndex(std::string_view name) { return findName(patchParams, patchParamCount, name); }
int masterParamIndex(std::string_view name) { return findName(masterParams, masterParamCount, name); }

// Same contract as findName: exact match, -1 when unknown. It has its own loop because this table
// holds bare strings without neutral values.
int routeSourceIndex(std::string_view name) {
  for (int i = 0; i < routeSourceCount; ++i)
    if (name == routeSources[i]) return i;
  return -1;
}

bool patchParamGroup(std::string_view group) { return hasGroup(patchParams, patchParamCount, group); }
bool masterParamGroup(std::string_view group) { return hasGroup(masterParams, masterParamCount, group); }

// The keys "voice" and "channel" are no prefix of a parameter name, so patchParamGroup says false
// to them while patchGroupLabel still has a label. The other keys are real prefixes in
// patchParams.
const ParamGroupLabel patchGroupLabels[patchGroupCount] = {
    {"voice", "Voice"}, {"osc1", "Oscillator 1"}, {"osc2", "Oscillator 2"}, {"osc3", "Oscillator 3"},
    {"filter1", "Filter 1"}, {"filter2", "Filter 2"}, {"filters", "Filters"}, {"shaper", "Waveshaper"},
    {"env1", "Envelope 1"}, {"env2", "Envelope 2"}, {"lfo1", "LFO 1"}, {"lfo2", "LFO 2"},
    {"channel", "Channel"}, {"aux", "Aux buses"}, {"send", "Sends"}, {"chShaper", "Channel waveshaper"},
    {"delay", "Chorus/delay"}, {"comp", "Compressor"}};

std::string patchGroupLabel(std::string_view key) {
  for (const ParamGroupLabel& g : patchGroupLabels)
    if (key == g.key) return g.label;
  // Route groups have no table row, as their label is built from what follows the word: "route3"
  // gives "Route 3". A bare "route" falls through to the empty result.
  if (key.size() > 5 && key.substr(0, 5) == "route") return "Route " + std::string(key.substr(5));
  return "";
}

// Every source byte from 12 up reads as "note", so a byte beyond the table, say 200, still gets a
// name and never indexes outside it.
const char* routeSourceName(uint8_t source) { return routeSources[source < 12 ? source : 12]; }

// A destination byte is an index into patchParams. Bytes past the last parameter give "none",
// which is not a parameter name and which patchParamIndex would answer with -1.
const char* routeDestName(uint8_t dest) { return dest < patchParamCount ? patchParams[dest].name : "none"; }

}  // namespace copper

// ---------------------------------------------------------------------------------------------
// Meanings for the reference. Columns: unit, one line of meaning.

#include <cmath>
#include <cstdio>

namespace copper {

// Row i describes patchParams[i]. The unit does more than label: paramValueText picks its formula
// by it and patchParamRange its upper limit, so a row in the wrong place shows and limits a
// parameter as if it were its neighbour.
const ParamMeaning patchParamMeanings[patchParamCount] = {
    {ParamUnit::pan, "stereo position of the voice (constant power)"},
    {ParamUnit::semitones, "transpose of the whole voice; 76 (+12) makes keys sound at their names"},
    {ParamUnit::oscMode, "waveform"},
    {ParamUnit::ring, "0 adds to the oscillators before it, 1 multiplies them (ring modulation)"},
    {ParamUnit::semitones, "transpose of this oscillator"},
    {ParamUnit::cents, "fine tune, up to half a semitone either way"},
    {ParamUnit::colour, "shape: the triangle's corner, the pulse's width, the noise's resonance"},
    {ParamUnit::level, "output level"},
    {ParamUnit::oscMode, "waveform"},
    {ParamUnit::ring, "0 adds to the oscillators before it, 1 multiplies them (ring modulation)"},
    {ParamUnit::semitones, "transpose of this oscillator"},
    {ParamUnit::cents, "fine tune, up to half a semitone either way"},
    {ParamUnit::colour, "shape: the triangle's corner, the pulse's width, the noise's resonance"},
    {ParamUnit::level, "output level"},
    {ParamUnit::oscMode, "waveform"},
    {ParamUnit::ring, "0 adds to the oscillators before it, 1 multiplies them (ring modulation)"},
    {ParamUnit::semitones, "transpose of this oscillator"},
    {ParamUnit::cents, "fine tune, up to half a semitone either way"},
    {ParamUnit::colour, "shape: the triangle's corner, the pulse's width, the noise's resonance"},
    {ParamUnit::level, "output level"},
    {ParamUnit::filterMode, "filter type"},
    {ParamUnit::svfCutoff, "cutoff, one octave per 12.8 (ladder modes: see the ladder table)"},
    {ParamUnit::resonance, "resonance: 0 none, 128 self-oscillation"},
    {ParamUnit::filterMode, "filter type"},
    {ParamUnit::svfCutoff, "cutoff, one octave per 12.8 (ladder modes: see the ladder table)"},
    {ParamUnit::resonance, "resonance: 0 none, 128 self-oscillation"},
    {ParamUnit::routing, "how the two filters are joined"},
    {ParamUnit::balance, "parallel routing: 0 filter 1 only, 64 both, 128 filter 2 only"},
    {ParamUnit::shaperMode, "waveshaper type, after the filters"},
    {ParamUnit::drive, "input gain of saturation, clip and crusher"},
    {ParamUnit::shaperA, "output level (saturation, clip), bit depth (crusher), rate (decimator), cutoff (filters)"},
    {ParamUnit::shaperB, "bias (saturation, clip), bit mask (crusher), resonance (filters)"},
    {ParamUnit::attack, "attack: linear rise from the present level to full"},
    {ParamUnit::halfLife, "decay from full toward the sustain level"},
    {ParamUnit::sustainLevel, "level where the decay stops, of 128"},
    {ParamUnit::sustainSlope, "while held: 64 holds, below fades, above swells"},
    {ParamUnit::halfLife, "release after the note off"},
    {ParamUnit::level, "output; envelope 1's is the voice's volume"},
    {ParamUnit::attack, "attack: linear rise from the present level to full"},
    {ParamUnit::halfLife, "decay from full toward the sustain level"},
    {ParamUnit::sustainLevel, "level where the decay stops, of 128"},
    {ParamUnit::sustainSlope, "while held: 64 holds, below fades, above swells"},
    {ParamUnit::halfLife, "release after the note off"},
    {ParamUnit::level, "output; envelope 1's is the voice's volume"},
    {ParamUnit::lfoShape, "shape"},
    {ParamUnit::onOff, "key sync: restart at the start phase at every note"},
    {ParamUnit::onOff, "one-shot: stop at the end of the first cycle"},
    {ParamUnit::lfoRate, "rate; it does not change with the sample rate"},
    {ParamUnit::cycle, "start phase taken at a key-synced note"},
    {ParamUnit::polarity, "direction of the values"},
    {ParamUnit::amount, "depth in parameter units, as a route adds them"},
    {ParamUnit::lfoShape, "shape"},
    {ParamUnit::onOff, "key sync: restart at the start phase at every note"},
    {ParamUnit::onOff, "one-shot: stop at the end of the first cycle"},
    {ParamUnit::lfoRate, "rate; it does not change with the sample rate"},
    {ParamUnit::cycle, "start phase taken at a key-synced note"},
    {ParamUnit::polarity, "direction of the values"},
    {ParamUnit::amount, "depth in parameter units, as a route adds them"},
    {ParamUnit::retrigger, "what a note on restarts"},
    // Channel parameters.
    {ParamUnit::volume, "channel volume (0.6 at 128)"},
    {ParamUnit::returnLevel, "how much of aux bus A the channel adds (buses are filled by earlier channels)"},
    {ParamUnit::returnLevel, "how much of aux bus B the channel adds"},
    {ParamUnit::sendLevel, "send to aux bus A, for later channels and the aux oscillator modes"},
    {ParamUnit::sendLevel, "send to aux bus B"},
    {ParamUnit::effectSend, "send to the master reverb, after the volume"},
    {ParamUnit::effectSend, "send to the master echo, after the volume"},
    {ParamUnit::fxOrder, "order of the channel's shaper and delay"},
    {ParamUnit::bassBoost, "low shelf at 150 Hz; 0 is off"},
    {ParamUnit::shaperMode, "channel waveshaper type"},
    {ParamUnit::drive, "input gain of saturation, clip and crusher"},
    {ParamUnit::shaperA, "as the voice shaper's A"},
    {ParamUnit::shaperB, "as the voice shaper's B"},
    {ParamUnit::delayMix, "wet level of the chorus/delay (below 64: inverted); dry is 1 - abs(wet)"},
    {ParamUnit::delayFeedback, "feedback (below 64: inverted)"},
    {ParamUnit::delayTime, "left delay time"},
    {ParamUnit::delayTime, "right delay time"},
    {ParamUnit::delayRate, "rate of the delay time's modulation"},
    {ParamUnit::delayDepth, "depth of the delay time's modulation"},
    {ParamUnit::cycle, "phase of the right side's modulation against the left (64: none)"},
    {ParamUnit::compMode, "compressor detector"},
    {ParamUnit::compStereo, "both sides together or each alone"},
    {ParamUnit::onOff, "auto gain: lift the output by the threshold's inverse"},
    {ParamUnit::lookahead, "look-ahead, which also delays the channel"},
    {ParamUnit::threshold, "threshold"},
    {ParamUnit::ratio, "reduction above the threshold: 0 none, 128 holds the level at the threshold"},
    {ParamUnit::compAttack, "attack (gain falling)"},
    {ParamUnit::compRelease, "release (gain rising)"},
    {ParamUnit::compGain, "output gain"},
};

// Row i describes masterParams[i]. Some units differ from the channel's for a like-named
// parameter: the echo times use masterDelayTime, at 248 samples a step where the channel's delay
// has 8.
const ParamMeaning masterParamMeanings[masterParamCount] = {
    {ParamUnit::reverbDecay, "reverb length: the comb feedback grows with it"},
    {ParamUnit::reverbDamping, "reverb brightness: 128 undamped, lower values darken the tail"},
    {ParamUnit::reverbLowCut, "low-cut of the reverb's output"},
    {ParamUnit::level, "reverb input level"},
    {ParamUnit::masterDelayMix, "echo level (below 64: inverted); the echo has no dry path"},
    {ParamUnit::delayFeedback, "echo feedback"},
    {ParamUnit::masterDelayTime, "left echo time"},
    {ParamUnit::masterDelayTime, "right echo time"},
    {ParamUnit::delayRate, "rate of the echo time's modulation"},
    {ParamUnit::delayDepth, "depth of the echo time's modulation"},
    {ParamUnit::cycle, "phase of the right side's modulation against the left (64: none)"},
    {ParamUnit::cutCoefficient, "master low-cut (one pole)"},
    {ParamUnit::cutCoefficient, "master high-cut (one pole)"},
    {ParamUnit::compMode, "master compressor detector"},
    {ParamUnit::compStereo, "both sides together or each alone"},
    {ParamUnit::onOff, "auto gain: lift the output by the threshold's inverse"},
    {ParamUnit::lookahead, "look-ahead, which also delays the whole mix"},
    {ParamUnit::threshold, "threshold"},
    {ParamUnit::ratio, "reduction above the threshold"},
    {ParamUnit::compAttack, "attack (gain falling)"},
    {ParamUnit::compRelease, "release (gain rising)"},
    {ParamUnit::compGain, "output gain"},
};

// Parallel to routeSources. The last range follows from its formula: key 0 gives 2 x (0 - 48) =
// -96 and key 127 gives 2 x 79 = 158.
const char* const routeSourceMeanings[routeSourceCount] = {
    "the note's velocity, 0 to 127",
    "controller 1 of the channel (MIDI CC1, the mod wheel), 0 to 127",
    "controller 2 (CC2), 0 to 127",
    "controller 3 (CC3), 0 to 127",
    "controller 4 (CC4), 0 to 127; on channel 15 it also selects the text",
    "controller 5 (CC5), 0 to 127; on channel 15 it also scales the formants",
    "controller 6 (CC6), 0 to 127",
    "controller 7 (CC7, volume), 0 to 127; 127 until a song sets it",
    "envelope 1's output, 0 to 128",
    "envelope 2's output, 0 to 128",
    "LFO 1's output, as its polarity and amount make it",
    "LFO 2's output",
    "2 x (key - 48): 0 at C3, 24 at C4, -96 to 158",
};

// Each symbol is paired with a word in which the sound is heard. Entries wholly in brackets
// describe the sound instead, so they are not words to be spoken.
const PhonemeName phonemeNames[phonemeNameCount] = {
    {"sil", "(silence)"}, {"ng", "sing"}, {"th", "thin"}, {"sh", "she"}, {"dh", "then"}, {"zh", "measure"},
    {"ch", "church"}, {"ih", "bit"}, {"eh", "bet"}, {"ae", "bat"}, {"ah", "but"}, {"oh", "bought"},
    {"uh", "book"}, {"ax", "about"}, {"iy", "beet"}, {"er", "bird"}, {"aa", "father"}, {"ao", "caught"},
    {"uw", "boot"}, {"ey", "bait"}, {"ay", "bite"}, {"oy", "boy"}, {"aw", "bout"}, {"ow", "boat"},
    {"ia", "here"}, {"ea", "hair"}, {"ua", "poor"}, {"ll", "ball (dark l)"}, {"wh", "which"}, {"ix", "roses"},
    {"el", "bottle"}, {"rx", "car"}, {"h", "hat"}, {"p", "pin"}, {"t", "tin"}, {"k", "kin"}, {"b", "bin"},
    {"d", "din"}, {"g", "gun"}, {"m", "man"}, {"n", "nun"}, {"f", "fun"}, {"s", "sun"}, {"v", "van"},
    {"z", "zoo"}, {"l", "lip"}, {"r", "red"}, {"w", "wet"}, {"q", "(glottal stop)"}, {"y", "yes"}, {"j", "jam"},
};

namespace {

constexpr double pi = 3.14159265358979323846;

// fmt must take exactly one double; a percent sign meant as text is written twice.
std::string format(const char* fmt, double v) {
  char b[64];
  // snprintf cuts a longer result at 63 characters and still ends it with a zero, so a huge value
  // cannot run past the buffer.
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// Precision falls as the value grows: 0.43 gives "0.43 Hz", 453 gives "453 Hz" and 14700 gives
// "14.7 kHz".
std::string hz(double f) { return f >= 1000 ? format("%.1f kHz", f / 1000) : format(f >= 10 ? "%.0f Hz" : "%.2f Hz", f); }

std::string ms(double t) {
  if (t >= 1000) return format("%.2f s", t / 1000);
  return format(t >= 10 ? "%.0f ms" : "%.1f ms", t);
}

// Takes an amplitude ratio, not a power, hence the factor 20: 0.5 gives "-6.0 dB". Zero and below
// are caught first because their logarithm is not a finite number.
std::string db(double gain) { return gain <= 0 ? std::string("-inf dB") : format("%+.1f dB", 20 * std::log10(gain)); }

// The name of value p, or beyond for the values past the list (all of which act alike).
std::string named(double p, ParamUnit unit, const char* beyond = nullptr) {
  // The list is the one patchParamRange counts, so names shown and values offered stay in step.
  const std::vector<std::string> names = paramValueNames(unit);
  // p may lie between two bytes; it goes to the nearest one, with halves away from zero, so 1.5 is
  // named as 2.
  const long k = std::lround(p);
  // The sign is tested before the cast, since a negative k would turn into a huge size_t.
  if (k >= 0 && size_t(k) < names.size()) return names[size_t(k)];
  return beyond ? beyond : "-";
}

// A one-pole coefficient c as the corner frequency of the filter it makes.
double onePoleHz(double c) { return c >= 1 ? 44100 / 2.0 : -std::log(1 - c) * 44100 / (2 * pi); }

// Samples for a gain to move 63% of the way with smoothing factor c per sample.
double smoothingMs(double c) { return c >= 1 ? 0 : -1 / std::log(1 - c) / 44.1; }

}  // namespace

// Solves f = 2 sin(pi x Hz / 88200) for the frequency, where f doubles every 12.8 steps and
// reaches 1 at p = 128. There asin(0.5) is pi / 6, which gives 14700 Hz; p = 64 gives about 439
// Hz. The min keeps asin inside its domain for p above about 140.
double svfCutoffHz(double p) { return 2 * 44100 / pi * std::asin(std::min(1.0, std::exp2(10 * p / 128 - 10) / 2)); }

// The ladder modes' counterpart of svfCutoffHz: the same byte gives another frequency here.
// paramValueText sees no filter mode and uses svfCutoffHz for the cutoff unit, so a caller that
// wants the ladder's figure must call this itself.
double ladderCutoffHz(double p) {
  const double f = std::exp2(10 * p / 128 - 10) / 4, g = 1 - f;
  const double a = f + g * f * 0.8;  // each stage: y = a (x + x') + (1 - 2a) y', two times oversampled
  // For the stage above, the half-power point lies where the tangent of half the angular frequency
  // equals a / (1 - a). At p = 128, f is 0.25 and a is 0.4, so the result is about 16.5 kHz.
  return 2 * 44100 / pi * std::atan(a / (1 - a));
}

// The level rises by 128 x 2^(-0.09375 p) a frame and needs 128 in all, so the rise takes
// 2^(0.09375 p) frames, rounded up: 1 at p = 0, 8 at p = 32. The 1e-9 keeps a rounding error just
// above a whole number from adding a frame.
double attackMs(double p) { return std::ceil(128 / (128 * std::exp2(-0.09375 * p)) - 1e-9) * frameMs; }

// Each frame multiplies the distance left by factor, so the half-life is the n for which factor^n
// = 0.5. At p = 64 factor is about 0.978 and n about 31 frames.
double halfLifeMs(double p) {
  const double factor = 1 - std::exp2(-11 * p / 128);
  // At p = 0 factor is 0: the target is reached at once, and the logarithm of 0 must not be taken.
  return factor <= 0 ? 0 : std::log(0.5) / std::log(factor) * frameMs;
}

// Turns a gain per frame into dB per second by dividing by the frame's length in seconds. 64 gives
// a factor of 1 and so 0 dB; 128 gives 2^0.124, about 0.75 dB a frame.
double sustainSlopeDbPerSecond(double p) { return 20 * std::log10(std::exp2((p - 64) * 0.0019375)) / (frameMs / 1000); }

// One cycle lasts 4 x 2^(10 - 10p / 128) frames: 4096 at p = 0, 128 at p = 64 and 4 at p = 128.
double lfoRateHz(double p) { return 1000 / (4 * std::exp2(10 - 10 * p / 128) * frameMs); }

// 4294967296 is 2^32, so the product is a step in a cycle of 2^32 parts, taken 44100 times a
// second. It comes to about 20.3 Hz at p = 128 and halves every 12.8 steps down, to about 0.02 Hz
// at 0.
double delayRateHz(double p) { return std::exp2(10 * (p / 128 - 1)) * 1973915.5 * 44100 / 4294967296.0; }

// The position in a list is the parameter's value, and an empty list marks a unit without named
// values. The length also sets the top of patchParamRange, so adding a name widens what a host may
// set.
std::vector<std::string> paramValueNames(ParamUnit unit) {
  switch (unit) {
    case ParamUnit::oscMode: return {"off", "triangle/saw", "pulse", "sine", "noise", "phase-mod sine", "aux bus A", "aux bus B"};
    case ParamUnit::ring: return {"add", "ring"};
    case ParamUnit::filterMode: return {"bypass", "low-pass", "band-pass", "high-pass", "notch", "peak", "ladder low-pass", "ladder high-pass"};
    case ParamUnit::routing: return {"filter 1 only", "serial", "parallel"};
    case ParamUnit::shaperMode: return {"off", "saturation", "hard clip", "bit crusher", "decimator", "low-pass", "band-pass", "high-pass", "notch", "peak", "ladder low-pass", "ladder high-pass"};
    // Values 5 to 7 repeat "saw" so that they get a name instead of "-", and the range runs up to
    // 7.
    case ParamUnit::lfoShape: return {"saw", "triangle", "square", "sine", "sample & hold", "saw", "saw", "saw"};
    case ParamUnit::onOff: return {"off", "on"};
    case ParamUnit::polarity: return {"0 to +amount", "0 to -amount", "-amount/2 to +amount/2"};
    case ParamUnit::retrigger: return {"legato", "phases", "everything"};
    case ParamUnit::fxOrder: return {"shaper, delay", "delay, shaper"};
    case ParamUnit::compMode: return {"off", "peak", "RMS"};
    case ParamUnit::compStereo: return {"linked", "independent"};
    default: return {};
  }
}

// p is a double, so values between bytes can be shown too. Many formulas reach their round figure
// at 128, one above the largest byte patchParamRange allows: a level of 127 reads "-0.1 dB", not
// "+0.0 dB".
std::string paramValueText(ParamUnit unit, double p) {
  switch (unit) {
    // Half a step either side of 64 still counts as the centre. 0 reads "100% left" and 96 "50%
    // right".
    case ParamUnit::pan: return p < 63.5 ? format("%.0f%% left", (64 - p) / 64 * 100) : p > 64.5 ? format("%.0f%% right", (p - 64) / 64 * 100) : "centre";
    case ParamUnit::semitones: return format("%+.0f st", p - 64);
    // The whole range of 128 steps spans one semitone, so 0 is -50 cents and 96 is +25.
    case ParamUnit::cents: return format("%+.1f cents", (p - 64) / 128 * 100);
    case ParamUnit::level: return db(p / 128);
    case ParamUnit::oscMode: return named(p, unit);
    case ParamUnit::ring: return named(p, unit, "ring");
    case ParamUnit::colour: return format("%.3f", p / 128);
    case ParamUnit::filterMode: return named(p, unit);
    case ParamUnit::svfCutoff: return hz(svfCutoffHz(p));
    case ParamUnit::resonance: return format("%.0f%%", p / 128 * 100);
    // The fallback need not be the last name. Routing 3 and up reads "serial", which is value 1;
    // likewise retrigger past its list reads "phases" and polarity reads as its value 0.
    case ParamUnit::routing: return named(p, unit, "serial");
    // One filter stays at full level while the other fades: 32 gives "f1 1, f2 0.50" and 96 gives
    // "f1 0.50, f2 1".
    case ParamUnit::balance: return p < 64 ? format("f1 1, f2 %.2f", 1 + (p - 64) / 64) : format("f1 %.2f, f2 1", 1 - (p - 64) / 64);
    case ParamUnit::shaperMode: return named(p, unit);
    // Gain doubles every 16 steps around 32, the neutral value: 48 is +6.0 dB and 0 is -12.0 dB.
    case ParamUnit::drive: return db(std::exp2((p - 32) / 16));
    case ParamUnit::shaperA: return format("%.0f", p);
    case ParamUnit::shaperB: return format("%.0f", p);
    case ParamUnit::attack: return ms(attackMs(p));
    case ParamUnit::halfLife: return p <= 0 ? "instant" : "half in " + ms(halfLifeMs(p));
    case ParamUnit::sustainLevel: return db(p / 128);
    // Near 64 the slope is too small to be worth a figure, so within half a step it counts as
    // level.
    case ParamUnit::sustainSlope: return std::fabs(p - 64) < 0.5 ? "holds" : format("%+.1f dB/s", sustainSlopeDbPerSecond(p));
    case ParamUnit::lfoShape: return named(p, unit);
    case ParamUnit::onOff: return named(p, unit, "on");
    case ParamUnit::lfoRate: return hz(lfoRateHz(p));
    case ParamUnit::cycle: return format("%+.3f cycle", (p - 64) / 128);
    case ParamUnit::polarity: return named(p, unit, "0 to +amount");
    case ParamUnit::amount: return format("%.0f units", p);
    case ParamUnit::retrigger: return named(p, unit, "phases");
    // The 0.6 caps the gain, so 128 reads "-4.4 dB" and the text never shows 0 dB for a byte
    // value.
    case ParamUnit::volume: return db(p / 128 * 0.6);
    case ParamUnit::returnLevel: return db(p / 128);
    case ParamUnit::sendLevel: return db(p / 128 * 0.6);
    case ParamUnit::effectSend: return db(p / 128 * 0.6) + " of the volume";
    case ParamUnit::fxOrder: return named(p, unit, "delay, shaper");
    // The boost grows by about 6 dB every 64 steps.
    case ParamUnit::bassBoost: return std::lround(p) == 0 ? "off" : format("%+.1f dB", 20 * std::log10(std::exp2(p / 64)));
    case ParamUnit::delayMix: return format("wet %+.2f", (p - 64) / 64);
    case ParamUnit::delayFeedback: return format("%+.0f%%", (p - 64) / 64 * 100);
    // Eight samples a step, rounded to whole samples and then turned into milliseconds at 44.1
    // samples each: 100 is 800 samples, "18 ms".
    case ParamUnit::delayTime: return ms(std::round(p * 8) / 44.1);
    case ParamUnit::delayRate: return hz(delayRateHz(p));
    case ParamUnit::delayDepth: return ms(std::round(p / 128 * 1023) / 44.1);
    case ParamUnit::compMode: return named(p, unit);
    case ParamUnit::compStereo: return named(p, unit, "independent");
    // p is already in milliseconds; the rounding shows the time as whole samples make it.
    case ParamUnit::lookahead: return ms(std::round(p * 44.1) / 44.1);
    // Runs from 1/128 of full scale at 0, "-42.1 dBFS", to 8 times full scale at 128, "+18.1
    // dBFS". The "FS" joins the "dB" that db() ends with.
    case ParamUnit::threshold: return db(8 * std::exp2(10 * (p / 128 - 1))) + "FS";
    case ParamUnit::ratio: return format("%.2f", p / 128);
    // The smoothing factor halves every 128 / 12 steps. 0 gives a factor of 1 and so 0 ms; 128
    // gives 2^-12, about 93 ms. The release below uses 16 in place of 12 and so reaches about 1.49
    // s.
    case ParamUnit::compAttack: return ms(smoothingMs(std::exp2(-12 * p / 128)));
    case ParamUnit::compRelease: return ms(smoothingMs(std::exp2(-16 * p / 128)));
    case ParamUnit::compGain: return db(std::exp2((p - 64) / 16));
    case ParamUnit::reverbDecay: return format("e %.3f", ((p + 1) / 64) * ((p + 1) / 64));
    case ParamUnit::reverbDamping: return format("%.2f", p / 128);
    // The fourth power gives the low frequencies most of the travel: 64 makes a coefficient of
    // 1/16, about 453 Hz.
    case ParamUnit::reverbLowCut: return hz(onePoleHz(std::pow(p / 128, 4)));
    case ParamUnit::masterDelayMix: return format("wet %+.2f", (p - 64) / 64);
    case ParamUnit::masterDelayTime: return ms(std::round(p * 248) / 44.1);
    // With p + 1 the largest byte, 127, gives a coefficient of exactly 1, shown as half the sample
    // rate, and 0 still gives about 0.43 Hz. These are the neutral values of highCut and lowCut.
    case ParamUnit::cutCoefficient: return hz(onePoleHz(((p + 1) / 128) * ((p + 1) / 128)));
    case ParamUnit::reserved: return "-";
  }
  // Reached by a unit value that no case names. Because the switch has no default, compilers can
  // warn when a new unit is left without a text.
  return "-";
}

}  // namespace copper

// ---------------------------------------------------------------------------------------------
// Ranges for hosts and editors, and the bank written back as a source.

namespace copper {

// index must be a valid patch index; the -1 of patchParamIndex has to be sorted out before the
// call.
ParamRange patchParamRange(int index) {
  const size_t labels = paramValueNames(patchParamMeanings[index].unit).size();
  // Names are counted from 0, so eight oscillator modes give 0 to 7. A unit without names, such as
  // pan, gets 0 to 127.
  return {0, static_cast<uint8_t>(labels ? labels - 1 : 127)};
}

// The amount byte is a signed factor around 64: 0 is -1.00, 64 is no effect and 96 is +0.50.
std::string routeAmountText(double amount) { return format("x %+.2f", (amount - 64) / 64); }

// Expects each patch as its parameter bytes, then the voice limit, the route count and three bytes
// a route. Sizes are not checked here, so a patch must hold at least patchParamCount + 2 + 3 x
// routes bytes.
std::string bankSourceText(const std::vector<std::vector<uint8_t>>& patches, const std::vector<std::string>& names) {
  std::string out;
  for (size_t p = 0; p < patches.size(); p++) {
    const std::vector<uint8_t>& patch = patches[p];
    // names may be shorter than patches; a patch without one gets an empty pair of quotes and
    // keeps its number.
    std::string name = p < names.size() ? names[p] : std::string();
    // A quote or line break inside the name would end the quoted text early, so each becomes an
    // apostrophe. The loop works on a copy and leaves the caller's names as they were.
    for (char& c : name)
      if (c == '"' || c == '\n' || c == '\r') c = '\'';
    out += "patch " + std::to_string(p) + " \"" + name + "\"\n";
    out += "  voiceLimit " + std::to_string(patch[patchParamCount]) + "\n";
    for (int i = 0; i < patchParamCount; i++) {
      // Neutral values are left out, so whoever reads the text back must start from the same
      // neutral table to get the same bytes.
      if (patch[i] != patchParams[i].neutral)
        out += std::string("  ") + patchParams[i].name + " " + std::to_string(patch[i]) + "\n";
    }
    const int routes = patch[patchParamCount + 1];
    for (int k = 0; k < routes; k++) {
      // A route is source, amount, destination in that order. Route 1 starts at patchParamCount +
      // 5.
      const uint8_t* r = &patch[patchParamCount + 2 + 3 * k];
      // A destination past the table has no parameter name to write, so the route is dropped and
      // the loop goes on. The text can thus hold fewer routes than the count byte says.
      if (r[2] >= patchParamCount) continue;
      out += std::string("  route ") + routeSourceName(r[0]) + " " + std::to_string(r[1]) + " " +
             patchParams[r[2]].name + "\n";
    }
    out += "end\n\n";
  }
  return out;
}

}  // namespace copper
