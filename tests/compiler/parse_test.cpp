// The song-language parser: what each statement puts into the song (lane events, patches,
// master, tempo, texts), and the message and line of each kind of mistake.
#include <gtest/gtest.h>
#include <array>
#include <ostream>
#include <string>
#include <vector>
#include "compiler/parse.h"

namespace copper {
namespace {

// 96 ticks per beat, four beats a bar: bar 2 starts at tick 384.
const std::string head = "ticksPerBeat 96\nendTick 2\n";

struct Event {
  uint32_t tick;
  int a, b;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.tick << ", " << e.a << ", " << e.b << "}";
}

std::vector<Event> eventsOf(const SongData& song, int channel, int lane) {
  std::vector<Event> out;
  for (const LaneEvent& e : song.channels[channel].lanes[lane]) out.push_back({e.tick, e.a, e.b});
  return out;
}

TEST(SongParse, StatementsGiveTheirLaneEvents) {
  struct Case {
    const char* what;
    std::string source;  // after head
    int channel, lane;
    std::vector<Event> events;
  };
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

TEST(SongParse, SongWidePartsAndPatches) {
  const std::string source = "ticksPerBeat 96\n"
                             "beatsPerBar 3\n"
                             "endTick 2\n"
                             "tempo 1 500000 4 2 24\n"
                             "master\n"
                             "  reverb decay 40 damping 3\n"
                             "  highCut 100\n"
                             "end\n"
                             "patch 2 \"lead\"\n"
                             "  voiceLimit 6\n"
                             "  osc1 mode 3 gain 100\n"
                             "  volume 90\n"
                             "  route cc1 100 filter1.cutoff\n"
                             "end\n"
                             "text 0 \"HEH LOW\"  # a comment after a string\n"
                             "speechBlockSize 300\n"
                             "section \"Intro\" 1\n";
  SongData song;
  std::string error;
  ASSERT_TRUE(songParseSource(source, "song", song, error)) << error;
  EXPECT_EQ(song.ticksPerBeat, 96u);
  EXPECT_EQ(song.beatsPerBar, 3u);
  EXPECT_EQ(song.endTick, 288u);  // bar 2 of three beats
  ASSERT_EQ(song.tempo.size(), 1u);
  EXPECT_EQ(song.tempo[0].usPerBeat, 500000u);
  EXPECT_EQ(song.tempo[0].signature[1], 2);
  EXPECT_EQ(song.master[masterParamIndex("reverb.decay")], 40);
  EXPECT_EQ(song.master[masterParamIndex("reverb.damping")], 3);
  EXPECT_EQ(song.master[masterParamIndex("highCut")], 100);
  EXPECT_EQ(song.master[masterParamIndex("delay.mix")], 64) << "a parameter not given keeps its neutral value";
  ASSERT_EQ(song.patches.size(), 3u);
  EXPECT_FALSE(song.patches[0].defined);
  const PatchData& p = song.patches[2];
  EXPECT_TRUE(p.defined);
  EXPECT_EQ(p.name, "lead");
  EXPECT_EQ(p.voiceLimit, 6);
  EXPECT_EQ(p.params[patchParamIndex("osc1.mode")], 3);
  EXPECT_EQ(p.params[patchParamIndex("osc1.gain")], 100);
  EXPECT_EQ(p.params[patchParamIndex("volume")], 90);
  EXPECT_EQ(p.params[patchParamIndex("filter1.cutoff")], 127);
  ASSERT_EQ(p.routes.size(), 1u);
  EXPECT_EQ(p.routes[0], (std::array<uint8_t, 3>{uint8_t(routeSourceIndex("cc1")), 100,
                                                  uint8_t(patchParamIndex("filter1.cutoff"))}));
  EXPECT_EQ(song.texts, std::vector<std::string>{"HEH LOW"});
  EXPECT_EQ(song.speechBlockSize, 300u);
  ASSERT_EQ(song.sections.size(), 1u);
  EXPECT_EQ(song.sections[0].name, "Intro");
  EXPECT_EQ(song.sections[0].tick, 0u);
}

TEST(SongParse, MistakesNameTheirLine) {
  struct Case {
    std::string source;
    std::string error;  // "file:line: message", or "file: message" for the song as a whole
  };
  const Case cases[] = {
      {"ticksPerBeat 96\ntext 0 \"open\n", "song:2: unterminated string"},
      {"tempp 1 500000 4 2 24\n", "song:1: unknown statement 'tempp' (did you mean 'tempo'?)"},
      {"tempo 1\n", "song:1: unknown statement 'tempo' (or wrong number of values)"},
      {"ticksPerBeat 0\n", "song:1: ticksPerBeat 0 is outside 1..429496"},
      {"\n# a comment line\nbeatsPerBar x\n", "song:3: expected a number for beatsPerBar, found 'x'"},
      {"ticksPerBeat 96\n", "song: the song needs an endTick"},
      {"endTick 2\nmaster\n  lowCut 3\n", "song:3: the master block has no 'end'"},
      {"master\n  reverb decoy 4\nend\n",
       "song:2: unknown master parameter 'reverb.decoy' (did you mean 'reverb.decay'?)"},
      {"patch 0\n  voiceLimit 2\n  osc1 gian 3\nend\n",
       "song:3: unknown patch parameter 'osc1.gian' (did you mean 'osc1.gain'?)"},
      {"patch 0\n  osc1 gain 3\nend\n", "song:3: patch 0 has no voiceLimit"},
      {"patch 1\n  voiceLimit 1\nend\npatch 1\n", "song:4: patch 1 is defined twice"},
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
      {"pattern p step 1b\n  C4\n", "song:2: the pattern block has no 'end'"},
      {"pattern p step 1b\n  ^1\nend\nplay 0 p 1 x1\n",
       "song:4: a chord tone at tick 0 has no chord: the harmony does not cover it"},
      {"pattern p step 1b\n  C4\nend\nplay 0 q 1 x1\n", "song:4: unknown pattern 'q' (did you mean 'p'?)"},
      {"pattern p step 1b\n  C4\nend\nplay 0 p 2 to 1\n", "song:4: the end lies before the start"},
      {"chord Dm D3 : D4 F4\nharmony 1 Dm:2\nharmony 1:3 Dm:1\n",
       "song:3: chord 'Dm' overlaps an earlier harmony span"},
      {"cc 0 1 1 to 2 step 1b curve 2\n", "song:1: a controller curve needs 'ramp A B' or 'hold A'"},
      {"text 1 \"late\"\n", "song:1: texts must be numbered 0, 1, 2 ... in order"},
      // Found only once every line is read: they belong to the song as a whole.
      {"endTick 2\npattern p step 1b\n  C4\nend\nplay 0 p 1 x1\nplay 0 p 1 x1\n",
       "song: channel 0: key 60 starts twice at tick 0"},
      {"endTick 1:2\nprogram 0 at 1:3 1\n", "song: channel 0 has an event at tick 192, after the end tick 96"},
  };
  for (const Case& c : cases) {
    SongData song;
    std::string error;
    EXPECT_FALSE(songParseSource(c.source, "song", song, error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

}  // namespace
}  // namespace copper
