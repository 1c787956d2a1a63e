// What the editor shows of a patch: its parameters in the reference's groups, each value as the
// reference writes it (the compiler's tables' texts), and a typed value read back into a byte.
#pragma once
#include <string>
#include <vector>

namespace copper {

struct ParamGroup {
  std::string label;         // "Oscillator 1", "Envelope 2", "Chorus/delay"
  std::vector<int> indices;  // patch bytes (88: the voice limit)
};

// The groups in the reference's order: voice, oscillators, filters, waveshaper, envelopes, LFOs,
// then the channel's volume and sends, channel waveshaper, chorus/delay, compressor.
const std::vector<ParamGroup>& paramGroups();

// "filter1.cutoff"; "voiceLimit" for byte 88.
std::string paramName(int index);
// The part after the group's dot ("cutoff"), or the whole name.
std::string paramShortName(int index);
// The byte's meaning in the reference's words.
std::string paramMeaning(int index);
int paramLowest(int index);
int paramHighest(int index);
int paramNeutral(int index);
// "13.9 kHz", "ladder low-pass", "186 ms"; the voice limit as a count.
std::string paramText(int index, int value);
// The labels of an enumerated parameter (empty for the others).
std::vector<std::string> paramLabels(int index);

// A typed value: a bare integer is the byte; a label picks its value; a number with a unit
// ("440 Hz", "1.2 kHz", "-6 dB", "90 ms") picks the byte whose text is nearest it. -1 when
// nothing in the parameter's range reads like it.
int paramParse(int index, const std::string& typed);

}  // namespace copper
