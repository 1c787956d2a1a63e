// Song source parser: statements, patterns placed over a harmony track, controller curves.
#include "compiler/parse.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <new>
#include <sstream>
#include "common/file_read.h"

namespace copper {

namespace {

constexpr double pi = 3.14159265358979323846;

// What one source may ask for, checked before anything is allocated: ticks are 32-bit in the
// player, and a song of this many events is already far beyond any image the player opens.
constexpr uint64_t lastTick = 0xFFFFFFFFull;
// 8,388,608 events. Notes, controller points and restates are counted against it through
// reserveEvents before they are stored; a note counts as two.
constexpr uint64_t eventLimit = 1ull << 23;
// Placing a chord scans the whole harmony list, so this also bounds the quadratic cost of a long
// harmony.
constexpr size_t harmonyLimit = 16384;
// For each restate finish() walks every lane but the notes, so this also bounds that product.
constexpr size_t restateLimit = 4096;
// Levels below the top file: the include stack already holds the top file, and include() refuses
// only when it holds more than 8.
constexpr int includeDepthLimit = 8;
constexpr uint64_t includeFileLimit = 16ull << 20;

// Carries a bare message out of any depth of the parse. Parser::run catches it, puts the file and
// line in front and throws it again; parseWith turns that into the caller's error string.
struct SourceError {
  std::string message;
};

// The message carries no position. The one reported is whatever fileName_ and lineNo_ hold when
// run() catches the error, so code that wants to blame another line sets those two first.
[[noreturn]] void fail(const std::string& message) { throw SourceError{message}; }

// Edit distance, letters compared without case: a typo or a wrong capital is one step.
size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough: after round i, row[j] is the distance between the first
  // i letters of a and the first j letters of b. "gat" against "gate" ends at 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value at j - 1, which the loop below overwrites before it is
    // needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of dropping a letter of a, adding a letter of b, or replacing one by the
      // other (free when they match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean 'x'?)" for the closest name within two edits (or a third of a long word), else "".
std::string didYouMean(std::string_view word, const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  // Starts one above the largest distance accepted: a 5-letter word gives 3, so up to 2 edits
  // pass; a 12-letter word gives 5, so up to 4 pass.
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& n : names) {
    const size_t d = editDistance(word, n);
    // Strictly less, so among equally close names the first in the list wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = &n;
    }
  }
  return best ? " (did you mean '" + *best + "'?)" : std::string();
}

// Copies the names for didYouMean; count must not exceed the table's length.
std::vector<std::string> namesOf(const ParamName* table, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(table[i].name);
  return out;
}

// The keys come out in the map's own order, which is sorted for the std::map tables passed here
// and so decides which of two equally close names is suggested.
template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// Serves two purposes: hints for misspelt statements, and blockLine's test for a missing 'end'. A
// word added here can no longer begin a line inside a master, patch, channel or pattern block
// unless blockLine makes an exception for it, as it does for a channel's "program P".
const std::vector<std::string> statementNames = {
    "ticksPerBeat", "beatsPerBar", "endTick", "tempo", "master", "patch", "text", "speechBlockSize", "channel",
    "chord", "progression", "harmony", "pattern", "play", "cc", "program", "restate", "section", "include",
    "marker", "title", "artist"};

// Splits a line at blanks, tabs and carriage returns; a quoted string stays one token, blanks and
// '#' included. A line with only blanks or a comment gives an empty list, which nextLine skips.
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
    // A quote opens a string only where a token starts; inside an unquoted token it is an ordinary
    // character. There are no escapes, so a string cannot contain a quote.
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

// Looking at the first character is enough: tokenize lets a token begin with a quote only when it
// found the closing one.
bool isString(const std::string& t) { return t.size() >= 2 && t.front() == '"'; }

// Strips the two quotes and nothing else; an empty pair of quotes gives an empty string, which
// callers that need text must refuse themselves.
std::string unquote(const std::string& t) {
  if (!isString(t)) fail("expected a quoted string, found '" + t + "'");
  return t.substr(1, t.size() - 2);
}

// 64-bit on every platform: a Windows long holds no 32-bit unsigned value.
int64_t parseInt(const std::string& t, int64_t lo, int64_t hi, const char* what) {
  // A leading + or - is accepted, which "vel +5" in a play statement relies on.
  char* end = nullptr;
  int64_t v = std::strtoll(t.c_str(), &end, 10);
  // The end pointer must reach the terminator, so "12x" is refused. An empty string would reach it
  // without any digit and needs its own test.
  if (t.empty() || *end != 0) fail(std::string("expected a number for ") + what + ", found '" + t + "'");
  // Also catches numbers too long for 64 bits: strtoll returns the nearest 64-bit limit for them,
  // which lies outside the ranges asked for here.
  if (v < lo || v > hi)
    fail(std::string(what) + " " + t + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

double parseReal(const std::string& t, const char* what) {
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod also reads "inf" and "nan" and returns infinity on overflow; the finite test keeps all
  // of these out of the curve arithmetic.
  if (t.empty() || *end != 0 || !std::isfinite(v))
    fail(std::string("expected a number for ") + what + ", found '" + t + "'");
  return v;
}

// A parameter byte: an enumeration up to its last mode; any other parameter is a byte the player
// takes as it is (a bank edited in a host may hold one above 127).
uint8_t paramByte(const std::string& t, ParamUnit unit, const std::string& name) {
  // A unit with three value names accepts 0 to 2; a unit without names accepts 0 to 255.
  const size_t modes = paramValueNames(unit).size();
  return uint8_t(parseInt(t, 0, modes ? int64_t(modes) - 1 : 255, name.c_str()));
}

// Absolute key numbers, without any transposition. Harmony spans point at these objects inside
// chords_.
struct ChordDef {
  int root;                // bass note, ^0
  std::vector<int> tones;  // voicing, ^1 upwards
};

// One pitch as written, not yet a final key: a chord tone depends on the harmony at the tick where
// it is played, so parsePlay resolves it. "^3'" is stored as chordTone, value 3, shift 12.
struct PitchSpec {
  bool chordTone = false;
  int value = 0;  // key number, or chord tone index (0 = root)
  int shift = 0;  // semitones from octave marks
};

// A note starts at index step, counted from 0 in the pattern, and lasts steps steps; each '-'
// after it adds one.
struct PatternNote {
  int step;
  int steps;
  std::vector<PitchSpec> pitches;
  int velocity;  // 0: the pattern's default
};

// A pattern in its own steps, independent of channel and position until parsePlay places it.
// length counts rests and held steps too, and gatePercent matters only while gateTicks is 0.
struct Pattern {
  uint32_t stepTicks = 0;
  int gatePercent = 100;
  uint32_t gateTicks = 0;  // fixed length when not 0
  int velocity = 100;
  int length = 0;  // steps
  std::vector<PatternNote> notes;
};

// Covers start up to but not including end. The pointer stays valid because std::map does not move
// its entries and chords_ never has one erased.
struct HarmonySpan {
  uint32_t start, end;
  const ChordDef* chord;
};

// A placed note, sounding from start up to end. finish() may shorten it when the same key is
// struck again, then splits it into two lane events that share its order.
struct NoteSpan {
  uint32_t start, end;
  int key, velocity;
  uint32_t order;
};

// Only noted when read: the value to repeat is known once all statements have filled the lanes, so
// finish() does the work.
struct Restate {
  uint32_t tick;
  int file;
  int line;
};

// Where an event came from, for the messages finish() gives.
struct Origin {
  int file;
  int line;
};

// Reads one source, once. Statements run in the order they stand, writing straight into the song
// or collecting notes, harmony and restates in the members below; finish() then does what needs
// the whole song. A pattern, chord or progression is looked up when a statement uses it, so it
// must be defined further up.
class Parser {
 public:
  Parser(SongData& song) : song_(song) {
    // Clears the caller's song first, so nothing from an earlier parse survives, not even when
    // this one fails.
    song_ = SongData{};
    for (int i = 0; i < masterParamCount; ++i) song_.master[i] = masterParams[i].neutral;
  }

  void run(const std::string& text, const std::string& fileName, bool needEnd);

 private:
  SongData& song_;
  std::vector<std::string> lines_;
  // Index in lines_ of the next line to read.
  size_t next_ = 0;
  // Number of the last line read, from 1; 0 makes run() leave the line out of an error message.
  int lineNo_ = 0;
  std::string fileName_;
  // Index in files_ of the file being read; origins store it instead of the name.
  int fileIndex_ = 0;
  std::vector<std::string> files_;         // every file read, for origins
  std::vector<std::string> includeStack_;  // canonical paths of the files being read
  std::vector<Origin> origins_;            // by order_
  // Events reserved so far, at most eventLimit.
  uint64_t events_ = 0;
  // False once a chord was placed after the last sort; chordAt sorts again when it next needs the
  // list.
  bool harmonySorted_ = true;
  // Parallel to song_.tempo, entry by entry.
  std::vector<Origin> tempoOrigins_;
  std::vector<Origin> patchOrigins_;  // by program
  uint32_t beatsPerBar_ = 4;
  bool endSet_ = false;
  // Number the next event gets; equal to origins_.size().
  uint32_t order_ = 0;
  std::map<std::string, ChordDef> chords_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> progressions_;
  std::vector<HarmonySpan> harmony_;
  std::map<std::string, Pattern> patterns_;
  // Placed notes by channel, turned into note lane events by finish().
  std::vector<NoteSpan> notes_[16];
  std::vector<Restate> restates_;

  bool nextLine(std::vector<std::string>& tokens);
  std::vector<std::string> blockLine(const char* block, const std::string& name, int startLine);
  void statement(const std::vector<std::string>& t);
  void readLines(const std::string& text);
  void include(const std::vector<std::string>& t);
  uint32_t nextOrder();
  void reserveEvents(uint64_t n, const char* what);
  [[noreturn]] void failAt(uint32_t order, const std::string& message);
  void parseTempo(const std::vector<std::string>& t);

  // In 64 bits, so that multiplying by up to 100000 bars cannot wrap. It uses the values in force
  // now: a later ticksPerBeat or beatsPerBar does not move positions already converted.
  uint64_t barTicks() const { return uint64_t(beatsPerBar_) * song_.ticksPerBeat; }
  uint32_t position(const std::string& t) const;
  uint32_t duration(const std::string& t) const;
  uint32_t harmonyDuration(const std::string& t) const;
  int channelArg(const std::string& t) const { return int(parseInt(t, 0, 15, "channel")); }
  int noteName(const std::string& t, size_t& i) const;
  PitchSpec pitch(const std::string& part) const;
  const ChordDef& chordAt(uint32_t tick);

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
  void finish(bool needEnd);
};

bool Parser::nextLine(std::vector<std::string>& tokens) {
  while (next_ < lines_.size()) {
    // Set before tokenizing, so an unterminated string is reported on its own line.
    lineNo_ = int(next_) + 1;
    tokens = tokenize(lines_[next_++]);
    if (!tokens.empty()) return true;
  }
  return false;
}

// A line of a block. A statement that cannot belong to the block means its 'end' is missing:
// the message names the block where it starts.
std::vector<std::string> Parser::blockLine(const char* block, const std::string& name, int startLine) {
  std::vector<std::string> t;
  const std::string what = std::string("the ") + block + " block" + (name.empty() ? "" : " '" + name + "'");
  // Only the current file's lines are searched, so a block opened in an included file must also
  // end there.
  if (!nextLine(t)) {
    lineNo_ = startLine;
    fail(what + " has no 'end'");
  }
  const bool statementWord = std::find(statementNames.begin(), statementNames.end(), t[0]) != statementNames.end();
  // The two forms differ in length: a channel block's "program P" has two words, the statement
  // "program C at POS P" has five.
  const bool channelProgram = std::string_view(block) == "channel" && t[0] == "program" && t.size() == 2;
  if (statementWord && !channelProgram) {
    // The message keeps the line where the stray statement was found, while the error itself is
    // placed on the block's first line.
    const int found = lineNo_;
    lineNo_ = startLine;
    fail(what + " has no 'end' (line " + std::to_string(found) + " starts '" + t[0] + "')");
  }
  return t;
}

uint32_t Parser::nextOrder() {
  // Stored at index order_, so an event's order number also leads back to its file and line.
  origins_.push_back({fileIndex_, lineNo_});
  return order_++;
}

void Parser::reserveEvents(uint64_t n, const char* what) {
  // Compared with what is left instead of adding first, so a huge n cannot wrap the sum past the
  // limit.
  if (n > eventLimit - events_)
    fail(std::string(what) + " would make " + std::to_string(n) + " events; a song holds at most " +
         std::to_string(eventLimit));
  events_ += n;
}

// A fault found after the statements: the file and line of the event's statement.
void Parser::failAt(uint32_t order, const std::string& message) {
  if (order < origins_.size()) {
    // include() has long since put the outer file's name back, so the name must come from the
    // event's origin too.
    fileName_ = files_[size_t(origins_[order].file)];
    lineNo_ = origins_[order].line;
  }
  fail(message);
}

// Positions: BAR[:BEAT][+TICKS|-TICKS], bars and beats counted from 1; or @TICK.
uint32_t Parser::position(const std::string& t) const {
  // A raw tick, independent of bars and beats.
  if (!t.empty() && t[0] == '@') return uint32_t(parseInt(t.substr(1), 0, 0xFFFFFFFFLL, "tick"));
  size_t i = 0;
  // Reads the digits at i and moves i past them; bars and beats start at 1, so "0:1" is refused.
  auto number = [&](const char* what) {
    size_t s = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (s == i) fail(std::string("bad position '") + t + "' (expected BAR[:BEAT][+TICKS] or @TICK)");
    return parseInt(t.substr(s, i - s), 1, 100000, what);
  };
  // With 96 ticks per beat and 4 beats per bar, "3:2+24" is 2 * 384 + 1 * 96 + 24 = 888. A beat
  // may go past its bar: "1:5" is the same tick as "2:1".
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
    // parseInt has checked the whole rest of the token, so nothing is left for the test below to
    // refuse.
    i = t.size();
  }
  if (i != t.size()) fail("bad position '" + t + "'");
  // At most 1e5 bars of 2^25 ticks: the sum cannot leave 64 bits.
  int64_t tick = (bar - 1) * int64_t(barTicks()) + (beat - 1) * int64_t(song_.ticksPerBeat) + offset;
  // Reached through a minus offset, as in "1-24".
  if (tick < 0) fail("position '" + t + "' lies before the song's start");
  if (uint64_t(tick) > lastTick)
    fail("position '" + t + "' is tick " + std::to_string(tick) + ", beyond the last tick a song holds (" +
         std::to_string(lastTick) + ")");
  return uint32_t(tick);
}

// Durations: TICKS, N/M of a whole note, Nb beats, Nbar bars.
// Every factor is bounded, so the products stay well inside 64 bits; the result must be a tick
// count the player can hold.
uint32_t Parser::duration(const std::string& t) const {
  // Each form below gives at least 1 tick or fails. parsePlay and parseCc divide by values derived
  // from the result without testing for zero.
  uint64_t v;
  if (size_t slash = t.find('/'); slash != std::string::npos) {
    int64_t n = parseInt(t.substr(0, slash), 1, 1000, "duration");
    int64_t m = parseInt(t.substr(slash + 1), 1, 1000, "duration");
    // At 96 ticks per beat a whole note is 384 ticks: "1/8" gives 48, while "1/7" is refused
    // rather than rounded, since rounding would drift over repeats.
    int64_t whole = 4 * int64_t(song_.ticksPerBeat) * n;
    if (whole % m) fail("duration " + t + " is not a whole number of ticks");
    v = uint64_t(whole / m);
  } else if (t.size() > 3 && t.compare(t.size() - 3, 3, "bar") == 0) {
    v = uint64_t(parseInt(t.substr(0, t.size() - 3), 1, 100000, "duration")) * barTicks();
  } else if (t.size() > 1 && t.back() == 'b') {
    v = uint64_t(parseInt(t.substr(0, t.size() - 1), 1, 100000, "duration")) * song_.ticksPerBeat;
  } else {
    // A plain number counts ticks here, unlike in harmonyDuration, where it counts bars.
    v = uint64_t(parseInt(t, 1, 0xFFFFFF, "duration"));
  }
  if (v > lastTick)
    fail("duration " + t + " is " + std::to_string(v) + " ticks, more than a song holds (" +
         std::to_string(lastTick) + ")");
  return uint32_t(v);
}

// Harmony lengths: N bars, or Nb beats.
uint32_t Parser::harmonyDuration(const std::string& t) const {
  // With 96 ticks per beat and 4 beats per bar, "2" is 768 ticks and "2b" is 192.
  uint64_t v;
  if (t.size() > 1 && t.back() == 'b')
    v = uint64_t(parseInt(t.substr(0, t.size() - 1), 1, 100000, "chord length")) * song_.ticksPerBeat;
  else
    v = uint64_t(parseInt(t, 1, 100000, "chord length")) * barTicks();
  if (v > lastTick)
    fail("chord length " + t + " is " + std::to_string(v) + " ticks, more than a song holds (" +
         std::to_string(lastTick) + ")");
  return uint32_t(v);
}

// C4 is key 60; accidentals # and b.
int Parser::noteName(const std::string& t, size_t& i) const {
  static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  // On return i stands just after the octave, so that pitch() can go on with the octave marks.
  if (i >= t.size() || t[i] < 'A' || t[i] > 'G') fail("bad note '" + t + "'");
  // Semitones above C, not wrapped after accidentals: "Cb4" is 12 * 5 - 1 = 59 and "B#3" is 12 * 4
  // + 12 = 60. "F#3" gives 54.
  int pc = base[t[i] - 'A'];
  ++i;
  while (i < t.size() && (t[i] == '#' || t[i] == 'b')) pc += t[i++] == '#' ? 1 : -1;
  size_t s = i;
  // A minus belongs to the octave: "C-1" is key 0, the lowest.
  if (i < t.size() && t[i] == '-') ++i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (s == i) fail("note '" + t + "' needs an octave");
  // strtol saturates where atoi overflows; an octave this far out has no key anyway.
  const long octave = std::strtol(t.substr(s, i - s).c_str(), nullptr, 10);
  // Refused before the multiplication below, which could overflow an int with a saturated value.
  if (octave < -10 || octave > 20) fail("note '" + t + "' is outside keys 0..127");
  int key = 12 * (static_cast<int>(octave) + 1) + pc;
  if (key < 0 || key > 127) fail("note '" + t + "' is outside keys 0..127");
  return key;
}

PitchSpec Parser::pitch(const std::string& part) const {
  PitchSpec p;
  size_t i = 0;
  // The number after ^ is an index into the chord, not a key; 0 is the chord's root.
  if (!part.empty() && part[0] == '^') {
    p.chordTone = true;
    size_t s = ++i;
    while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i]))) ++i;
    if (s == i) fail("chord tone '" + part + "' needs a number");
    p.value = int(parseInt(part.substr(s, i - s), 0, 1000, "chord tone"));
  } else {
    p.value = noteName(part, i);
  }
  // Marks add up: "C4''" shifts by 24, "C4," by -12. The key range is tested in parsePlay, after
  // shift and transposition are added.
  for (; i < part.size(); ++i) {
    if (part[i] == '\'') p.shift += 12;
    else if (part[i] == ',') p.shift -= 12;
    else fail("bad note '" + part + "'");
  }
  return p;
}

// Spans never overlap (parseHarmony refuses that), so a sorted list is searched by halves.
const ChordDef& Parser::chordAt(uint32_t tick) {
  // Sorted only when a chord tone asks, so a run of harmony statements costs one sort.
  if (!harmonySorted_) {
    std::sort(harmony_.begin(), harmony_.end(), [](const HarmonySpan& x, const HarmonySpan& y) { return x.start < y.start; });
    harmonySorted_ = true;
  }
  // Finds the first span that starts after tick; the one before it is the only span that can cover
  // tick. With spans 0 to 384 and 384 to 768, tick 384 falls in the second.
  auto it = std::upper_bound(harmony_.begin(), harmony_.end(), tick,
                             [](uint32_t t, const HarmonySpan& h) { return t < h.start; });
  // Being at the beginning covers both an empty harmony and a tick before the first chord; the end
  // test covers gaps.
  if (it != harmony_.begin() && tick < std::prev(it)->end) return *std::prev(it)->chord;
  fail("a chord tone at tick " + std::to_string(tick) + " has no chord: the harmony does not cover it");
}

void Parser::addLaneEvent(int channel, int lane, uint32_t tick, uint8_t a, uint8_t b) {
  // Reserved before the push, so the lane does not grow past the limit. Notes and restated values
  // are pushed elsewhere and reserve their events on their own.
  reserveEvents(1, "this statement");
  song_.channels[channel].lanes[lane].push_back({tick, a, b, nextOrder()});
}

void Parser::parseMaster() {
  const int startLine = lineNo_;
  for (;;) {
    std::vector<std::string> t = blockLine("master", "", startLine);
    if (t[0] == "end") return;
    size_t i = 0;
    std::string group;
    // A line may name its group once, "group name value name value", or spell out "group.name
    // value". The first word counts as a group only if it is not itself a parameter.
    if (masterParamIndex(t[0]) < 0 && masterParamGroup(t[0])) group = t[i++] + ".";
    if ((t.size() - i) % 2) fail("expected name and value pairs");
    for (; i < t.size(); i += 2) {
      int index = masterParamIndex(group + t[i]);
      if (index < 0)
        fail("unknown master parameter '" + group + t[i] + "'" +
             didYouMean(group + t[i], namesOf(masterParams, masterParamCount)));
      // A master block may appear more than once: values add to what earlier blocks set, and the
      // last one given for a parameter wins.
      song_.master[index] = paramByte(t[i + 1], masterParamMeanings[index].unit, group + t[i]);
    }
  }
}

void Parser::parsePatch(const std::vector<std::string>& t) {
  if (t.size() < 2 || t.size() > 3) fail("usage: patch PROGRAM [\"name\"]");
  size_t program = size_t(parseInt(t[1], 0, 127, "program"));
  // Patches may come in any order. Growing the list can leave undefined entries below this one,
  // which finish() refuses if they are still undefined at the end.
  if (program >= song_.patches.size()) song_.patches.resize(program + 1);
  // Stays valid for the whole block: the list grows only at the start of a patch statement, and no
  // statement runs inside the block.
  PatchData& p = song_.patches[program];
  if (p.defined)
    fail("patch " + t[1] + " is defined twice (first at " + files_[size_t(patchOrigins_[program].file)] + ":" +
         std::to_string(patchOrigins_[program].line) + ")");
  if (program >= patchOrigins_.size()) patchOrigins_.resize(program + 1);
  patchOrigins_[program] = {fileIndex_, lineNo_};
  p.defined = true;
  if (t.size() == 3) p.name = unquote(t[2]);
  // Neutral values first, so the block needs to name only the parameters that differ.
  for (int i = 0; i < patchParamCount; ++i) p.params[i] = patchParams[i].neutral;
  const int startLine = lineNo_;
  for (;;) {
    std::vector<std::string> l = blockLine("patch", t[1], startLine);
    if (l[0] == "end") break;
    if (l[0] == "voiceLimit") {
      if (l.size() != 2) fail("usage: voiceLimit N");
      p.voiceLimit = int(parseInt(l[1], voiceLimitLowest, voiceLimitMost, "voiceLimit"));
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
      // Tested before the push, so the count stops at the limit and still fits a byte.
      if (p.routes.size() == patchRouteLimit) fail("a patch holds at most 255 routes");
      // The casts lose nothing: both indexes come from tables shorter than 256 and the amount was
      // read as 0 to 255.
      p.routes.push_back({uint8_t(src), uint8_t(amount), uint8_t(dest)});
      continue;
    }
    size_t i = 0;
    std::string group;
    if (patchParamIndex(l[0]) < 0 && patchParamGroup(l[0])) group = l[i++] + ".";
    // After a group word there must be at least one pair; a group standing alone is refused.
    if ((l.size() - i) % 2 || i == l.size()) fail("expected name and value pairs");
    for (; i < l.size(); i += 2) {
      int index = patchParamIndex(group + l[i]);
      if (index < 0)
        fail("unknown patch parameter '" + group + l[i] + "'" +
             didYouMean(group + l[i], namesOf(patchParams, patchParamCount)));
      p.params[index] = paramByte(l[i + 1], patchParamMeanings[index].unit, group + l[i]);
    }
  }
  // Negative means that no line of the block set it. Unlike the parameters it has no neutral value
  // to fall back on.
  if (p.voiceLimit < 0) fail("patch " + t[1] + " has no voiceLimit");
}

// Channel set-up: values sent at tick 0.
void Parser::parseChannel(const std::vector<std::string>& t) {
  if (t.size() < 2 || t.size() > 3) fail("usage: channel C [\"name\"]");
  int c = channelArg(t[1]);
  if (t.size() == 3) song_.channels[c].name = unquote(t[2]);
  const int startLine = lineNo_;
  for (;;) {
    std::vector<std::string> l = blockLine("channel", t[1], startLine);
    if (l[0] == "end") return;
    if (l[0] == "program" && l.size() == 2) {
      addLaneEvent(c, laneProgram, 0, uint8_t(parseInt(l[1], 0, 127, "program")), 0);
    } else if (l[0] == "bend" && l.size() == 3) {
      addLaneEvent(c, laneBend, 0, uint8_t(parseInt(l[1], 0, 255, "bend byte")),
                   uint8_t(parseInt(l[2], 0, 255, "bend byte")));
    } else if (l[0].size() == 3 && l[0].compare(0, 2, "cc") == 0 && l[0][2] >= '1' && l[0][2] <= '7' && l.size() == 2) {
      // The digit picks the lane: "cc3" goes two lanes after laneCc1.
      addLaneEvent(c, laneCc1 + (l[0][2] - '1'), 0, uint8_t(parseInt(l[1], 0, 255, "controller value")), 0);
    } else {
      fail("in a channel block: program P, bend B1 B2 or ccK VALUE (K = 1..7)");
    }
  }
}

// chord NAME ROOT : TONE TONE ...
void Parser::parseChord(const std::vector<std::string>& t) {
  // The colon must stand as its own word. At least five words also means at least one tone, and
  // parsePlay divides by the number of tones.
  if (t.size() < 5 || t[3] != ":") fail("usage: chord NAME ROOT : TONE TONE ...");
  ChordDef d;
  size_t i = 0;
  d.root = noteName(t[2], i);
  for (size_t k = 4; k < t.size(); ++k) {
    i = 0;
    d.tones.push_back(noteName(t[k], i));
  }
  // A second definition overwrites the same map entry, so harmony already placed with this name
  // uses the new keys for later play statements; notes already placed keep theirs.
  chords_[t[1]] = d;
}

void Parser::parseProgression(const std::vector<std::string>& t) {
  if (t.size() < 3) fail("usage: progression NAME CHORD:LENGTH ...");
  // Defining a name again replaces the old list. Chord names and lengths stay as text until a
  // harmony statement uses them, so the chords may be defined after the progression, and lengths
  // follow the bar in force at that point.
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
  // The running position: each chord placed moves it to that chord's end, so the items follow each
  // other without gaps.
  uint32_t tick = position(t[1]);
  auto place = [&](const std::string& name, const std::string& len) {
    auto c = chords_.find(name);
    if (c == chords_.end()) fail("unknown chord '" + name + "'" + didYouMean(name, keysOf(chords_)));
    // Added in 64 bits, so an end past the last tick is seen instead of wrapping round to a small
    // one.
    const uint64_t end64 = uint64_t(tick) + harmonyDuration(len);
    if (end64 > lastTick) fail("chord '" + name + "' ends beyond the last tick a song holds (" + std::to_string(lastTick) + ")");
    const uint32_t end = uint32_t(end64);
    // A new chord replaces the spans that lie wholly inside it; a partial overlap is refused
    // below. With spans 0 to 384 and 384 to 768, a chord from 0 to 768 replaces both, while one
    // from 192 to 576 removes neither and fails.
    harmony_.erase(std::remove_if(harmony_.begin(), harmony_.end(),
                                  [&](const HarmonySpan& h) { return h.start >= tick && h.end <= end; }),
                   harmony_.end());
    for (const HarmonySpan& h : harmony_)
      if (h.start < end && tick < h.end) fail("chord '" + name + "' overlaps an earlier harmony span");
    // Counted after the removal, so replacing chords in a full harmony still works.
    if (harmony_.size() >= harmonyLimit) fail("a song's harmony holds at most " + std::to_string(harmonyLimit) + " chords");
    harmony_.push_back({tick, end, &c->second});
    harmonySorted_ = false;
    tick = end;
  };
  for (size_t k = 2; k < t.size(); ++k) {
    const std::string& item = t[k];
    // A colon marks a single chord with its length; otherwise the item is a progression, with an
    // optional "*N".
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
  // Built aside and stored only when complete. Defining a name again replaces the pattern for
  // later plays; notes already placed are not affected.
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
  // The note a '-' would lengthen, or null after a rest and at the start. It lives across lines of
  // the block, so a note can be held over a line break.
  PatternNote* last = nullptr;
  const int startLine = lineNo_;
  for (;;) {
    std::vector<std::string> l = blockLine("pattern", t[1], startLine);
    if (l[0] == "end") break;
    for (const std::string& tok : l) {
      // A bar line for the eye only: it takes no step and does not end a held note.
      if (tok == "|") continue;
      if (tok == ".") {
        last = nullptr;
      } else if (tok == "-") {
        if (!last) fail("'-' holds a note, but no note sounds here");
        // The held step also counts in length below. "C4 - . ^1:90" gives C4 at step 0 for 2
        // steps, a rest, the chord tone at step 3 with velocity 90, and a length of 4.
        last->steps += 1;
      } else {
        PatternNote n{p.length, 1, {}, 0};
        std::string body = tok;
        if (size_t colon = tok.find(':'); colon != std::string::npos) {
          n.velocity = int(parseInt(tok.substr(colon + 1), 1, 127, "velocity"));
          body = tok.substr(0, colon);
        }
        size_t s = 0;
        // Pitches joined with '+' sound together, as in "C4+E4+G4". For the last one plus is npos,
        // and substr cuts the oversized count at the end of the string.
        for (;;) {
          size_t plus = body.find('+', s);
          n.pitches.push_back(pitch(body.substr(s, plus - s)));
          if (plus == std::string::npos) break;
          s = plus + 1;
        }
        p.notes.push_back(n);
        // Taken anew after each push, since the push may have moved the notes and left the old
        // pointer dangling.
        last = &p.notes.back();
      }
      p.length += 1;
    }
  }
  // A length of 0 would make parsePlay divide by zero and repeat without moving forward.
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
  // A step of at most 2^32 ticks times fewer steps than a source has bytes: inside 64 bits.
  const uint64_t patternTicks = uint64_t(p.stepTicks) * uint64_t(p.length);
  uint32_t to;
  size_t k = 4;
  if (t[k] == "to") {
    if (k + 1 >= t.size()) fail("'to' needs a position");
    to = position(t[k + 1]);
    k += 2;
  } else if (t[k][0] == 'x') {
    const uint64_t times = uint64_t(parseInt(t[k].substr(1), 1, 100000, "repeat count"));
    // Divided instead of multiplied, so the test itself cannot overflow; it also keeps the sum
    // below within 32 bits.
    if (patternTicks > (lastTick - from) / times)
      fail("pattern " + t[2] + " " + t[k] + " from tick " + std::to_string(from) +
           " ends beyond the last tick a song holds (" + std::to_string(lastTick) + ")");
    to = uint32_t(from + patternTicks * times);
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
  uint64_t pitchCount = 0;
  for (const PatternNote& n : p.notes) pitchCount += n.pitches.size();
  // Rounded up: from 0 to 1000 with a pattern of 384 ticks is (1000 + 383) / 384 = 3 repeats, the
  // last one cut short.
  const uint64_t repeats = (uint64_t(to - from) + patternTicks - 1) / patternTicks;
  // Passing this keeps repeats * pitchCount within eventLimit, so the doubled product below cannot
  // wrap. A pattern of rests has no pitches and skips the division.
  if (pitchCount && repeats > eventLimit / pitchCount)
    fail("play " + t[2] + " repeats it " + std::to_string(repeats) + " times; a song holds at most " +
         std::to_string(eventLimit) + " events");
  // Two events for each pitch, its start and its end. This is an upper bound, since notes of a cut
  // last repeat are dropped.
  reserveEvents(2 * repeats * pitchCount, ("play " + t[2]).c_str());
  // Counted in 64 bits: near the last tick a 32-bit counter would wrap past the end and the loop
  // would never stop.
  for (uint64_t rep = from; rep < to; rep += patternTicks) {
    for (const PatternNote& n : p.notes) {
      const uint64_t start64 = rep + uint64_t(n.step) * p.stepTicks;
      if (start64 >= to) continue;
      const uint32_t start = uint32_t(start64);
      const uint64_t full = uint64_t(n.steps) * p.stepTicks;
      // A fixed gate is cut to the note's written length. A percentage is rounded to the nearest
      // tick, at least 1: 48 ticks at 80% give (3840 + 50) / 100 = 38.
      const uint64_t len = p.gateTicks ? std::min<uint64_t>(full, p.gateTicks)
                                       : std::max<uint64_t>(1, (full * uint32_t(p.gatePercent) + 50) / 100);
      // Cut at the end of the play. As start lies before it and len is at least 1, a note keeps at
      // least one tick.
      const uint32_t end = uint32_t(std::min<uint64_t>(start + len, to));
      // Velocity 0 in a note event means its end, so the shifted velocity is kept at 1 or more.
      const int vel = std::clamp((n.velocity ? n.velocity : p.velocity) + velShift, 1, 127);
      for (const PitchSpec& ps : n.pitches) {
        int key = ps.value;
        if (ps.chordTone) {
          // The harmony is read at the note's start; a note held into the next chord keeps its
          // key.
          const ChordDef& chord = chordAt(start);
          if (ps.value == 0) {
            key = chord.root;
          } else {
            const int count = int(chord.tones.size());
            // Tones beyond the voicing start over an octave higher. With three tones, ^3 is the
            // third tone, ^4 the first plus 12 and ^7 the first plus 24.
            key = chord.tones[size_t((ps.value - 1) % count)] + 12 * ((ps.value - 1) / count);
          }
        }
        key += ps.shift + transpose;
        if (key < 0 || key > 127) fail("a note of pattern " + t[2] + " falls outside keys 0..127");
        notes_[c].push_back({start, end, key, vel, nextOrder()});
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
    // No more points than ticks, so each point gets a tick of its own.
    points = uint32_t(parseInt(t[7], 1, int64_t(to - from), "points"));
  }
  // A step that does not divide the range is rounded up: 0 to 100 in steps of 30 gives 4 points,
  // at 0, 30, 60 and 90. The end itself gets no point.
  const uint64_t count = step ? (uint64_t(to - from) + step - 1) / step : points;
  // Reserved as a whole, so a curve that is too long is refused before any of its points is made.
  reserveEvents(count, "this curve");
  // Left empty until 'ramp' or 'hold' sets them, so a missing shape is told apart from a ramp at
  // 0.
  std::optional<double> a, b;
  double curve = 1, sineDepth = 0, pumpDepth = 0, gateFloor = 0, gateDecay = 0;
  // A period of 0 switches the pump or gate off. The sine period and pump recovery start at 1
  // because they serve as divisors.
  uint32_t sinePeriod = 1, pumpPeriod = 0, pumpRecover = 1, gatePeriod = 0;
  std::string gatePattern;
  // No step in the loop header: each branch moves i past its own word and values. A repeated
  // element overrides the earlier one.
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
      // The first point raises 0 to this power, which is infinite for a negative exponent and 1
      // for 0, so the ramp would not begin at A.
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
      // With the period a multiple of the pattern's size, the step length computed in the loop is
      // a whole number of at least 1, which the divisions there need.
      if (gatePattern.empty() || gatePeriod % gatePattern.size())
        fail("the gate period must divide into the pattern's steps");
      i += 5;
    } else {
      fail("unknown curve element '" + t[i] + "'" +
           didYouMean(t[i], {"ramp", "hold", "curve", "sine", "pump", "gate"}));
    }
  }
  if (!a) fail("a controller curve needs 'ramp A B' or 'hold A'");
  events_ -= count;  // addLaneEvent counts them again
  for (uint64_t i = 0; i < count; ++i) {
    // Multiplied before dividing, so rounding does not add up: 3 points over 100 ticks fall at 0,
    // 33 and 66.
    const uint32_t tick = uint32_t(step ? from + i * step : from + i * (to - from) / points);
    // Runs from 0 to just under 1, so a ramp approaches B without sending it: "ramp 0 100" over
    // 100 ticks in steps of 25 sends 0, 25, 50 and 75.
    const double f = double(tick - from) / double(to - from);
    double v = *a + (*b - *a) * std::pow(f, curve);
    if (pumpPeriod) {
      // The pump, the gate and the sine count their periods from the song's tick 0, not from the
      // curve's start, so separate curves stay in phase.
      const double x = double(tick % pumpPeriod) / double(pumpRecover);
      // Deepest at the start of each period, easing back over the recovery time: with depth 1 the
      // factor is 0 at first, 0.75 halfway and 1 at the end.
      if (x < 1) v *= 1 - pumpDepth * (1 - x) * (1 - x);
    }
    if (gatePeriod) {
      const uint32_t stepLen = gatePeriod / uint32_t(gatePattern.size());
      const uint32_t inPeriod = tick % gatePeriod;
      const bool open = gatePattern[inPeriod / stepLen] != '.';
      const double s = double(inPeriod % stepLen);
      // An open step starts at full level and falls towards the floor, with the decay as time
      // constant in ticks: floor 0.2 and decay 24 give about 0.49 after 24 ticks. A decay of 0 or
      // less holds full level; a '.' step stays at the floor.
      const double g = open ? (gateDecay > 0 ? gateFloor + (1 - gateFloor) * std::exp(-s / gateDecay) : 1.0) : gateFloor;
      v *= g;
    }
    // Added after the pump and gate have scaled the value, so the sine keeps its full depth while
    // they pull the curve down.
    if (sineDepth != 0) v += sineDepth * std::sin(2 * pi * double(tick % sinePeriod) / double(sinePeriod));
    // Computed curves stay within 0 to 127, although a single value set with 'at' may go up to
    // 255.
    const long value = std::lround(std::clamp(v, 0.0, 127.0));
    addLaneEvent(c, lane, tick, uint8_t(value), 0);
  }
}

// Runs one statement; for a block it reads on up to its 'end'. Several conditions include the word
// count, so a known word with the wrong number of values falls through to the last branch.
void Parser::statement(const std::vector<std::string>& t) {
  const std::string& w = t[0];
  if (w == "ticksPerBeat" && t.size() == 2) {
    song_.ticksPerBeat = uint32_t(parseInt(t[1], 1, 429496, "ticksPerBeat"));
  } else if (w == "beatsPerBar" && t.size() == 2) {
    beatsPerBar_ = uint32_t(parseInt(t[1], 1, 64, "beatsPerBar"));
    song_.beatsPerBar = beatsPerBar_;
  } else if (w == "endTick" && t.size() == 2) {
    // Read as a position: "endTick 33" means the start of bar 33, "endTick @33" means tick 33.
    song_.endTick = position(t[1]);
    endSet_ = true;
  } else if (w == "tempo") {
    parseTempo(t);
  } else if (w == "include") {
    include(t);
  } else if (w == "marker" && t.size() == 3) {
    // Goes into the same list as 'section' below; only the order of name and position differs.
    song_.sections.push_back({unquote(t[2]), position(t[1])});
  } else if (w == "master" && t.size() == 1) {
    parseMaster();
  } else if (w == "patch") {
    parsePatch(t);
  } else if (w == "text" && t.size() == 3) {
    size_t index = size_t(parseInt(t[1], 0, 255, "text number"));
    // The number only confirms the order; the text's place in the list is what counts.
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
    for (size_t i = 1; i < t.size(); ++i) {
      if (restates_.size() >= restateLimit) fail("a song restates at most " + std::to_string(restateLimit) + " times");
      // The most events one restate can add, for 16 channels and all lanes but the notes. finish()
      // adds them without reserving again.
      reserveEvents(16 * (laneCount - 1), "restate");
      restates_.push_back({position(t[i]), fileIndex_, lineNo_});
    }
  } else if (w == "section" && t.size() == 3) {
    song_.sections.push_back({unquote(t[1]), position(t[2])});
  } else if ((w == "title" || w == "artist") && t.size() == 2) {
    // A player shows it as its window's name and names its wave file after it on both systems.
    const std::string name = unquote(t[1]);
    // Bytes above 0x7E are refused whether char is signed or not: where it is signed they are
    // negative and fail the first test.
    if (name.size() > 100 || std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
      fail(w + " must be at most 100 printable ASCII characters");
    (w == "title" ? song_.title : song_.artist) = name;
  } else {
    // A known word gets no suggestion, which would be the word itself; the message points at the
    // number of values instead.
    const bool known = std::find(statementNames.begin(), statementNames.end(), w) != statementNames.end();
    const std::string hint = known ? std::string() : didYouMean(w, statementNames);
    fail("unknown statement '" + w + "'" + (hint.empty() ? " (or wrong number of values)" : hint));
  }
}

// tempo POS US N D X, or tempo POS BPMbpm [N D X]: the signature defaults to the bar's beats
// in quarter notes.
void Parser::parseTempo(const std::vector<std::string>& t) {
  const char* usage = "usage: tempo POS BPMbpm [N D X], or tempo POS MICROSECONDS N D X";
  if (t.size() != 3 && t.size() != 6) fail(usage);
  const std::string& v = t[2];
  // Holds the default signature, replaced below when the statement gives its own three bytes.
  TempoRecord r{position(t[1]), 0, {uint8_t(std::min<uint32_t>(beatsPerBar_, 255)), 4, 8}};
  if (v.size() > 3 && v.compare(v.size() - 3, 3, "bpm") == 0) {
    const double bpm = parseReal(v.substr(0, v.size() - 3), "beats per minute");
    if (bpm < 1 || bpm > 6000) fail("tempo " + v + " is outside 1..6000 beats per minute");
    // 126bpm gives 60000000 / 126 = 476190.48, stored as 476190 microseconds.
    r.usPerBeat = uint32_t(std::lround(60000000.0 / bpm));
  } else if (t.size() == 6) {
    // Bare microseconds are accepted only together with a signature; a lone number without 'bpm'
    // gets the hint below.
    r.usPerBeat = uint32_t(parseInt(v, 1, 0xFFFFFFFFLL, "microseconds per beat"));
  } else {
    fail(std::string(usage) + " (a tempo in beats per minute ends in 'bpm': 126bpm)");
  }
  if (t.size() == 6)
    for (int i = 0; i < 3; ++i) r.signature[i] = uint8_t(parseInt(t[3 + i], 0, 255, "signature byte"));
  song_.tempo.push_back(r);
  // Pushed together with the record, since finish() uses one index for both lists.
  tempoOrigins_.push_back({fileIndex_, lineNo_});
}

void Parser::readLines(const std::string& text) {
  lines_.clear();
  std::istringstream in(text);
  // A carriage return before the line break stays in the line; tokenize treats it as a blank.
  for (std::string line; std::getline(in, line);) lines_.push_back(line);
  next_ = 0;
  lineNo_ = 0;
}

// include "FILE": the file's statements here, its path relative to the including file.
void Parser::include(const std::vector<std::string>& t) {
  if (t.size() != 2 || !isString(t[1])) fail("usage: include \"FILE\"");
  const std::string name = unquote(t[1]);
  if (name.empty()) fail("include needs a file name");
  namespace fs = std::filesystem;
  fs::path path(name);
  // fileName_ is the file being read at this moment, so nested includes resolve against their own
  // folder.
  if (path.is_relative()) path = fs::path(fileName_).parent_path() / path;
  std::error_code ec;
  // Brings different spellings of a path to one key, so a cycle is found even through ".." or a
  // link. If the file system reports an error, the path is only tidied as text.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = path.lexically_normal();
  const std::string key = canonical.string();
  // The stack holds only files still being read, so including one file twice in a row is allowed;
  // only a file inside itself is refused.
  for (size_t i = 0; i < includeStack_.size(); ++i)
    if (includeStack_[i] == key) {
      std::string chain;
      for (size_t j = i; j < includeStack_.size(); ++j) chain += fs::path(includeStack_[j]).filename().string() + " -> ";
      fail("include cycle: " + chain + fs::path(key).filename().string());
    }
  if (int(includeStack_.size()) > includeDepthLimit)
    fail("includes nest deeper than " + std::to_string(includeDepthLimit) + " files");
  std::vector<uint8_t> bytes;
  std::string readError;
  if (!fileReadBounded(path.string(), includeFileLimit, "a song source", &bytes, &readError)) fail(readError);
  // The included file's lines replace ours until it is read; a fault inside it is reported
  // with its own name and line (nothing is restored then: the parse ends).
  std::vector<std::string> savedLines = std::move(lines_);
  const size_t savedNext = next_;
  const int savedLine = lineNo_, savedFile = fileIndex_;
  const std::string savedName = fileName_;
  fileName_ = path.string();
  // A file included twice gets two entries, so the index stored in an origin belongs to one
  // particular reading.
  files_.push_back(fileName_);
  fileIndex_ = int(files_.size()) - 1;
  includeStack_.push_back(key);
  readLines(std::string(bytes.begin(), bytes.end()));
  // Recurses through statement() when the file has includes of its own.
  std::vector<std::string> tokens;
  while (nextLine(tokens)) statement(tokens);
  includeStack_.pop_back();
  lines_ = std::move(savedLines);
  next_ = savedNext;
  lineNo_ = savedLine;
  fileIndex_ = savedFile;
  fileName_ = savedName;
}

// The order of the steps matters: notes enter the lanes first, restates then add their repeats,
// and the checks against the end look at the finished lanes.
void Parser::finish(bool needEnd) {
  if (!endSet_) {
    if (needEnd) fail("the song needs an endTick");
    // A bank may do without an endTick only while nothing is played or sent. Notes are still in
    // notes_ here, so they are tested apart from the lanes.
    for (int c = 0; c < 16; ++c)
      if (!notes_[c].empty() || song_.channels[c].hasEvents()) fail("the song needs an endTick");
  }
  // Notes become start and end events; a note struck again while it still sounds on the
  // same channel ends where the new one starts.
  for (int c = 0; c < 16; ++c) {
    auto& list = notes_[c];
    // Brings the notes of one key together in time order, so comparing neighbours is enough to
    // find every overlap.
    std::stable_sort(list.begin(), list.end(), [](const NoteSpan& x, const NoteSpan& y) {
      return x.key != y.key ? x.key < y.key : x.start < y.start;
    });
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].key != list[i - 1].key) continue;
      if (list[i].start == list[i - 1].start)
        failAt(list[i].order, "channel " + std::to_string(c) + ": key " + std::to_string(list[i].key) +
                                  " starts twice at tick " + std::to_string(list[i].start) + " (also at line " +
                                  std::to_string(origins_[list[i - 1].order].line) + ")");
      // A key held from 0 to 96 and struck again at 48 ends at 48, so the new note is not stopped
      // by the old one's end.
      list[i - 1].end = std::min(list[i - 1].end, list[i].start);
    }
    // Back to the order of the source, in which the events enter the lane.
    std::stable_sort(list.begin(), list.end(), [](const NoteSpan& x, const NoteSpan& y) { return x.order < y.order; });
    for (const NoteSpan& n : list) {
      song_.channels[c].lanes[laneNote].push_back({n.start, uint8_t(n.key), uint8_t(n.velocity), n.order});
      // Velocity 0 marks the end. It shares the start's order, so a fault at either event leads to
      // the same play statement.
      song_.channels[c].lanes[laneNote].push_back({n.end, uint8_t(n.key), 0, n.order});
    }
  }
  // Restating re-sends the value every used lane holds at that tick (stored as a repeat).
  std::stable_sort(restates_.begin(), restates_.end(), [](const Restate& x, const Restate& y) { return x.tick < y.tick; });
  for (const Restate& r : restates_) {
    // nextOrder records the current file and line, so these make the added events point back to
    // their restate statement.
    fileIndex_ = r.file;
    lineNo_ = r.line;
    for (int c = 0; c < 16; ++c) {
      for (int lane = laneProgram; lane < laneCount; ++lane) {
        auto& ev = song_.channels[c].lanes[lane];
        const LaneEvent* current = nullptr;
        bool present = false;
        for (const LaneEvent& e : ev) {
          // Lanes are in source order, not time order, so the whole lane is searched for the
          // latest event before the tick; among events on the same tick the last one stored wins.
          if (e.tick < r.tick && (!current || e.tick >= current->tick)) current = &e;
          // A lane that already has an event on this tick needs no repeat. This also makes a
          // second restate at the same tick add nothing.
          if (e.tick == r.tick) present = true;
        }
        if (current && !present) {
          // Copied before the push, which may move the lane's storage and invalidate the pointer.
          LaneEvent e = *current;
          e.tick = r.tick;
          e.order = nextOrder();
          ev.push_back(e);
        }
      }
    }
  }
  // The bank has an entry for every program up to the highest: no gaps.
  for (size_t p = 0; p < song_.patches.size(); ++p) {
    if (song_.patches[p].defined) continue;
    // The search ends inside the list: it grows only for a patch that is then defined, so its last
    // entry is a defined one.
    size_t above = p + 1;
    while (!song_.patches[above].defined) ++above;
    // The gap has no line of its own, so the next patch after it is blamed.
    fileName_ = files_[size_t(patchOrigins_[above].file)];
    lineNo_ = patchOrigins_[above].line;
    fail("patch " + std::to_string(above) + " is defined but patch " + std::to_string(p) +
         " is not: programs are numbered 0, 1, 2 ... without gaps");
  }
  // What follows measures against the end or needs a playable song; a bank without an endTick is
  // done here.
  if (!endSet_) return;
  if (song_.patches.empty()) fail("the song defines no patch: the player needs at least patch 0");
  const uint64_t bar = barTicks();
  // With 96 ticks per beat and 4 beats per bar, tick 888 reads "bar 3 beat 2 +24, tick 888". Parts
  // that are zero are left out, and the bar in force at the end of the source is used throughout.
  auto at = [&](uint32_t tick) {
    return "bar " + std::to_string(tick / bar + 1) +
           (tick % bar ? " beat " + std::to_string(tick % bar / song_.ticksPerBeat + 1) : std::string()) +
           (tick % song_.ticksPerBeat ? " +" + std::to_string(tick % song_.ticksPerBeat) : std::string()) + ", tick " +
           std::to_string(tick);
  };
  for (int c = 0; c < 16; ++c)
    for (const auto& lane : song_.channels[c].lanes)
      for (const LaneEvent& e : lane)
        if (e.tick > song_.endTick)
          failAt(e.order, "channel " + std::to_string(c) + " has an event at " + at(e.tick) + ", after the end (" +
                              at(song_.endTick) + ")");
  // Every program a channel can select needs its patch; one that never changes program plays 0.
  const std::string held = song_.patches.empty() ? std::string("the song defines no patch")
                                                 : "the song's patches are 0 to " + std::to_string(song_.patches.size() - 1);
  for (int c = 0; c < 16; ++c) {
    const auto& notes = song_.channels[c].lanes[laneNote];
    // Without notes a channel sounds no patch, so its program changes are not checked.
    if (notes.empty()) continue;
    const auto& programs = song_.channels[c].lanes[laneProgram];
    for (const LaneEvent& e : programs)
      if (e.a >= song_.patches.size())
        failAt(e.order, "channel " + std::to_string(c) + " selects program " + std::to_string(e.a) + " at " +
                            at(e.tick) + ", but " + held);
    // Searched rather than taken from the front, as the lane is in source order.
    const LaneEvent& first = *std::min_element(notes.begin(), notes.end(), [](const LaneEvent& x, const LaneEvent& y) {
      return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
    });
    bool selected = false;
    for (const LaneEvent& e : programs) selected = selected || e.tick <= first.tick;
    if (!selected && song_.patches.empty())
      failAt(first.order, "channel " + std::to_string(c) + " plays a note at " + at(first.tick) +
                              " with program 0 (no program change before it), but " + held);
  }
  // Sorts indexes instead of the records, so song_.tempo keeps its order and stays in step with
  // tempoOrigins_.
  std::vector<size_t> byTick(song_.tempo.size());
  for (size_t i = 0; i < byTick.size(); ++i) byTick[i] = i;
  std::stable_sort(byTick.begin(), byTick.end(),
                   [&](size_t x, size_t y) { return song_.tempo[x].tick < song_.tempo[y].tick; });
  for (size_t k = 1; k < byTick.size(); ++k) {
    // The sort is stable, so of two records on one tick j is the one read later, and it gets the
    // blame.
    const size_t i = byTick[k - 1], j = byTick[k];
    if (song_.tempo[i].tick != song_.tempo[j].tick) continue;
    fileName_ = files_[size_t(tempoOrigins_[j].file)];
    lineNo_ = tempoOrigins_[j].line;
    fail("a second tempo record at " + at(song_.tempo[j].tick) + " (the first at line " +
         std::to_string(tempoOrigins_[i].line) + ")");
  }
  for (size_t i = 0; i < song_.tempo.size(); ++i)
    if (song_.tempo[i].tick > song_.endTick) {
      fileName_ = files_[size_t(tempoOrigins_[i].file)];
      lineNo_ = tempoOrigins_[i].line;
      fail("a tempo record at " + at(song_.tempo[i].tick) + " lies after the end (" + at(song_.endTick) + ")");
    }
}

// The whole parse: sets up the top file as entry 0, reads its statements, finishes the song and
// hands over the origins, so that an event's order still finds its file and line.
void Parser::run(const std::string& text, const std::string& fileName, bool needEnd) {
  fileName_ = fileName;
  files_ = {fileName};
  std::error_code ec;
  const std::filesystem::path top = std::filesystem::weakly_canonical(fileName, ec);
  // With the top file on the stack, an include that leads back to it is found as a cycle.
  includeStack_ = {ec ? fileName : top.string()};
  try {
    readLines(text);
    std::vector<std::string> t;
    while (nextLine(t)) statement(t);
    lineNo_ = 0;  // what finish() finds without an event to blame belongs to the song as a whole
    finish(needEnd);
    song_.sourceFiles = files_;
    song_.origins.clear();
    song_.origins.reserve(origins_.size());
    for (const Origin& o : origins_) song_.origins.push_back({o.file, o.line});
  } catch (const SourceError& e) {
    // The position is taken from the members as the failure left them; include() does not restore
    // them on a fault, so the included file is the one named.
    throw SourceError{fileName_ + (lineNo_ ? ":" + std::to_string(lineNo_) : std::string()) + ": " + e.message};
  }
}

// Turns the two expected exceptions into a false result with a message. After a failure song holds
// whatever was read up to the fault and is not a usable song.
bool parseWith(const std::string& text, const std::string& fileName, SongData& song, std::string& error,
               bool needEnd) {
  try {
    Parser parser(song);
    parser.run(text, fileName, needEnd);
  } catch (const SourceError& e) {
    error = e.message;
    return false;
  } catch (const std::bad_alloc&) {
    error = fileName + ": out of memory while reading the song";
    return false;
  }
  return true;
}

}  // namespace

// A full song: the source must set an endTick.
bool songParseSource(const std::string& text, const std::string& fileName, SongData& song, std::string& error) {
  return parseWith(text, fileName, song, error, true);
}

// A bank of patches: the endTick may be missing as long as the source has no notes and no channel
// events. If it is given, the same checks apply as for a song.
bool songParseBank(const std::string& text, const std::string& fileName, SongData& song, std::string& error) {
  return parseWith(text, fileName, song, error, false);
}

}  // namespace copper
