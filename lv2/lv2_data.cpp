// Writes the bundle's generated data at build time: the control ports from the compiler's
// parameter tables, a preset for every patch of the given song sources, the manifest that lists
// them, and the built-in song's program names for the plugin.
// Usage: lv2_data BUNDLE_DIR MANIFEST_TEMPLATE NAMES_CPP BUILTIN_SONG [SONG...]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/ports.h"
#include "compiler/params.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {
namespace {

namespace P = lv2ports;

std::string symbolOf(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

struct Control {
  uint32_t index;
  std::string symbol, name, comment;
  int lowest, highest, neutral;
  bool enumeration;
  std::vector<std::pair<int, std::string>> points;
};

// The group a host shows a control in: the part of its name before the dot ("osc1", "env2",
// "route3"), "voice" or "channel" for the plain names, none for the program.
std::string groupOf(const Control& c) {
  if (c.index == P::program) return "";
  const size_t dot = c.name.find('.');
  if (dot != std::string::npos) return c.name.substr(0, dot);
  return c.index >= P::firstByte + firstChannelParam && c.index < P::firstByte + patchParamCount ? "channel" : "voice";
}

// The values the reference's columns show, for a control whose every value has no label.
std::vector<std::pair<int, std::string>> landmarks(int highest, std::string (*text)(int, const void*), const void* ctx) {
  std::vector<std::pair<int, std::string>> points;
  for (int v = 0; v <= highest; v += 16) points.emplace_back(v, text(v, ctx));
  if (points.back().first != highest) points.emplace_back(highest, text(highest, ctx));
  return points;
}

std::vector<Control> controls() {
  std::vector<Control> list;
  list.push_back({P::program, "program", "program",
                  "The program whose patch the other controls edit (0 to 127; one beyond the bank edits nothing).",
                  0, 127, 0, false, {}});
  for (int i = 0; i < patchParamCount; i++) {
    const ParamMeaning& m = patchParamMeanings[i];
    const ParamRange r = patchParamRange(i);
    Control c{P::firstByte + i, symbolOf(patchParams[i].name), patchParams[i].name, m.text, r.lowest, r.highest,
              patchParams[i].neutral, false, {}};
    const std::vector<std::string> labels = paramValueNames(m.unit);
    if (!labels.empty()) {
      c.enumeration = true;
      for (size_t k = 0; k < labels.size(); k++) c.points.emplace_back(int(k), labels[k]);
    } else {
      c.points = landmarks(r.highest, [](int v, const void* u) { return paramValueText(*static_cast<const ParamUnit*>(u), v); },
                           &m.unit);
    }
    list.push_back(c);
  }
  list.push_back({P::firstByte + patchParamCount, "voiceLimit", "voiceLimit",
                  "the most voices one channel on the patch may own", 1, voiceLimitMost, 1, false, {}});
  for (int k = 0; k < P::routeSlots; k++) {
    const std::string route = "route" + std::to_string(k + 1);
    const uint32_t at = P::firstRoute + P::routeFields * k;
    Control source{at, route + "_source", route + ".source", "what the route reads", 0, routeSourceCount - 1, 0, true, {}};
    for (int s = 0; s < routeSourceCount; s++) source.points.emplace_back(s, routeSources[s]);
    Control amount{at + 1, route + "_amount", route + ".amount",
                   "adds source x (amount - 64) / 64 to the destination at every frame", 0, routeAmountHighest,
                   routeAmountNeutral, false, {}};
    amount.points = landmarks(routeAmountHighest, [](int v, const void*) { return routeAmountText(v); }, nullptr);
    Control dest{at + 2, route + "_destination", route + ".destination",
                 "the parameter the route changes; none leaves the slot empty", 0, P::routeNone, P::routeNone, true, {}};
    for (int d = 0; d < patchParamCount; d++) dest.points.emplace_back(d, patchParams[d].name);
    dest.points.emplace_back(P::routeNone, "none");
    list.push_back(source);
    list.push_back(amount);
    list.push_back(dest);
  }
  return list;
}

std::string controlsTtl(const std::vector<Control>& list) {
  std::ostringstream o;
  o << "# Generated by lv2_data from the compiler's parameter tables; do not edit.\n"
       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
  std::vector<std::string> groups;
  for (const Control& c : list) {
    const std::string g = groupOf(c);
    if (!g.empty() && std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  for (const std::string& g : groups) {
    o << "<" << P::groupPrefix << g << ">\n\ta pg:Group ;\n\tlv2:symbol " << quoted(g) << " ;\n\trdfs:label "
      << quoted(patchGroupLabel(g)) << " .\n\n";
  }
  o << "<" << P::pluginUri << ">\n\tlv2:port ";
  for (size_t n = 0; n < list.size(); n++) {
    const Control& c = list[n];
    o << (n ? " , " : "") << "[\n"
      << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << c.index << " ;\n"
      << "\t\tlv2:symbol " << quoted(c.symbol) << " ;\n"
      << "\t\tlv2:name " << quoted(c.name) << " ;\n"
      << "\t\trdfs:comment " << quoted(c.comment) << " ;\n"
      << "\t\tlv2:default " << c.neutral << " ;\n"
      << "\t\tlv2:minimum " << c.lowest << " ;\n"
      << "\t\tlv2:maximum " << c.highest << " ;\n";
    if (!groupOf(c).empty()) o << "\t\tpg:group <" << P::groupPrefix << groupOf(c) << "> ;\n";
    o << "\t\tlv2:portProperty lv2:integer" << (c.enumeration ? " , lv2:enumeration" : "");
    for (size_t k = 0; k < c.points.size(); k++) {
      o << (k ? " , " : " ;\n\t\tlv2:scalePoint ") << "[ rdfs:label " << quoted(c.points[k].second)
        << " ; rdf:value " << c.points[k].first << " ]";
    }
    o << "\n\t]";
  }
  o << " .\n";
  return o.str();
}

struct Preset {
  std::string uri, label;
  std::vector<uint8_t> record;  // 90 + 3R bytes
};

// The control values that show a patch: its bytes and its first route slots.
std::vector<std::pair<std::string, int>> portValues(const std::vector<uint8_t>& r) {
  std::vector<std::pair<std::string, int>> values;
  for (int i = 0; i < patchParamCount; i++) values.emplace_back(symbolOf(patchParams[i].name), r[i]);
  values.emplace_back("voiceLimit", r[patchParamCount]);
  const int routes = r[patchParamCount + 1];
  for (int k = 0; k < P::routeSlots; k++) {
    const std::string route = "route" + std::to_string(k + 1);
    const uint8_t* t = k < routes ? &r[patchParamCount + 2 + 3 * k] : nullptr;
    values.emplace_back(route + "_source", t ? (t[0] < routeSourceCount ? t[0] : routeSourceCount - 1) : 0);
    values.emplace_back(route + "_amount", t ? (t[1] < routeAmountHighest ? t[1] : routeAmountHighest) : routeAmountNeutral);
    values.emplace_back(route + "_destination", t && t[2] < P::routeNone ? t[2] : P::routeNone);
  }
  return values;
}

std::string presetsTtl(const std::vector<Preset>& presets) {
  std::ostringstream o;
  o << "# Generated by lv2_data from the song sources' patches; do not edit.\n"
       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
       "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";
  for (const Preset& p : presets) {
    o << "\n<" << p.uri << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << P::pluginUri << "> ;\n"
      << "\trdfs:label " << quoted(p.label) << " ;\n\tlv2:port ";
    const auto values = portValues(p.record);
    for (size_t k = 0; k < values.size(); k++) {
      o << (k ? " , " : "") << "[ lv2:symbol " << quoted(values[k].first) << " ; pset:value " << values[k].second
        << ".0 ]";
    }
    o << " ;\n\tstate:state [\n\t\t<" << P::patchKey << "> \"" << base64(p.record) << "\"^^xsd:base64Binary ;\n"
      << "\t\t<" << P::patchNameKey << "> " << quoted(p.label) << "\n\t] .\n";
  }
  return o.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

std::string stemOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: lv2_data BUNDLE_DIR MANIFEST_TEMPLATE SONG...\n";
    return 2;
  }
  const std::string bundle = argv[1];
  std::vector<Preset> presets;
  std::map<std::string, int> labels;
  for (int a = 3; a < argc; a++) {
    std::ifstream in(argv[a], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SongData song;
    std::string error;
    // A song or a bank file of patches (without an end tick).
    if (!in || !songParseBank(text.str(), argv[a], song, error)) {
      std::cerr << "lv2_data: " << (error.empty() ? std::string("cannot read ") + argv[a] : error) << "\n";
      return 1;
    }
    const std::string stem = symbolOf(stemOf(argv[a]));
    for (size_t p = 0; p < song.patches.size(); p++) {
      const PatchData& patch = song.patches[p];
      if (!patch.defined) continue;
      std::string label = patch.name.empty() ? stem + " " + std::to_string(p) : patch.name;
      // A name already taken by another song's patch gets its song's name after it.
      if (labels[label]++) label += " (" + stemOf(argv[a]) + ")";
      presets.push_back({P::presetPrefix + stem + ":" + std::to_string(p), label, patchRecord(patch)});
    }
  }
  std::ifstream templ(argv[2], std::ios::binary);
  std::stringstream manifest;
  manifest << templ.rdbuf();
  manifest << "\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n\n<" << P::pluginUri
           << "> rdfs:seeAlso <controls.ttl> .\n";
  for (const Preset& p : presets) {
    manifest << "\n<" << p.uri << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << P::pluginUri
             << "> ;\n\trdfs:seeAlso <presets.ttl> .\n";
  }
  if (!writeFile(bundle + "/controls.ttl", controlsTtl(controls())) ||
      !writeFile(bundle + "/presets.ttl", presetsTtl(presets)) || !writeFile(bundle + "/manifest.ttl", manifest.str())) {
    std::cerr << "lv2_data: cannot write into " << bundle << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace copper

int main(int argc, char** argv) { return copper::run(argc, argv); }
