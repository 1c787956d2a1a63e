// Names of the song image's numbered fields: the 88 patch parameters, the route sources and
// the 22 master parameters. Shared by the compiler and the inspector.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "player/song_format.h"
#include "synth/bank_edit.h"

namespace copper {

struct ParamName {
  const char* name;   // "group.field" or a plain name
  uint8_t neutral;    // value a source file gets when it does not name the parameter
};

// patchParamCount bytes: 0..58 voice, 59..87 channel.
constexpr int firstChannelParam = 59;
constexpr int routeSourceCount = 13;  // 12 and above all read the note

extern const ParamName patchParams[patchParamCount];
extern const char* const routeSources[routeSourceCount];
extern const ParamName masterParams[masterParamCount];

// Index of a name in the tables above, or -1.
int patchParamIndex(std::string_view name);
int routeSourceIndex(std::string_view name);
int masterParamIndex(std::string_view name);

// True when some name of the table starts with "group.".
bool patchParamGroup(std::string_view group);
bool masterParamGroup(std::string_view group);

// The patch parameters' groups (the part of a name before the dot; "voice" and "channel" for the
// plain names) with what an editor or a host calls them, in the order an editor shows them.
struct ParamGroupLabel {
  const char* key;
  const char* label;
};
constexpr int patchGroupCount = 18;
extern const ParamGroupLabel patchGroupLabels[patchGroupCount];
// A group's label: the table's, "Route N" for the routes' groups route1 to route16, else empty.
std::string patchGroupLabel(std::string_view key);

// Readable name of a route source or destination byte.
const char* routeSourceName(uint8_t source);
const char* routeDestName(uint8_t dest);  // "none" for 88 and above

}  // namespace copper

namespace copper {

// What a parameter's byte means in musical units, for the reference (docs/reference.md, made by
// songc --reference). The unit picks the conversion paramValueText applies.
enum class ParamUnit : uint8_t {
  pan, semitones, cents, level, oscMode, ring, colour, filterMode, svfCutoff, resonance, routing, balance,
  shaperMode, drive, shaperA, shaperB, attack, halfLife, sustainLevel, sustainSlope, lfoShape, onOff, lfoRate,
  cycle, polarity, amount, retrigger, volume, returnLevel, sendLevel, effectSend, fxOrder, bassBoost, delayMix,
  delayFeedback, delayTime, delayRate, delayDepth, compMode, compStereo, lookahead, threshold, ratio,
  compAttack, compRelease, compGain, reverbDecay, reverbDamping, reverbLowCut, masterDelayMix,
  masterDelayTime, cutCoefficient, reserved,
};

struct ParamMeaning {
  ParamUnit unit;
  const char* text;  // one line for musicians
};

extern const ParamMeaning patchParamMeanings[patchParamCount];
extern const ParamMeaning masterParamMeanings[masterParamCount];
extern const char* const routeSourceMeanings[routeSourceCount];

// The names of an enumerated unit's values 0, 1, 2 ... (empty for the other units).
std::vector<std::string> paramValueNames(ParamUnit unit);

// The byte value p read in the unit ("1.2 kHz", "186 ms", "-6.0 dB", "saw" ...).
std::string paramValueText(ParamUnit unit, double p);

// The conversions behind paramValueText, at 44100 Hz; a test holds them against the synthesizer.
constexpr double frameMs = 128.0 / 44.1;
double svfCutoffHz(double p);         // state-variable modes 1 to 5, two times oversampled
double ladderCutoffHz(double p);      // ladder modes 6 and 7
double attackMs(double p);            // envelope level 0 to full
double halfLifeMs(double p);          // decay and release: time to fall to half (-6 dB)
double sustainSlopeDbPerSecond(double p);
double lfoRateHz(double p);
double delayRateHz(double p);         // the modulated delay's LFO

// Phonemes of the texts, in the reader's matching order, with a word that holds the sound.
struct PhonemeName {
  const char* name;
  const char* example;
};
constexpr int phonemeNameCount = 51;
extern const PhonemeName phonemeNames[phonemeNameCount];

}  // namespace copper

namespace copper {

// The values a host or an editor offers for a patch byte: an enumeration's labels, otherwise 0
// to 127 (a song may store up to 255, and routes push a value to 128).
struct ParamRange {
  uint8_t lowest, highest;
};
ParamRange patchParamRange(int index);
constexpr int voiceLimitMost = voiceLimitHighest;  // the compiler accepts 1 to 64, as the bank edits hold
constexpr uint8_t routeAmountNeutral = 64;  // adds nothing
constexpr uint8_t routeAmountHighest = 128;  // adds the whole source
std::string routeAmountText(double amount);  // "x +0.50"

// A bank as a song source: one `patch P "name"` block per record (90 + 3R bytes), naming only
// the bytes that differ from neutral, then the routes; songc compiles it back to the same bytes.
// A route whose destination is none (88 and up) has no name in a source and is left out.
std::string bankSourceText(const std::vector<std::vector<uint8_t>>& patches, const std::vector<std::string>& names);

}  // namespace copper
