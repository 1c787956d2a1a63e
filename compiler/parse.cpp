// Song source parser: statements, patterns placed over a harmony track, controller curves.
#include "compiler/parse.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

namespace copper {

namespace {

constexpr double pi = 3.14159265358979323846;

struct SourceError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw SourceError{message}; }

// Edit distance, letters compared without case: a typo or a wrong capital is one step.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean 'x'?)" for the closest name within two edits (or a third of a long word), else "".
std::string didYouMean(std::string_view word, const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& n : names) {
    const size_t d = editDistance(word, n);
    if (d < bestDistance) {
      bestDistance = d;
      best = &n;
    }
  }
  return best ? " (did you mean '" + *best + "'?)" : std::string();
}

std::vector<std::string> namesOf(const ParamName* table, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(table[i].name);
  return out;
}

template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

const std::vector<std::string> statementNames = {
    "ticksPerBeat", "beatsPerBar", "endTick", "tempo", "master", "patch", "text", "speechBlockSize", "channel",
    "chord", "progression", "harmony", "pattern", "play", "cc", "program", "restate", "section",
    "title", "artist"};

std::vector<std::string> tokenize(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '#') break;  // a comment starts a token; inside one (F#3) it is a sharp
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) fail("unterminated string");
      out.push_back(line.substr(i, end - i + 1));  // keeps the quotes to tell strings apart
      i = end + 1;
      continue;
    }
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool isString(const std::string& t) { return t.size() >= 2 && t.front() == '"'; }

std::string unquote(const std::string& t) {
  if (!isString(t)) fail("expected a quoted string, found '" + t + "'");
  return t.substr(1, t.size() - 2);
}

// 64-bit on every platform: a Windows long holds no 32-bit unsigned value.
int64_t parseInt(const std::string& t, int64_t lo, int64_t hi, const char* what) {
  char* end = nullptr;
  int64_t v = std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || *end != 0) fail(std::string("expected a number for ") + what + ", found '" + t + "'");
  if (v < lo || v > hi)
    fail(std::string(what) + " " + t + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

double parseReal(const std::string& t, const char* what) {
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (t.empty() || *end != 0) fail(std::string("expected a number for ") + what + ", found '" + t + "'");
  return v;
}

struct ChordDef {
  int root;                // bass note, ^0
  std::vector<int> tones;  // voicing, ^1 upwards
};

struct PitchSpec {
  bool chordTone = false;
  int value = 0;  // key number, or chord tone index (0 = root)
  int shift = 0;  // semitones from octave marks
};

struct PatternNote {
  int step;
  int steps;
  std::vector<PitchSpec> pitches;
  int velocity;  // 0: the pattern's default
};

struct Pattern {
  uint32_t stepTicks = 0;
  int gatePercent = 100;
  uint32_t gateTicks = 0;  // fixed length when not 0
  int velocity = 100;
  int length = 0;  // steps
  std::vector<PatternNote> notes;
};

struct HarmonySpan {
  uint32_t start, end;
  const ChordDef* chord;
};

struct NoteSpan {
  uint32_t start, end;
  int key, velocity;
  uint32_t order;
};

struct Restate {
  uint32_t tick;
  int line;
};

class Parser {
 public:
  Parser(SongData& song) : song_(song) {
    for (int i = 0; i < masterParamCount; ++i) song_.master[i] = masterParams[i].neutral;
  }

  void run(const std::string& text, const std::string& fileName);

 private:
  SongData& song_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  int lineNo_ = 0;
  uint32_t beatsPerBar_ = 4;
  bool endSet_ = false;
  uint32_t order_ = 0;
  std::map<std::string, ChordDef> chords_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> progressions_;
  std::vector<HarmonySpan> harmony_;
  std::map<std::string, Pattern> patterns_;
  std::vector<NoteSpan> notes_[16];
  std::vector<Restate> restates_;

  bool nextLine(std::vector<std::string>& tokens);
  std::vector<std::string> blockLine(const char* block);
  void statement(const std::vector<std::string>& t);

  uint32_t barTicks() const { return beatsPerBar_ * song_.ticksPerBeat; }
  uint32_t position(const std::string& t) const;
  uint32_t duration(const std::string& t) const;
  uint32_t harmonyDuration(const std::string& t) const;
  int channelArg(const std::string& t) const { return int(parseInt(t, 0, 15, "channel")); }
  int noteName(const std::string& t, size_t& i) const;
  PitchSpec pitch(const std::string& part) const;
  const ChordDef& chordAt(uint32_t tick) const;

  void parseMaster();
  void parsePatch(const std::vector<std::string>& t);
  void parseChannel(const std::vector<std::string>& t);
  void parseChord(const std::vector<std::string>& t);
  void parseProgression(const std::vector<std::string>& t);
  void parseHarmony(const std::vector<std::string>& t);
  void parsePattern(const std::vector<std::string>& t);
  void parsePlay(const std::vector<std::string>& t);
  void parseCc(const std::vector<std::string>& t);
  void addLaneEvent(int channel, int lane, uint32_t tick, uint8_t a, uint8_t b);
  void finish();
};

bool Parser::nextLine(std::vector<std::string>& tokens) {
  while (next_ < lines_.size()) {
    lineNo_ = int(next_) + 1;
    tokens = tokenize(lines_[next_++]);
    if (!tokens.empty()) return true;
  }
  return false;
}

std::vector<std::string> Parser::blockLine(const char* block) {
  std::vector<std::string> t;
  if (!nextLine(t)) fail(std::string("the ") + block + " block has no 'end'");
  return t;
}

// Positions: BAR[:BEAT][+TICKS|-TICKS], bars and beats counted from 1; or @TICK.
uint32_t Parser::position(const std::string& t) const {
  if (!t.empty() && t[0] == '@') return uint32_t(parseInt(t.substr(1), 0, 0xFFFFFFFFLL, "tick"));
  size_t i = 0;
  auto number = [&](const char* what) {
    size_t s = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (s == i) fail(std::string("bad position '") + t + "' (expected BAR[:BEAT][+TICKS] or @TICK)");
    return parseInt(t.substr(s, i - s), 1, 100000, what);
  };
  int64_t bar = number("bar");
  int64_t beat = 1;
  if (i < t.size() && t[i] == ':') {
    ++i;
    beat = number("beat");
  }
  int64_t offset = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    bool minus = t[i] == '-';
    ++i;
    offset = parseInt(t.substr(i), 0, 0xFFFFFF, "tick offset");
    if (minus) offset = -offset;
    i = t.size();
  }
  if (i != t.size()) fail("bad position '" + t + "'");
  int64_t tick = (bar - 1) * int64_t(barTicks()) + (beat - 1) * int64_t(song_.ticksPerBeat) + offset;
  if (tick < 0) fail("position '" + t + "' lies before the song's start");
  return uint32_t(tick);
}

// Durations: TICKS, N/M of a whole note, Nb beats, Nbar bars.
uint32_t Parser::duration(const std::string& t) const {
  uint32_t v;
  if (size_t slash = t.find('/'); slash != std::string::npos) {
    int64_t n = parseInt(t.substr(0, slash), 1, 1000, "duration");
    int64_t m = parseInt(t.substr(slash + 1), 1, 1000, "duration");
    int64_t whole = 4 * int64_t(song_.ticksPerBeat) * n;
    if (whole % m) fail("duration " + t + " is not a whole number of ticks");
    v = uint32_t(whole / m);
  } else if (t.size() > 3 && t.compare(t.size() - 3, 3, "bar") == 0) {
    v = uint32_t(parseInt(t.substr(0, t.size() - 3), 1, 100000, "duration")) * barTicks();
  } else if (t.size() > 1 && t.back() == 'b') {
    v = uint32_t(parseInt(t.substr(0, t.size() - 1), 1, 100000, "duration")) * song_.ticksPerBeat;
  } else {
    v = uint32_t(parseInt(t, 1, 0xFFFFFF, "duration"));
  }
  return v;
}

// Harmony lengths: N bars, or Nb beats.
uint32_t Parser::harmonyDuration(const std::string& t) const {
  if (t.size() > 1 && t.back() == 'b')
    return uint32_t(parseInt(t.substr(0, t.size() - 1), 1, 100000, "chord length")) * song_.ticksPerBeat;
  return uint32_t(parseInt(t, 1, 100000, "chord length")) * barTicks();
}

// C4 is key 60; accidentals # and b.
int Parser::noteName(const std::string& t, size_t& i) const {
  static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (i >= t.size() || t[i] < 'A' || t[i] > 'G') fail("bad note '" + t + "'");
  int pc = base[t[i] - 'A'];
  ++i;
  while (i < t.size() && (t[i] == '#' || t[i] == 'b')) pc += t[i++] == '#' ? 1 : -1;
  size_t s = i;
  if (i < t.size() && t[i] == '-') ++i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (s == i) fail("note '" + t + "' needs an octave");
  // strtol saturates where atoi overflows; an octave this far out has no key anyway.
  const long octave = std::strtol(t.substr(s, i - s).c_str(), nullptr, 10);
  if (octave < -10 || octave > 20) fail("note '" + t + "' is outside keys 0..127");
  int key = 12 * (static_cast<int>(octave) + 1) + pc;
  if (key < 0 || key > 127) fail("note '" + t + "' is outside keys 0..127");
  return key;
}

PitchSpec Parser::pitch(const std::string& part) const {
  PitchSpec p;
  size_t i = 0;
  if (!part.empty() && part[0] == '^') {
    p.chordTone = true;
    size_t s = ++i;
    while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) ++i;
    if (s == i) fail("chord tone '" + part + "' needs a number");
    p.value = std::atoi(part.substr(s, i - s).c_str());
  } else {
    p.value = noteName(part, i);
  }
  for (; i < part.size(); ++i) {
    if (part[i] == '\'') p.shift += 12;
    else if (part[i] == ',') p.shift -= 12;
    else fail("bad note '" + part + "'");
  }
  return p;
}

const ChordDef& Parser::chordAt(uint32_t tick) const {
  for (const HarmonySpan& h : harmony_)
    if (tick >= h.start && tick < h.end) return *h.chord;
  fail("a chord tone at tick " + std::to_string(tick) + " has no chord: the harmony does not cover it");
}

void Parser::addLaneEvent(int channel, int lane, uint32_t tick, uint8_t a, uint8_t b) {
  song_.channels[channel].lanes[lane].push_back({tick, a, b, order_++});
}

void Parser::parseMaster() {
  for (;;) {
    std::vector<std::string> t = blockLine("master");
    if (t[0] == "end") return;
    size_t i = 0;
    std::string group;
    if (masterParamIndex(t[0]) < 0 && masterParamGroup(t[0])) group = t[i++] + ".";
    if ((t.size() - i) % 2) fail("expected name and value pairs");
    for (; i < t.size(); i += 2) {
      int index = masterParamIndex(group + t[i]);
      if (index < 0)
        fail("unknown master parameter '" + group + t[i] + "'" +
             didYouMean(group + t[i], namesOf(masterParams, masterParamCount)));
      song_.master[index] = uint8_t(parseInt(t[i + 1], 0, 255, (group + t[i]).c_str()));
    }
  }
}

void Parser::parsePatch(const std::vector<std::string>& t) {
  if (t.size() < 2 || t.size() > 3) fail("usage: patch PROGRAM [\"name\"]");
  size_t program = size_t(parseInt(t[1], 0, 127, "program"));
  if (program >= song_.patches.size()) song_.patches.resize(program + 1);
  PatchData& p = song_.patches[program];
  if (p.defined) fail("patch " + t[1] + " is defined twice");
  p.defined = true;
  if (t.size() == 3) p.name = unquote(t[2]);
  for (int i = 0; i < patchParamCount; ++i) p.params[i] = patchParams[i].neutral;
  for (;;) {
    std::vector<std::string> l = blockLine("patch");
    if (l[0] == "end") break;
    if (l[0] == "voiceLimit") {
      if (l.size() != 2) fail("usage: voiceLimit N");
      p.voiceLimit = int(parseInt(l[1], 1, 64, "voiceLimit"));
      continue;
    }
    if (l[0] == "route") {
      if (l.size() != 4) fail("usage: route SOURCE AMOUNT DESTINATION");
      int src = routeSourceIndex(l[1]);
      if (src < 0)
        fail("unknown route source '" + l[1] + "'" +
             didYouMean(l[1], std::vector<std::string>(routeSources, routeSources + routeSourceCount)));
      int amount = int(parseInt(l[2], 0, 255, "route amount"));
      int dest = patchParamIndex(l[3]);
      if (dest < 0)
        fail("unknown route destination '" + l[3] + "'" + didYouMean(l[3], namesOf(patchParams, patchParamCount)));
      if (p.routes.size() == 255) fail("a patch holds at most 255 routes");
      p.routes.push_back({uint8_t(src), uint8_t(amount), uint8_t(dest)});
      continue;
    }
    size_t i = 0;
    std::string group;
    if (patchParamIndex(l[0]) < 0 && patchParamGroup(l[0])) group = l[i++] + ".";
    if ((l.size() - i) % 2 || i == l.size()) fail("expected name and value pairs");
    for (; i < l.size(); i += 2) {
      int index = patchParamIndex(group + l[i]);
      if (index < 0)
        fail("unknown patch parameter '" + group + l[i] + "'" +
             didYouMean(group + l[i], namesOf(patchParams, patchParamCount)));
      p.params[index] = uint8_t(parseInt(l[i + 1], 0, 255, (group + l[i]).c_str()));
    }
  }
  if (p.voiceLimit < 0) fail("patch " + t[1] + " has no voiceLimit");
}

// Channel set-up: values sent at tick 0.
void Parser::parseChannel(const std::vector<std::string>& t) {
  if (t.size() < 2 || t.size() > 3) fail("usage: channel C [\"name\"]");
  int c = channelArg(t[1]);
  if (t.size() == 3) song_.channels[c].name = unquote(t[2]);
  for (;;) {
    std::vector<std::string> l = blockLine("channel");
    if (l[0] == "end") return;
    if (l[0] == "program" && l.size() == 2) {
      addLaneEvent(c, laneProgram, 0, uint8_t(parseInt(l[1], 0, 127, "program")), 0);
    } else if (l[0] == "bend" && l.size() == 3) {
      addLaneEvent(c, laneBend, 0, uint8_t(parseInt(l[1], 0, 255, "bend byte")),
                   uint8_t(parseInt(l[2], 0, 255, "bend byte")));
    } else if (l[0].size() == 3 && l[0].compare(0, 2, "cc") == 0 && l[0][2] >= '1' && l[0][2] <= '7' && l.size() == 2) {
      addLaneEvent(c, laneCc1 + (l[0][2] - '1'), 0, uint8_t(parseInt(l[1], 0, 255, "controller value")), 0);
    } else {
      fail("in a channel block: program P, bend B1 B2 or ccK VALUE (K = 1..7)");
    }
  }
}

// chord NAME ROOT : TONE TONE ...
void Parser::parseChord(const std::vector<std::string>& t) {
  if (t.size() < 5 || t[3] != ":") fail("usage: chord NAME ROOT : TONE TONE ...");
  ChordDef d;
  size_t i = 0;
  d.root = noteName(t[2], i);
  for (size_t k = 4; k < t.size(); ++k) {
    i = 0;
    d.tones.push_back(noteName(t[k], i));
  }
  chords_[t[1]] = d;
}

void Parser::parseProgression(const std::vector<std::string>& t) {
  if (t.size() < 3) fail("usage: progression NAME CHORD:LENGTH ...");
  auto& list = progressions_[t[1]];
  list.clear();
  for (size_t k = 2; k < t.size(); ++k) {
    size_t colon = t[k].find(':');
    if (colon == std::string::npos) fail("expected CHORD:LENGTH, found '" + t[k] + "'");
    list.push_back({t[k].substr(0, colon), t[k].substr(colon + 1)});
  }
}

// harmony POS CHORD:LENGTH | PROGRESSION | PROGRESSION*N ...
void Parser::parseHarmony(const std::vector<std::string>& t) {
  if (t.size() < 3) fail("usage: harmony POS CHORD:LENGTH ...");
  uint32_t tick = position(t[1]);
  auto place = [&](const std::string& name, const std::string& len) {
    auto c = chords_.find(name);
    if (c == chords_.end()) fail("unknown chord '" + name + "'" + didYouMean(name, keysOf(chords_)));
    uint32_t end = tick + harmonyDuration(len);
    harmony_.erase(std::remove_if(harmony_.begin(), harmony_.end(),
                                  [&](const HarmonySpan& h) { return h.start >= tick && h.end <= end; }),
                   harmony_.end());
    for (const HarmonySpan& h : harmony_)
      if (h.start < end && tick < h.end) fail("chord '" + name + "' overlaps an earlier harmony span");
    harmony_.push_back({tick, end, &c->second});
    tick = end;
  };
  for (size_t k = 2; k < t.size(); ++k) {
    const std::string& item = t[k];
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      place(item.substr(0, colon), item.substr(colon + 1));
      continue;
    }
    size_t star = item.find('*');
    std::string name = item.substr(0, star);
    int64_t times = star == std::string::npos ? 1 : parseInt(item.substr(star + 1), 1, 1000, "repeat count");
    auto prog = progressions_.find(name);
    if (prog == progressions_.end())
      fail("unknown progression '" + name + "'" + didYouMean(name, keysOf(progressions_)));
    for (int64_t r = 0; r < times; ++r)
      for (const auto& [chord, len] : prog->second) place(chord, len);
  }
}

// pattern NAME step DURATION [gate PERCENT% | gate TICKS] [vel V] ... tokens ... end
void Parser::parsePattern(const std::vector<std::string>& t) {
  if (t.size() < 2) fail("usage: pattern NAME step DURATION [gate G] [vel V]");
  Pattern p;
  for (size_t k = 2; k < t.size(); k += 2) {
    if (k + 1 >= t.size()) fail("pattern option '" + t[k] + "' needs a value");
    if (t[k] == "step") p.stepTicks = duration(t[k + 1]);
    else if (t[k] == "gate" && t[k + 1].back() == '%') p.gatePercent = int(parseInt(t[k + 1].substr(0, t[k + 1].size() - 1), 1, 100, "gate"));
    else if (t[k] == "gate") p.gateTicks = duration(t[k + 1]);
    else if (t[k] == "vel") p.velocity = int(parseInt(t[k + 1], 1, 127, "velocity"));
    else fail("unknown pattern option '" + t[k] + "'" + didYouMean(t[k], {"step", "gate", "vel"}));
  }
  if (!p.stepTicks) fail("pattern " + t[1] + " needs a step");
  PatternNote* last = nullptr;
  for (;;) {
    std::vector<std::string> l = blockLine("pattern");
    if (l[0] == "end") break;
    for (const std::string& tok : l) {
      if (tok == "|") continue;
      if (tok == ".") {
        last = nullptr;
      } else if (tok == "-") {
        if (!last) fail("'-' holds a note, but no note sounds here");
        last->steps += 1;
      } else {
        PatternNote n{p.length, 1, {}, 0};
        std::string body = tok;
        if (size_t colon = tok.find(':'); colon != std::string::npos) {
          n.velocity = int(parseInt(tok.substr(colon + 1), 1, 127, "velocity"));
          body = tok.substr(0, colon);
        }
        size_t s = 0;
        for (;;) {
          size_t plus = body.find('+', s);
          n.pitches.push_back(pitch(body.substr(s, plus - s)));
          if (plus == std::string::npos) break;
          s = plus + 1;
        }
        p.notes.push_back(n);
        last = &p.notes.back();
      }
      p.length += 1;
    }
  }
  if (!p.length) fail("pattern " + t[1] + " is empty");
  patterns_[t[1]] = std::move(p);
}

// play CHANNEL PATTERN FROM (to POS | xN) [transpose N] [vel +-N]
void Parser::parsePlay(const std::vector<std::string>& t) {
  if (t.size() < 5) fail("usage: play CHANNEL PATTERN FROM (to POS | xN) [transpose N] [vel +-N]");
  int c = channelArg(t[1]);
  auto it = patterns_.find(t[2]);
  if (it == patterns_.end()) fail("unknown pattern '" + t[2] + "'" + didYouMean(t[2], keysOf(patterns_)));
  const Pattern& p = it->second;
  const uint32_t from = position(t[3]);
  const uint32_t patternTicks = p.stepTicks * uint32_t(p.length);
  uint32_t to;
  size_t k = 4;
  if (t[k] == "to") {
    if (k + 1 >= t.size()) fail("'to' needs a position");
    to = position(t[k + 1]);
    k += 2;
  } else if (t[k][0] == 'x') {
    to = from + patternTicks * uint32_t(parseInt(t[k].substr(1), 1, 100000, "repeat count"));
    k += 1;
  } else {
    fail("expected 'to POS' or 'xN' after the start");
  }
  if (to <= from) fail("the end lies before the start");
  int transpose = 0, velShift = 0;
  for (; k < t.size(); k += 2) {
    if (k + 1 >= t.size()) fail("'" + t[k] + "' needs a value");
    if (t[k] == "transpose") transpose = int(parseInt(t[k + 1], -127, 127, "transpose"));
    else if (t[k] == "vel") velShift = int(parseInt(t[k + 1], -127, 127, "velocity change"));
    else fail("unknown play option '" + t[k] + "'" + didYouMean(t[k], {"transpose", "vel"}));
  }
  for (uint32_t rep = from; rep < to; rep += patternTicks) {
    for (const PatternNote& n : p.notes) {
      const uint32_t start = rep + uint32_t(n.step) * p.stepTicks;
      if (start >= to) continue;
      uint32_t full = uint32_t(n.steps) * p.stepTicks;
      uint32_t len = p.gateTicks ? std::min(full, p.gateTicks)
                                 : std::max<uint32_t>(1, uint32_t((uint64_t(full) * uint32_t(p.gatePercent) + 50) / 100));
      const uint32_t end = std::min(start + len, to);
      const int vel = std::clamp((n.velocity ? n.velocity : p.velocity) + velShift, 1, 127);
      for (const PitchSpec& ps : n.pitches) {
        int key = ps.value;
        if (ps.chordTone) {
          const ChordDef& chord = chordAt(start);
          if (ps.value == 0) {
            key = chord.root;
          } else {
            const int count = int(chord.tones.size());
            key = chord.tones[size_t((ps.value - 1) % count)] + 12 * ((ps.value - 1) / count);
          }
        }
        key += ps.shift + transpose;
        if (key < 0 || key > 127) fail("a note of pattern " + t[2] + " falls outside keys 0..127");
        notes_[c].push_back({start, end, key, vel, order_++});
      }
    }
  }
}

// cc CHANNEL K at POS VALUE
// cc CHANNEL K FROM to TO (step DURATION | points N) (ramp A B | hold A) [curve X] [sine DEPTH PERIOD]
//    [pump PERIOD DEPTH RECOVER] [gate PERIOD "x.x." FLOOR DECAY]
void Parser::parseCc(const std::vector<std::string>& t) {
  if (t.size() < 5) fail("usage: cc CHANNEL K at POS VALUE, or cc CHANNEL K FROM to TO step D SHAPE");
  const int c = channelArg(t[1]);
  const int k = int(parseInt(t[2], 1, 7, "controller"));
  const int lane = laneCc1 + k - 1;
  if (t[3] == "at") {
    if (t.size() != 6) fail("usage: cc CHANNEL K at POS VALUE");
    addLaneEvent(c, lane, position(t[4]), uint8_t(parseInt(t[5], 0, 255, "controller value")), 0);
    return;
  }
  if (t.size() < 9 || t[4] != "to" || (t[6] != "step" && t[6] != "points"))
    fail("usage: cc CHANNEL K FROM to TO (step D | points N) SHAPE");
  const uint32_t from = position(t[3]);
  const uint32_t to = position(t[5]);
  if (to <= from) fail("the end lies before the start");
  // Either a fixed step, or N points spread as evenly as whole ticks allow.
  uint32_t step = 0, points = 0;
  if (t[6] == "step") {
    step = duration(t[7]);
  } else {
    points = uint32_t(parseInt(t[7], 1, int64_t(to - from), "points"));
  }
  std::optional<double> a, b;
  double curve = 1, sineDepth = 0, pumpDepth = 0, gateFloor = 0, gateDecay = 0;
  uint32_t sinePeriod = 1, pumpPeriod = 0, pumpRecover = 1, gatePeriod = 0;
  std::string gatePattern;
  for (size_t i = 8; i < t.size();) {
    auto need = [&](size_t n) {
      if (i + n >= t.size()) fail("'" + t[i] + "' needs " + std::to_string(n) + " values");
    };
    if (t[i] == "ramp") {
      need(2);
      a = parseReal(t[i + 1], "ramp start");
      b = parseReal(t[i + 2], "ramp end");
      i += 3;
    } else if (t[i] == "hold") {
      need(1);
      a = b = parseReal(t[i + 1], "hold");
      i += 2;
    } else if (t[i] == "curve") {
      need(1);
      curve = parseReal(t[i + 1], "curve");
      if (curve <= 0) fail("curve must be above 0");
      i += 2;
    } else if (t[i] == "sine") {
      need(2);
      sineDepth = parseReal(t[i + 1], "sine depth");
      sinePeriod = duration(t[i + 2]);
      i += 3;
    } else if (t[i] == "pump") {
      need(3);
      pumpPeriod = duration(t[i + 1]);
      pumpDepth = parseReal(t[i + 2], "pump depth");
      pumpRecover = duration(t[i + 3]);
      i += 4;
    } else if (t[i] == "gate") {
      need(4);
      gatePeriod = duration(t[i + 1]);
      gatePattern = unquote(t[i + 2]);
      gateFloor = parseReal(t[i + 3], "gate floor");
      gateDecay = parseReal(t[i + 4], "gate decay");
      if (gatePattern.empty() || gatePeriod % gatePattern.size())
        fail("the gate period must divide into the pattern's steps");
      i += 5;
    } else {
      fail("unknown curve element '" + t[i] + "'" +
           didYouMean(t[i], {"ramp", "hold", "curve", "sine", "pump", "gate"}));
    }
  }
  if (!a) fail("a controller curve needs 'ramp A B' or 'hold A'");
  const uint32_t count = step ? (to - from + step - 1) / step : points;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t tick = step ? from + i * step : from + uint32_t(uint64_t(i) * (to - from) / points);
    const double f = double(tick - from) / double(to - from);
    double v = *a + (*b - *a) * std::pow(f, curve);
    if (pumpPeriod) {
      const double x = double(tick % pumpPeriod) / double(pumpRecover);
      if (x < 1) v *= 1 - pumpDepth * (1 - x) * (1 - x);
    }
    if (gatePeriod) {
      const uint32_t stepLen = gatePeriod / uint32_t(gatePattern.size());
      const uint32_t inPeriod = tick % gatePeriod;
      const bool open = gatePattern[inPeriod / stepLen] != '.';
      const double s = double(inPeriod % stepLen);
      const double g = open ? (gateDecay > 0 ? gateFloor + (1 - gateFloor) * std::exp(-s / gateDecay) : 1.0) : gateFloor;
      v *= g;
    }
    if (sineDepth != 0) v += sineDepth * std::sin(2 * pi * double(tick % sinePeriod) / double(sinePeriod));
    const long value = std::lround(std::clamp(v, 0.0, 127.0));
    addLaneEvent(c, lane, tick, uint8_t(value), 0);
  }
}

void Parser::statement(const std::vector<std::string>& t) {
  const std::string& w = t[0];
  if (w == "ticksPerBeat" && t.size() == 2) {
    song_.ticksPerBeat = uint32_t(parseInt(t[1], 1, 429496, "ticksPerBeat"));
  } else if (w == "beatsPerBar" && t.size() == 2) {
    beatsPerBar_ = uint32_t(parseInt(t[1], 1, 64, "beatsPerBar"));
    song_.beatsPerBar = beatsPerBar_;
  } else if (w == "endTick" && t.size() == 2) {
    song_.endTick = position(t[1]);
    endSet_ = true;
  } else if (w == "tempo" && t.size() == 6) {
    TempoRecord r{position(t[1]), uint32_t(parseInt(t[2], 1, 0xFFFFFFFFLL, "microseconds per beat")), {}};
    for (int i = 0; i < 3; ++i) r.signature[i] = uint8_t(parseInt(t[3 + i], 0, 255, "signature byte"));
    song_.tempo.push_back(r);
  } else if (w == "master" && t.size() == 1) {
    parseMaster();
  } else if (w == "patch") {
    parsePatch(t);
  } else if (w == "text" && t.size() == 3) {
    size_t index = size_t(parseInt(t[1], 0, 255, "text number"));
    if (index != song_.texts.size()) fail("texts must be numbered 0, 1, 2 ... in order");
    song_.texts.push_back(unquote(t[2]));
  } else if (w == "speechBlockSize" && t.size() == 2) {
    song_.speechBlockSize = uint32_t(parseInt(t[1], 1, 8191, "speechBlockSize"));
  } else if (w == "channel") {
    parseChannel(t);
  } else if (w == "chord") {
    parseChord(t);
  } else if (w == "progression") {
    parseProgression(t);
  } else if (w == "harmony") {
    parseHarmony(t);
  } else if (w == "pattern") {
    parsePattern(t);
  } else if (w == "play") {
    parsePlay(t);
  } else if (w == "cc") {
    parseCc(t);
  } else if (w == "program" && t.size() == 5 && t[2] == "at") {
    addLaneEvent(channelArg(t[1]), laneProgram, position(t[3]), uint8_t(parseInt(t[4], 0, 127, "program")), 0);
  } else if (w == "restate" && t.size() >= 2) {
    for (size_t i = 1; i < t.size(); ++i) restates_.push_back({position(t[i]), lineNo_});
  } else if (w == "section" && t.size() == 3) {
    song_.sections.push_back({unquote(t[1]), position(t[2])});
  } else if ((w == "title" || w == "artist") && t.size() == 2) {
    // A player shows it as its window's name and names its wave file after it on both systems.
    const std::string name = unquote(t[1]);
    if (name.size() > 100 || std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
      fail(w + " must be at most 100 printable ASCII characters");
    (w == "title" ? song_.title : song_.artist) = name;
  } else {
    const bool known = std::find(statementNames.begin(), statementNames.end(), w) != statementNames.end();
    const std::string hint = known ? std::string() : didYouMean(w, statementNames);
    fail("unknown statement '" + w + "'" + (hint.empty() ? " (or wrong number of values)" : hint));
  }
}

void Parser::finish() {
  if (!endSet_) fail("the song needs an endTick");
  // Notes become start and end events; a note struck again while it still sounds on the
  // same channel ends where the new one starts.
  for (int c = 0; c < 16; ++c) {
    auto& list = notes_[c];
    std::stable_sort(list.begin(), list.end(), [](const NoteSpan& x, const NoteSpan& y) {
      return x.key != y.key ? x.key < y.key : x.start < y.start;
    });
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].key != list[i - 1].key) continue;
      if (list[i].start == list[i - 1].start)
        fail("channel " + std::to_string(c) + ": key " + std::to_string(list[i].key) + " starts twice at tick " +
             std::to_string(list[i].start));
      list[i - 1].end = std::min(list[i - 1].end, list[i].start);
    }
    std::stable_sort(list.begin(), list.end(), [](const NoteSpan& x, const NoteSpan& y) { return x.order < y.order; });
    for (const NoteSpan& n : list) {
      song_.channels[c].lanes[laneNote].push_back({n.start, uint8_t(n.key), uint8_t(n.velocity), n.order});
      song_.channels[c].lanes[laneNote].push_back({n.end, uint8_t(n.key), 0, n.order});
    }
  }
  // Restating re-sends the value every used lane holds at that tick (stored as a repeat).
  std::stable_sort(restates_.begin(), restates_.end(), [](const Restate& x, const Restate& y) { return x.tick < y.tick; });
  for (const Restate& r : restates_) {
    for (int c = 0; c < 16; ++c) {
      for (int lane = laneProgram; lane < laneCount; ++lane) {
        auto& ev = song_.channels[c].lanes[lane];
        const LaneEvent* current = nullptr;
        bool present = false;
        for (const LaneEvent& e : ev) {
          if (e.tick < r.tick && (!current || e.tick >= current->tick)) current = &e;
          if (e.tick == r.tick) present = true;
        }
        if (current && !present) {
          LaneEvent e = *current;
          e.tick = r.tick;
          e.order = order_++;
          ev.push_back(e);
        }
      }
    }
  }
  for (int c = 0; c < 16; ++c)
    for (const auto& lane : song_.channels[c].lanes)
      for (const LaneEvent& e : lane)
        if (e.tick > song_.endTick)
          fail("channel " + std::to_string(c) + " has an event at tick " + std::to_string(e.tick) +
               ", after the end tick " + std::to_string(song_.endTick));
  for (const TempoRecord& r : song_.tempo)
    if (r.tick > song_.endTick) fail("a tempo record lies after the end tick");
}

void Parser::run(const std::string& text, const std::string& fileName) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines_.push_back(line);
  try {
    std::vector<std::string> t;
    while (nextLine(t)) statement(t);
    lineNo_ = 0;  // what finish() finds belongs to the song as a whole
    finish();
  } catch (const SourceError& e) {
    throw SourceError{fileName + (lineNo_ ? ":" + std::to_string(lineNo_) : std::string()) + ": " + e.message};
  }
}

}  // namespace

bool songParseSource(const std::string& text, const std::string& fileName, SongData& song, std::string& error) {
  try {
    Parser parser(song);
    parser.run(text, fileName);
  } catch (const SourceError& e) {
    error = e.message;
    return false;
  }
  return true;
}

}  // namespace copper
