// The parameter view over the compiler's tables; nothing here knows a unit's arithmetic.
#include "editor/param_view.h"
#include <cctype>
#include <cmath>
#include <cstdlib>
#include "compiler/params.h"
#include "synth/bank_edit.h"

namespace copper {

namespace {

// Tests the voice limit before touching patchParams, as the functions below do. "filter1.cutoff"
// gives "filter1"; a name without a dot falls to "channel" or "voice" by its position against
// firstChannelParam.
std::string groupKey(int index) {
  if (index == patchVoiceLimit) return "voice";
  const std::string name = patchParams[index].name;
  const size_t dot = name.find('.');
  if (dot != std::string::npos) return name.substr(0, dot);
  return index >= firstChannelParam ? "channel" : "voice";
}

std::string lower(std::string s) {
  // tolower is undefined for a negative char, which a non-ASCII byte can be, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

// The number a text starts with, its multiplier word (k) and its unit; false when it has none.
bool numberOf(const std::string& text, double& value, std::string& unit) {
  std::string t = trim(text);
  // Caught before strtod, which would read an infinity: the difference of two infinities is NaN,
  // while -1e9 against -1e9 gives distance 0.
  if (t == "-inf dB" || t.rfind("-inf", 0) == 0) {
    value = -1e9;
    unit = lower(trim(t.substr(4)));
    return true;
  }
  const char* start = t.c_str();
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start) return false;
  std::string rest = trim(end);
  // Scales to the smaller unit so that both sides of a comparison agree: "1.2 kHz" becomes 1200
  // and "hz", "1.5 s" becomes 1500 and "ms". The s must stand alone, or any unit beginning with s
  // would match.
  if (rest.rfind("kHz", 0) == 0) {
    value *= 1000;
    rest = "Hz" + rest.substr(3);
  } else if (rest == "s" || rest.rfind("s ", 0) == 0) {
    value *= 1000;
    rest = "ms" + rest.substr(1);
  }
  unit = lower(rest);
  return true;
}

// The texts of the decay and release read "half in 90 ms", "instant".
std::string withoutPrefix(const std::string& text) {
  if (text.rfind("half in ", 0) == 0) return text.substr(8);
  if (text == "instant") return "0 ms";
  if (text == "holds") return "0 dB/s";
  if (text == "off") return "0 dB";
  if (text == "centre") return "0";
  return text;
}

}  // namespace

const std::vector<ParamGroup>& paramGroups() {
  // Built on the first call and kept, so the returned reference stays valid. The labels' order
  // sets the groups' order, and a label without parameters is dropped.
  static const std::vector<ParamGroup> groups = [] {
    std::vector<ParamGroup> out;
    for (const auto& [key, label] : patchGroupLabels) {
      ParamGroup g{label, {}};
      for (int i = 0; i < patchByteCount; i++)
        if (groupKey(i) == key) g.indices.push_back(i);
      if (!g.indices.empty()) out.push_back(g);
    }
    return out;
  }();
  return groups;
}

std::string paramName(int index) { return index == patchVoiceLimit ? "voiceLimit" : patchParams[index].name; }

std::string paramShortName(int index) {
  const std::string name = paramName(index);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string paramMeaning(int index) {
  if (index == patchVoiceLimit) return "the most voices one channel on the patch may own";
  return patchParamMeanings[index].text;
}

int paramLowest(int index) { return index == patchVoiceLimit ? voiceLimitLowest : patchParamRange(index).lowest; }
int paramHighest(int index) { return index == patchVoiceLimit ? voiceLimitMost : patchParamRange(index).highest; }
int paramNeutral(int index) { return index == patchVoiceLimit ? 8 : patchParams[index].neutral; }

std::string paramText(int index, int value) {
  if (index == patchVoiceLimit) return std::to_string(value) + (value == 1 ? " voice" : " voices");
  const ParamUnit unit = patchParamMeanings[index].unit;
  const std::vector<std::string> labels = paramValueNames(unit);
  // A value past the last label is shown as its number and never reaches paramValueText.
  if (!labels.empty() && value >= static_cast<int>(labels.size())) return std::to_string(value);
  return paramValueText(unit, value);
}

std::vector<std::string> paramLabels(int index) {
  if (index == patchVoiceLimit) return {};
  return paramValueNames(patchParamMeanings[index].unit);
}

// Tries the strictest reading first: byte, label, exact text, then nearest number.
int paramParse(int index, const std::string& typed) {
  const std::string t = trim(typed);
  if (t.empty()) return -1;
  const int lowest = paramLowest(index), highest = paramHighest(index);
  // A bare integer is the byte itself.
  char* end = nullptr;
  const long whole = std::strtol(t.c_str(), &end, 10);
  // An integer out of range ends here instead of being tried as a quantity: with a highest of 127,
  // "440" gives -1 while "440 Hz" goes on. An overflowing number saturates in strtol and fails the
  // same test.
  if (*end == '\0') return whole >= lowest && whole <= highest ? static_cast<int>(whole) : -1;
  const std::vector<std::string> labels = paramLabels(index);
  for (size_t v = 0; v < labels.size(); v++)
    if (lower(labels[v]) == lower(t)) return static_cast<int>(v);
  // A value's own text ("centre", "instant", "10.0 ms") is that value.
  for (int v = lowest; v <= highest; v++)
    if (lower(paramText(index, v)) == lower(t)) return v;
  double want = 0;
  std::string unit;
  if (!numberOf(t, want, unit)) return -1;
  int best = -1;
  double bestDistance = 0;
  for (int v = lowest; v <= highest; v++) {
    double have = 0;
    std::string haveUnit;
    if (!numberOf(withoutPrefix(paramText(index, v)), have, haveUnit)) continue;
    // "75% left" and "50% right" share a unit word only in their sign.
    if (haveUnit.find("left") != std::string::npos) have = -have;
    std::string wantUnit = unit;
    double w = want;
    if (wantUnit.find("left") != std::string::npos) w = -w;
    // Cuts the side off, since the sign now carries it: "% left" and "% right" both become "%", so
    // 75% left and 50% right lie 125 apart.
    auto base = [](std::string u) {
      for (const char* side : {"left", "right"}) {
        const size_t at = u.find(side);
        if (at != std::string::npos) u.erase(at);
      }
      return trim(u);
    };
    // A number typed without a unit, such as "1.5", is compared with every value, in Hz or ms
    // where numberOf scaled it.
    if (!wantUnit.empty() && base(wantUnit) != base(haveUnit)) continue;
    const double distance = std::fabs(have - w);
    // Strictly less, so a tie keeps the lower byte. Distance has no limit: a number far outside
    // the range still picks the closest value.
    if (best < 0 || distance < bestDistance) {
      best = v;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace copper
