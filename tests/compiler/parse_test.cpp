// The song-language parser: what each statement puts into the song (lane events, patches,
// master, tempo, texts), and the message and line of each kind of mistake.
#include <gtest/gtest.h>
#include "support/temp_dir.h"
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>
#include "compiler/parse.h"

namespace copper {
namespace {

// Joins the given number of copies, and gives an empty string for zero. The limit cases build on
// it: 256 routes against the 255 a patch holds, 4097 restatements against 4096.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Patches 0 to n - 1, three lines each.
std::string bank(int n) {
  std::string out;
  for (int p = 0; p < n; ++p) out += "patch " + std::to_string(p) + "\n  voiceLimit 1\nend\n";
  return out;
}

// 96 ticks per beat, four beats a bar: bar 2 starts at tick 384. Programs 0 to 4 exist.
const std::string head = "ticksPerBeat 96\nendTick 2\n" + bank(5);

// Five lines (time base, end at bar 9, patch 0): a mistake after it is on line 6 or later.
const std::string head5 = "ticksPerBeat 96\nendTick 9\n" + bank(1);
const std::string onePattern = "pattern p step 1/4\n  C4\nend\n";  // lines 6 to 8 after head5

// A lane event cut down to what the cases compare. What a and b hold depends on the lane: key and
// velocity for notes, where velocity 0 ends the note, the two bytes for a bend, and the value and
// 0 for programs and controllers.
struct Event {
  uint32_t tick;
  int a, b;
  bool operator==(const Event&) const = default;
};

// GoogleTest prints a failed comparison through this operator, found because it is in the
// namespace of Event; without it the events would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.tick << ", " << e.a << ", " << e.b << "}";
}

// Copies the lane in the order the song stores it, without sorting, so a case also pins the order
// of events: the program case keeps ticks 197, 7 and 374 as written. The channel and lane index
// the song directly, so both must exist in it.
std::vector<Event> eventsOf(const SongData& song, int channel, int lane) {
  std::vector<Event> out;
  for (const LaneEvent& e : song.channels[channel].lanes[lane]) out.push_back({e.tick, e.a, e.b});
  return out;
}

// Each source follows head and is parsed into a song of its own, then one lane of one channel is
// compared in full, so an extra event fails a case as much as a missing one.
TEST(SongParse, StatementsGiveTheirLaneEvents) {
  struct Case {
    const char* what;
    std::string source;  // after head
    int channel, lane;
    // In the harmony case the third note falls at tick 192, where the two beats of Dm are over, so
    // ^4 is C4 an octave up plus the transpose, 60 + 12 + 1 = 73, and ^2, is E4 an octave down, 64
    // - 12 + 1 = 53. Velocity is 100 - 10 = 90. In the case of the key struck again, the long note
    // would end at 384; its end moves to 96 and comes before the new start at that tick.
    std::vector<Event> events;
  };
  // In the first case 1:3+5 is 2 x 96 + 5 = 197, and 2:1-10 is 384 - 10 = 374. The gate takes half
  // of the whole held note: C4 with its hold lasts 48 ticks and ends at 24, while E4 lasts 24 and
  // ends 12 after its start at 72. The ramp over 192 ticks squares its progress: tick 48 is a
  // quarter of the way, 100 x 0.25 x 0.25 = 6.25, stored as 6, and the end tick 192 gets no event.
  const Case cases[] = {
      {"positions: bar and beat with an offset, a bare tick, a negative offset",
       "program 0 at 1:3+5 1\nprogram 0 at @7 2\nprogram 0 at 2:1-10 3\n", 0, laneProgram,
       {{197, 1, 0}, {7, 2, 0}, {374, 3, 0}}},
      {"a channel block sends its values at tick 0", "channel 5 \"bass\"\n  program 3\n  bend 0 64\nend\n", 5,
       laneBend, {{0, 0, 64}}},
      // Steps of a sixteenth (24 ticks) at half gate: '-' holds, '.' rests, '|' takes no step,
      // ':' sets the velocity, '+' stacks notes, ' raises an octave.
      {"a pattern's notes, holds, rests and stacks",
       "pattern p step 1/16 gate 50%\n  C4 - . E4:90 | G4+C5'\nend\nplay 0 p 1 x1\n", 0, laneNote,
       {{0, 60, 100}, {24, 60, 0}, {72, 64, 90}, {84, 64, 0}, {96, 67, 100}, {108, 67, 0}, {96, 84, 100},
        {108, 84, 0}}},
      // Dm (root D3, tones D4 F4 A4) for two beats, then C: ^0 the root, ^1 the first tone,
      // ^4 the first tone an octave up, ^2, the second an octave down; transposed and softened.
      {"chord tones follow the harmony",
       "chord Dm D3 : D4 F4 A4\nchord C C3 : C4 E4 G4\nharmony 1 Dm:2b C:2b\n"
       "pattern q step 1b\n  ^0 ^1 ^4 ^2,\nend\nplay 1 q 1 to 2 transpose 1 vel -10\n",
       1, laneNote,
       {{0, 51, 90}, {96, 51, 0}, {96, 63, 90}, {192, 63, 0}, {192, 73, 90}, {288, 73, 0}, {288, 53, 90},
        {384, 53, 0}}},
      {"a key struck again while it sounds ends the earlier note there",
       "pattern long step 1b\n  C4 - - -\nend\npattern late step 1b\n  . C4\nend\n"
       "play 2 long 1 x1\nplay 2 late 1 x1\n",
       2, laneNote, {{0, 60, 100}, {96, 60, 0}, {96, 60, 100}, {192, 60, 0}}},
      {"a controller ramp in steps, bent by a curve", "cc 3 2 1 to 1:3 step 48 ramp 0 100 curve 2\n", 3,
       laneCc1 + 1, {{0, 0, 0}, {48, 6, 0}, {96, 25, 0}, {144, 56, 0}}},
      {"a held value at evenly spread points", "cc 3 1 1 to 2 points 2 hold 7\n", 3, laneCc1, {{0, 7, 0}, {192, 7, 0}}},
      {"a restatement re-sends the value a lane holds", "program 4 at 1 2\nrestate 1:3\n", 4, laneProgram,
       {{0, 2, 0}, {192, 2, 0}}},
  };
  for (const Case& c : cases) {
    SongData song;
    std::string error;
    ASSERT_TRUE(songParseSource(head + c.source, "song", song, error)) << c.what << ": " << error;
    EXPECT_EQ(eventsOf(song, c.channel, c.lane), c.events) << c.what;
  }
}

// The checks of list sizes are ASSERTs and come before the elements are indexed, so a short list
// ends the test instead of being read past its end.
TEST(SongParse, SongWidePartsAndPatches) {
  // beatsPerBar stands ahead of the first position that needs it: a bar is 3 x 96 = 288 ticks
  // here, so bar 2 is tick 288 and 1:3 is tick 192. The patches come as 2, 1, 0, which is allowed
  // as long as the numbers leave no gap in the end.
  const std::string source = "ticksPerBeat 96\n"
                             "beatsPerBar 3\n"
                             "endTick 2\n"
                             "tempo 1 500000 4 2 24\n"
                             "master\n"
                             "  reverb decay 40 damping 3\n"
                             "  highCut 100\n"
                             "end\n"
                             "tempo 1:3 126bpm\n"
                             "marker 2 \"Verse\"\n"
                             "patch 2 \"lead\"\n"
                             "  voiceLimit 6\n"
                             "  osc1 mode 3 gain 100\n"
                             "  volume 90\n"
                             "  route cc1 100 filter1.cutoff\n"
                             "end\n"
                             "text 0 \"HEH LOW\"  # a comment after a string\n"
                             "speechBlockSize 300\n"
                             "section \"Intro\" 1\n"
                             "patch 1\n  voiceLimit 1\nend\npatch 0\n  voiceLimit 1\nend\n";  // in any order
  SongData song;
  std::string error;
  ASSERT_TRUE(songParseSource(source, "song", song, error)) << error;
  EXPECT_EQ(song.ticksPerBeat, 96u);
  EXPECT_EQ(song.beatsPerBar, 3u);
  EXPECT_EQ(song.endTick, 288u);  // bar 2 of three beats
  ASSERT_EQ(song.tempo.size(), 2u);
  EXPECT_EQ(song.tempo[0].usPerBeat, 500000u);
  // The form in microseconds stores its three signature bytes as written, here 4 2 24, while the
  // bpm form below gets them filled in.
  EXPECT_EQ(song.tempo[0].signature[1], 2);
  // 60,000,000 / 126 = 476,190.48 microseconds, rounded; the signature from the bar's beats.
  EXPECT_EQ(song.tempo[1].tick, 192u);
  EXPECT_EQ(song.tempo[1].usPerBeat, 476190u);
  EXPECT_EQ((std::array<uint8_t, 3>{song.tempo[1].signature[0], song.tempo[1].signature[1], song.tempo[1].signature[2]}),
            (std::array<uint8_t, 3>{3, 4, 8}));
  // The words of a block's line join with a dot to a parameter's name: 'reverb decay 40 damping 3'
  // sets reverb.decay and reverb.damping, while highCut has no group and stands alone.
  EXPECT_EQ(song.master[masterParamIndex("reverb.decay")], 40);
  EXPECT_EQ(song.master[masterParamIndex("reverb.damping")], 3);
  EXPECT_EQ(song.master[masterParamIndex("highCut")], 100);
  EXPECT_EQ(song.master[masterParamIndex("delay.mix")], 64) << "a parameter not given keeps its neutral value";
  ASSERT_EQ(song.patches.size(), 3u);
  EXPECT_TRUE(song.patches[0].defined);
  const PatchData& p = song.patches[2];
  EXPECT_TRUE(p.defined);
  EXPECT_EQ(p.name, "lead");
  EXPECT_EQ(p.voiceLimit, 6);
  EXPECT_EQ(p.params[patchParamIndex("osc1.mode")], 3);
  EXPECT_EQ(p.params[patchParamIndex("osc1.gain")], 100);
  EXPECT_EQ(p.params[patchParamIndex("volume")], 90);
  // The patch names the cutoff as a route's destination but gives it no value, so it keeps its
  // neutral 127; neutral values differ between parameters and are not simply zero.
  EXPECT_EQ(p.params[patchParamIndex("filter1.cutoff")], 127);
  ASSERT_EQ(p.routes.size(), 1u);
  // A route is three bytes: source index, amount, destination index. The casts make both indices
  // bytes, as the braces of the array refuse a narrowing conversion.
  EXPECT_EQ(p.routes[0], (std::array<uint8_t, 3>{uint8_t(routeSourceIndex("cc1")), 100,
                                                  uint8_t(patchParamIndex("filter1.cutoff"))}));
  EXPECT_EQ(song.texts, std::vector<std::string>{"HEH LOW"});
  EXPECT_EQ(song.speechBlockSize, 300u);
  // The marker and section statements both add to this list, which keeps the order of the
  // statements and not of the ticks: Verse at 288 comes before Intro at 0.
  ASSERT_EQ(song.sections.size(), 2u);
  EXPECT_EQ(song.sections[0].name, "Verse");
  EXPECT_EQ(song.sections[0].tick, 288u);
  EXPECT_EQ(song.sections[1].name, "Intro");
  EXPECT_EQ(song.sections[1].tick, 0u);
}

// The message is compared whole, so a change of wording, of a limit or of the line shows here.
// Where several lines are involved, the cases fix which one is named: a block without its end is
// reported at its first line, a missing voiceLimit at the patch's end, and a second definition or
// a doubled note at the later statement.
TEST(SongParse, MistakesNameTheirLine) {
  struct Case {
    // Lines count from 1 over every newline, those of blank and comment lines too, so a leading
    // newline or a changed helper shifts the number expected.
    std::string source;
    std::string error;  // "file:line: message", or "file: message" for the song as a whole
  };
  const Case cases[] = {
      {"ticksPerBeat 96\ntext 0 \"open\n", "song:2: unterminated string"},
      {"tempp 1 500000 4 2 24\n", "song:1: unknown statement 'tempp' (did you mean 'tempo'?)"},
      {"tempo 1\n", "song:1: usage: tempo POS BPMbpm [N D X], or tempo POS MICROSECONDS N D X"},
      {"tempo 1 126\n", "song:1: usage: tempo POS BPMbpm [N D X], or tempo POS MICROSECONDS N D X (a tempo in "
                         "beats per minute ends in 'bpm': 126bpm)"},
      {"ticksPerBeat 0\n", "song:1: ticksPerBeat 0 is outside 1..429496"},
      {"\n# a comment line\nbeatsPerBar x\n", "song:3: expected a number for beatsPerBar, found 'x'"},
      {"ticksPerBeat 96\n", "song: the song needs an endTick"},
      {"endTick 2\nmaster\n  lowCut 3\n", "song:2: the master block has no 'end'"},
      {"master\n  reverb decoy 4\nend\n",
       "song:2: unknown master parameter 'reverb.decoy' (did you mean 'reverb.decay'?)"},
      {"patch 0\n  voiceLimit 2\n  osc1 gian 3\nend\n",
       "song:3: unknown patch parameter 'osc1.gian' (did you mean 'osc1.gain'?)"},
      {"patch 0\n  osc1 gain 3\nend\n", "song:3: patch 0 has no voiceLimit"},
      {"patch 1\n  voiceLimit 1\nend\npatch 1\n", "song:4: patch 1 is defined twice (first at song:1)"},
      {"patch 0\n  voiceLimit 1\n  route cc9 1 volume\nend\n",
       "song:3: unknown route source 'cc9' (did you mean 'cc1'?)"},
      {"program 0 at x 1\n", "song:1: bad position 'x' (expected BAR[:BEAT][+TICKS] or @TICK)"},
      {"program 0 at 1-5 1\n", "song:1: position '1-5' lies before the song's start"},
      {"program 16 at 1 1\n", "song:1: channel 16 is outside 0..15"},
      {"pattern p step 1/7\n", "song:1: duration 1/7 is not a whole number of ticks"},
      {"pattern p step 1b\n  - C4\nend\n", "song:2: '-' holds a note, but no note sounds here"},
      {"pattern p step 1b\n  H4\nend\n", "song:2: bad note 'H4'"},
      {"pattern p step 1b\n  C\nend\n", "song:2: note 'C' needs an octave"},
      {"pattern p step 1b\n  A9\nend\n", "song:2: note 'A9' is outside keys 0..127"},
      {"pattern p step 1b\n  C4\n", "song:1: the pattern block 'p' has no 'end'"},
      {"pattern p step 1b\n  ^1\nend\nplay 0 p 1 x1\n",
       "song:4: a chord tone at tick 0 has no chord: the harmony does not cover it"},
      {"pattern p step 1b\n  C4\nend\nplay 0 q 1 x1\n", "song:4: unknown pattern 'q' (did you mean 'p'?)"},
      {"pattern p step 1b\n  C4\nend\nplay 0 p 2 to 1\n", "song:4: the end lies before the start"},
      {"chord Dm D3 : D4 F4\nharmony 1 Dm:2\nharmony 1:3 Dm:1\n",
       "song:3: chord 'Dm' overlaps an earlier harmony span"},
      {"cc 0 1 1 to 2 step 1b curve 2\n", "song:1: a controller curve needs 'ramp A B' or 'hold A'"},
      {"text 1 \"late\"\n", "song:1: texts must be numbered 0, 1, 2 ... in order"},
      // Found once every line is read, and named by the line that made them.
      {"endTick 2\npatch 0\n  voiceLimit 1\nend\npattern p step 1b\n  C4\nend\nplay 0 p 1 x1\nplay 0 p 1 x1\n",
       "song:9: channel 0: key 60 starts twice at tick 0 (also at line 8)"},
      {"endTick 1:2\n" + bank(2) + "program 0 at 1:3 1\n",
       "song:8: channel 0 has an event at bar 1 beat 3, tick 192, after the end (bar 1 beat 2, tick 96)"},
      {head5 + "tempo 10 120bpm\n",
       "song:6: a tempo record at bar 10, tick 3456 lies after the end (bar 9, tick 3072)"},
      {"ticksPerBeat 96\nendTick 2\n", "song: the song defines no patch: the player needs at least patch 0"},
      {"ticksPerBeat 96\nendTick 2\n" + bank(1) + "patch 2\n  voiceLimit 1\nend\n",
       "song:6: patch 2 is defined but patch 1 is not: programs are numbered 0, 1, 2 ... without gaps"},
      {head5 + onePattern + "play 0 p 1 x1\nprogram 0 at 1 7\n",
       "song:10: channel 0 selects program 7 at bar 1, tick 0, but the song's patches are 0 to 0"},
      // Blocks without their end: the block and the line it starts on.
      {head5 + "pattern p step 1/4\n  C4\nplay 0 p 1 x1\n", "song:6: the pattern block 'p' has no 'end' (line 8 starts 'play')"},
      {head5 + "channel 2 \"bass\"\n  program 0\ncc 2 1 at 1 0\n",
       "song:6: the channel block '2' has no 'end' (line 8 starts 'cc')"},
      {"patch 3 \"x\"\n  voiceLimit 1\n", "song:1: the patch block '3' has no 'end'"},
      // The ranges of data/README.md: positions and durations.
      {head5 + "program 0 at 0 0\n", "song:6: bar 0 is outside 1..100000"},
      {head5 + "program 0 at 1:100001 0\n", "song:6: beat 100001 is outside 1..100000"},
      {head5 + "program 0 at 1+16777216 0\n", "song:6: tick offset 16777216 is outside 0..16777215"},
      {head5 + "program 0 at @4294967296 0\n", "song:6: tick 4294967296 is outside 0..4294967295"},
      {"ticksPerBeat 429496\nbeatsPerBar 64\nprogram 0 at 100000 0\n",
       "song:3: position '100000' is tick 2748746912256, beyond the last tick a song holds (4294967295)"},
      {head5 + "pattern p step 16777216\n", "song:6: duration 16777216 is outside 1..16777215"},
      {"ticksPerBeat 262144\npattern p step 16384b\n",
       "song:2: duration 16384b is 4294967296 ticks, more than a song holds (4294967295)"},
      {"ticksPerBeat 429496\nbeatsPerBar 64\npattern p step 200bar\n",
       "song:3: duration 200bar is 5497548800 ticks, more than a song holds (4294967295)"},
      {head5 + "chord C C3 : C4\nharmony 1 C:100001\n", "song:7: chord length 100001 is outside 1..100000"},
      {head5 + "chord C C3 : C4\nharmony @4294967000 C:100000\n",
       "song:7: chord 'C' ends beyond the last tick a song holds (4294967295)"},
      // Counts: repeats that wrap, curves and chords beyond what is made before allocating.
      {head5 + "pattern p step 16777215\n  C4 C4 C4 C4\nend\nplay 0 p 1 x100000\n",
       "song:9: pattern p x100000 from tick 0 ends beyond the last tick a song holds (4294967295)"},
      {head5 + onePattern + "play 0 p 1 x100001\n", "song:9: repeat count 100001 is outside 1..100000"},
      {head5 + "pattern p step 1\n  " + repeated("C4+", 127) + "C4\nend\nplay 0 p 1 x100000\n",
       "song:9: play p repeats it 100000 times; a song holds at most 8388608 events"},
      {head5 + onePattern + "play 0 p 1 x1\ncc 0 1 1 to @4000000000 points 4000000000 ramp 0 1\n",
       "song:10: this curve would make 4000000000 events; a song holds at most 8388608"},
      {head5 + onePattern + "play 0 p 1 x1\ncc 0 1 1 to @4000000000 step 1 ramp 0 1\n",
       "song:10: this curve would make 4000000000 events; a song holds at most 8388608"},
      {head5 + onePattern + "play 0 p 1 x1\ncc 0 1 1 to @10 points 11 ramp 0 3\n", "song:10: points 11 is outside 1..10"},
      {head5 + "chord C C3 : C4\nprogression p" + repeated(" C:1b", 17) + "\nharmony 1 p*1000\n",
       "song:8: a song's harmony holds at most 16384 chords"},
      {head5 + "chord C C3 : C4\nprogression p C:1\nharmony 1 p*1001\n", "song:8: repeat count 1001 is outside 1..1000"},
      {head5 + "pattern p step 1/4\n  ^1001\nend\n", "song:7: chord tone 1001 is outside 0..1000"},
      {head5 + "restate" + repeated(" 1", 4097) + "\n", "song:6: a song restates at most 4096 times"},
      // Tempo, time base, texts.
      {head5 + "tempo 1 0.5bpm\n", "song:6: tempo 0.5bpm is outside 1..6000 beats per minute"},
      {head5 + "tempo 1 6001bpm\n", "song:6: tempo 6001bpm is outside 1..6000 beats per minute"},
      {head5 + "tempo 1 nanbpm\n", "song:6: expected a number for beats per minute, found 'nan'"},
      {head5 + "tempo 1 0 4 4 8\n", "song:6: microseconds per beat 0 is outside 1..4294967295"},
      {head5 + "tempo 1 500000 4 256 8\n", "song:6: signature byte 256 is outside 0..255"},
      {"ticksPerBeat 429497\n", "song:1: ticksPerBeat 429497 is outside 1..429496"},
      {"beatsPerBar 65\n", "song:1: beatsPerBar 65 is outside 1..64"},
      {"speechBlockSize 8192\n", "song:1: speechBlockSize 8192 is outside 1..8191"},
      {"text 256 \"a\"\n", "song:1: text number 256 is outside 0..255"},
      // Patches and the master block.
      {"patch 0\n  voiceLimit 1\n  filter1 resonance 256\nend\n", "song:3: filter1.resonance 256 is outside 0..255"},
      {"patch 0\n  voiceLimit 1\n  osc1 mode 8\nend\n", "song:3: osc1.mode 8 is outside 0..7"},
      {"patch 0\n  voiceLimit 1\n  shaper mode 12\nend\n", "song:3: shaper.mode 12 is outside 0..11"},
      {"patch 0\n  voiceLimit 1\n  filters routing 3\nend\n", "song:3: filters.routing 3 is outside 0..2"},
      {"master\n  comp mode 3\nend\n", "song:2: comp.mode 3 is outside 0..2"},
      {"master\n  reverb decay 256\nend\n", "song:2: reverb.decay 256 is outside 0..255"},
      {"patch 0\n  voiceLimit 1\n  lfo1 polarity 3\nend\n", "song:3: lfo1.polarity 3 is outside 0..2"},
      {"patch 0\n  voiceLimit 1\n  retrigger 3\nend\n", "song:3: retrigger 3 is outside 0..2"},
      {"patch 0\n  voiceLimit 65\nend\n", "song:2: voiceLimit 65 is outside 1..64"},
      {"patch 0\n  voiceLimit 1\n  route cc1 256 volume\nend\n", "song:3: route amount 256 is outside 0..255"},
      {"patch 0\n  voiceLimit 1\n" + repeated("  route cc1 70 volume\n", 256) + "end\n",
       "song:258: a patch holds at most 255 routes"},
      {"patch 128\n", "song:1: program 128 is outside 0..127"},
      {"program 0 at 1 128\n", "song:1: program 128 is outside 0..127"},
      // Notes and controllers.
      {head5 + "pattern p step 1/4 vel 128\n", "song:6: velocity 128 is outside 1..127"},
      {head5 + "pattern p step 1/4\n  C4:0\nend\n", "song:7: velocity 0 is outside 1..127"},
      {head5 + "pattern p step 1/4 gate 101%\n", "song:6: gate 101 is outside 1..100"},
      {head5 + onePattern + "play 0 p 1 x1 transpose 128\n", "song:9: transpose 128 is outside -127..127"},
      {head5 + onePattern + "play 0 p 1 x1 vel 128\n", "song:9: velocity change 128 is outside -127..127"},
      {head5 + onePattern + "play 0 p 1 x1 transpose 100\n", "song:9: a note of pattern p falls outside keys 0..127"},
      {head5 + "cc 0 8 at 1 0\n", "song:6: controller 8 is outside 1..7"},
      {head5 + "cc 0 1 at 1 256\n", "song:6: controller value 256 is outside 0..255"},
      {head5 + "channel 0\n  bend 0 256\nend\n", "song:7: bend byte 256 is outside 0..255"},
      {head5 + "channel 0\n  cc7 256\nend\n", "song:7: controller value 256 is outside 0..255"},
      {head5 + onePattern + "play 0 p 1 x1\ncc 0 1 1 to 2 step 24 ramp nan 3\n",
       "song:10: expected a number for ramp start, found 'nan'"},
  };
  for (const Case& c : cases) {
    SongData song;
    std::string error;
    // EXPECT and not ASSERT, so one wrong message does not hide the cases after it; the source is
    // printed because the cases have no names.
    EXPECT_FALSE(songParseSource(c.source, "song", song, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

// Includes read files beside the including one: a bank in a folder, a chain, a cycle, a depth.
TEST(SongParse, IncludesReadFilesBesideTheirIncluder) {
  const std::string made = test::tempDirCreate("parse_include");
  // An empty path means no folder was made. The test stops there, since with an empty dir the
  // files would go to the working directory.
  ASSERT_FALSE(made.empty());
  const std::filesystem::path dir(made);
  // Writes one file under dir, making its folder first. The stream is a temporary that closes at
  // the end of its statement, so the file is complete before a parse reads it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << text;
  };
  // The inner include names pad.song without a folder, so it is found only if the search starts at
  // lead.song's own folder, banks, and not at the song's.
  write("banks/lead.song", "patch 1 \"lead\"\n  voiceLimit 2\nend\ninclude \"pad.song\"\n");
  write("banks/pad.song", "patch 0 \"pad\"\n  voiceLimit 8\nend\n");
  write("a.song", "include \"b.song\"\n");
  write("b.song", "\ninclude \"a.song\"\n");
  write("broken.song", "patch 0\n  voiceLimit 1\n  osc1 mode 9\nend\n");
  // deep0 to deep9 each include the next. Opened from the song, deep0 to deep7 are eight files and
  // the include in deep7 would open a ninth, so the chain is longer than the limit needs.
  for (int i = 0; i < 10; ++i)
    write("deep" + std::to_string(i) + ".song", "include \"deep" + std::to_string(i + 1) + ".song\"\n");
  write("deep10.song", "");
  // No file of this name is written: the source is handed over as text, and the path serves to
  // find the includes beside it and to name the song in messages.
  const std::string song = (dir / "song.song").string();

  SongData ok;
  std::string error;
  ASSERT_TRUE(songParseSource("ticksPerBeat 96\nendTick 9\ninclude \"banks/lead.song\"\n", song, ok, error)) << error;
  EXPECT_EQ(ok.patches.size(), 2u);
  EXPECT_FALSE(songParseSource(head5 + "include \"banks/lead.song\"\n", song, ok, error));
  EXPECT_EQ(error, (dir / "banks" / "pad.song").string() + ":1: patch 0 is defined twice (first at " + song + ":3)");
  SongData bankOnly;
  // A bank parse accepts patches alone, with no endTick, which songParseSource refuses.
  ASSERT_TRUE(songParseBank("include \"banks/lead.song\"\n", song, bankOnly, error)) << error;
  ASSERT_EQ(bankOnly.patches.size(), 2u);
  EXPECT_EQ(bankOnly.patches[0].name, "pad");
  EXPECT_EQ(bankOnly.patches[1].voiceLimit, 2);

  // An empty error stands for a message whose wording is not fixed here: for the file that does
  // not exist, just the song's name and line are checked.
  const struct {
    std::string source, error;
  } cases[] = {
      {"include \"a.song\"\n", (dir / "b.song").string() + ":2: include cycle: a.song -> b.song -> a.song"},
      {"include \"broken.song\"\n", (dir / "broken.song").string() + ":3: osc1.mode 9 is outside 0..7"},
      {"\ninclude \"deep0.song\"\n", (dir / "deep7.song").string() + ":1: includes nest deeper than 8 files"},
      {"include \"none.song\"\n", ""},
      {"include none.song\n", song + ":1: usage: include \"FILE\""},
  };
  for (const auto& c : cases) {
    SongData s;
    EXPECT_FALSE(songParseSource(c.source, song, s, error)) << c.source;
    // With position 0, rfind can match at the start alone, so this asks whether the message begins
    // with the place.
    if (c.error.empty()) EXPECT_EQ(error.rfind(song + ":1: ", 0), 0u) << error;
    else EXPECT_EQ(error, c.error);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace copper
