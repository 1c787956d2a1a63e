// The sequencer: planar decoding, lane order and running status of each tick's stream, the
// tempo map, the end of the song and the tick-to-sample arithmetic.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "player/sequencer.h"
#include "player/song_player.h"
#include "support/player_harness.h"

namespace copper {
namespace {

using test::NoteAt;
using test::PlayerHarness;
using test::SongPlan;
using Bytes = std::vector<uint8_t>;

// An image written out byte by byte: one tempo record, channel 0 with two notes, 43008 ticks
// apart (time bytes 0x00 0xA8 0x00), note bytes 60 then 0 (repeat), velocity bytes 75 then 251.
Bytes handWrittenImage() {
  Bytes b = {96, 0, 0, 0, 0x00, 0xA8, 0, 0, 1, 0, 0, 0,          // ticksPerBeat, songEndTick, tempoCount
             0, 0, 0, 0x20, 0xA1, 0x07, 0, 4, 4, 8,              // tempo: tick 0, 500000 us, 4 4 8
             2, 0, 0, 0, 0x00, 0x00, 0x00, 0xA8, 0x00, 0x00,     // note lane: 2 records, time planes
             60, 0, 75, 251};                                     // note plane, velocity plane
  for (int lane = 1; lane < 10; lane++) b.insert(b.end(), {0, 0, 0, 0});
  for (int c = 1; c < 16; c++) b.insert(b.end(), {0, 0, 0, 0});
  b.insert(b.end(), {22, 0, 0, 0});
  b.insert(b.end(), 22, 0);
  b.insert(b.end(), {94, 0, 0, 0, 4, 0, 0, 0});
  b.insert(b.end(), 88, 0);
  b.insert(b.end(), {16, 0});  // voice limit, no routes
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

TEST(Sequencer, DecodesAHandWrittenImage) {
  const Bytes image = handWrittenImage();
  std::unique_ptr<SongPlayer> p(new SongPlayer());
  p->sampleRate = 44100;
  ASSERT_TRUE(songParse(&p->song, image.data()));
  for (int round = 0; round < 2; round++) {  // a second rewind starts the running bytes at 0 again
    seqReset(p.get());
    p->playerState = running;
    seqTick(p.get());
    EXPECT_EQ(p->currentTick, 0u);
    EXPECT_EQ(Bytes(p->eventBuffer, p->eventBuffer + p->eventLength), (Bytes{0x90, 60, 75, 0xFD}));
    EXPECT_EQ(p->nextTick, 43008u);
    EXPECT_EQ(seqSpan(p.get()), 9878400u);  // 43008 ticks at 500000 us per beat
    seqTick(p.get());
    EXPECT_EQ(p->currentTick, 43008u);
    EXPECT_EQ(Bytes(p->eventBuffer, p->eventBuffer + p->eventLength), (Bytes{0x90, 60, 70, 0xFD}));
    EXPECT_EQ(p->playerState, ended);
  }
}

struct StreamCase {
  const char* name;
  SongPlan plan;
  Bytes firstStream;
};

SongPlan twoNotesOnChannel3() {
  SongPlan s;
  s.channels[3].notes = {{0, 60, 100}, {0, 64, 90}};
  return s;
}

SongPlan controllersAndNote() {
  SongPlan s;
  s.channels[0].notes = {{0, 40, 50}};
  s.channels[0].controllers[0] = {{0, 11}};
  s.channels[0].controllers[6] = {{0, 77}};
  return s;
}

SongPlan programAndNoteOnNextChannel() {
  SongPlan s;
  s.channels[1].notes = {{5, 1, 1}};
  s.channels[1].programs = {{0, 3}};
  s.channels[2].notes = {{0, 50, 60}};
  return s;
}

SongPlan everyLaneAtOnce() {
  SongPlan s;
  s.channels[4].notes = {{0, 1, 2}, {0, 1, 0}};
  s.channels[4].programs = {{0, 9}};
  s.channels[4].bends = {{0, 0, 64}};
  for (int k = 0; k < 7; k++) s.channels[4].controllers[k] = {{0, static_cast<uint8_t>(10 + k)}};
  s.channels[5].notes = {{0, 7, 8}};
  return s;
}

SongPlan highDataBytes() {
  SongPlan s;  // values of 128 and more are data and stay whole; the note stays below 128
  s.channels[0].notes = {{0, 127, 253}};
  s.channels[0].controllers[2] = {{0, 0xFD}};
  return s;
}

TEST(Sequencer, StreamOfOneTick) {
  const std::vector<StreamCase> cases = {
      {"two notes share the status", twoNotesOnChannel3(), {0x93, 60, 100, 64, 90, 0xFD}},
      {"controllers before notes", controllersAndNote(), {0xB0, 1, 11, 7, 77, 0x90, 40, 50, 0xFD}},
      {"channels in ascending order", programAndNoteOnNextChannel(), {0xC1, 3, 0x92, 50, 60, 0xFD}},
      {"lane order in a channel",
       everyLaneAtOnce(),
       {0xC4, 9, 0xB4, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 0xE4, 0, 64, 0x94, 1, 2, 1, 0, 0x95, 7, 8, 0xFD}},
      {"data bytes of 128 and more", highDataBytes(), {0xB0, 3, 0xFD, 0x90, 127, 253, 0xFD}},
  };
  for (const StreamCase& c : cases) {
    PlayerHarness h(c.plan);
    h.rewind();
    EXPECT_EQ(h.tick(), c.firstStream) << c.name;
  }
}

TEST(Sequencer, EachStreamStartsWithAStatusByte) {
  SongPlan s;
  s.channels[0].notes = {{0, 60, 100}, {1, 60, 0}, {2, 62, 100}};
  PlayerHarness h(s);
  h.rewind();
  EXPECT_EQ(h.tick(), (Bytes{0x90, 60, 100, 0xFD}));
  EXPECT_EQ(h.tick(), (Bytes{0x90, 60, 0, 0xFD}));
  EXPECT_EQ(h.tick(), (Bytes{0x90, 62, 100, 0xFD}));
}

TEST(Sequencer, FirstTickIsTheEarliestEventAndNothingPendingEndsAtOnce) {
  SongPlan s;
  s.songEndTick = 500;
  s.channels[6].notes = test::notesAt({50, 60});
  s.channels[7].notes = test::notesAt({40});
  PlayerHarness h(s);
  h.rewind();
  EXPECT_EQ(h->nextTick, 40u);
  h.tick();
  EXPECT_EQ(h->currentTick, 40u);

  PlayerHarness empty{SongPlan{}};
  empty.rewind();
  EXPECT_EQ(empty->nextTick, noTick);
  EXPECT_EQ(empty.tick(), Bytes{0xFD});
  EXPECT_EQ(empty->playerState, ended);
}

TEST(Sequencer, TempoOnlyTickAndTheNewTempo) {
  SongPlan s;
  s.songEndTick = 1000;
  s.tempo = {{0, 500000}, {48, 250000}};
  s.channels[0].notes = test::notesAt({0, 96});
  PlayerHarness h(s);
  h.rewind();
  h.tick();
  EXPECT_EQ(h->nextTick, 48u);
  EXPECT_EQ(seqSpan(h.get()), 11025u);
  EXPECT_EQ(h.tick(), Bytes{0xFD});
  EXPECT_EQ(h->currentTick, 48u);
  EXPECT_EQ(h->tempoFactor, 441u * 250000u);
  EXPECT_EQ(seqSpan(h.get()), 5512u);  // 48 ticks at twice the speed: 5512.5 rounded down
  EXPECT_EQ(h->remainderSum, 480000u);
}

// A tempo record lying between two lane events must not be skipped.
TEST(Sequencer, TempoRecordBetweenLaneEventsKeepsItsTick) {
  SongPlan s;
  s.songEndTick = 1000;
  s.tempo = {{0, 500000}, {30, 400000}};
  s.channels[0].notes = test::notesAt({0, 10, 50});
  PlayerHarness h(s);
  h.rewind();
  std::vector<uint32_t> ticks;
  while (h->playerState == running) {
    h.tick();
    ticks.push_back(h->currentTick);
  }
  EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 10, 30, 50}));
  EXPECT_EQ(h->tempoFactor, 441u * 400000u);
}

TEST(Sequencer, EventsAtTheEndTickAreTheLast) {
  SongPlan s;
  s.songEndTick = 20;
  s.channels[0].notes = test::notesAt({0, 20, 21});
  s.channels[1].controllers[6] = {{0, 1}, {20, 2}, {25, 3}};
  s.channels[1].notes = test::notesAt({0});
  PlayerHarness h(s);
  h.rewind();
  h.tick();
  EXPECT_EQ(h->playerState, running);
  EXPECT_EQ(h.tick(), (Bytes{0x90, 60, 100, 0xB1, 7, 2, 0xFD}));
  EXPECT_EQ(h->currentTick, 20u);
  EXPECT_EQ(h->playerState, ended);
  h.tick();  // ended: nothing more
  EXPECT_EQ(h->currentTick, 20u);
}

TEST(Sequencer, TickDoesNothingUnlessRunning) {
  SongPlan s;
  s.channels[0].notes = test::notesAt({5});
  PlayerHarness h(s);
  h.rewind();
  for (PlayerState state : {stopped, ended}) {
    h->playerState = state;
    seqTick(h.get());
    EXPECT_EQ(h->currentTick, 0u);
    EXPECT_EQ(h->nextTick, 5u);
  }
}

TEST(Sequencer, SpanArithmetic) {
  SongPlan s;
  s.channels[0].notes = test::notesAt({0, 96});
  PlayerHarness h(s);
  h.rewind();
  h.tick();
  EXPECT_EQ(seqSpan(h.get()), 22050u);  // 96 ticks at the default 500000 us per beat
  EXPECT_EQ(h->remainderSum, 0u);

  // The song's own tempo, one tick: 160363476 / 960000 = 167 remainder 43476. The extra
  // sample comes from the 32-bit wrap of the running remainder alone.
  struct Case {
    uint32_t before, samples, after;
  };
  for (const Case& c : std::vector<Case>{{0, 167, 43476},
                                         {959999, 167, 1003475},
                                         {0xFFFFFFFFu - 43475, 168, 0},
                                         {0xFFFFFFFFu - 43474, 168, 1},
                                         {0xFFFFFFFFu - 43476, 167, 0xFFFFFFFFu}}) {
    h->song.tickDivisor = 960000;
    h->tempoFactor = 160363476;
    h->currentTick = 1000;
    h->nextTick = 1001;
    h->remainderSum = c.before;
    EXPECT_EQ(seqSpan(h.get()), c.samples) << c.before;
    EXPECT_EQ(h->remainderSum, c.after) << c.before;
    EXPECT_EQ(h->samplesToNextTick, c.samples);
  }
}

TEST(Sequencer, ATickTooFullForTheBufferStaysInsideIt) {
  SongPlan s;
  for (int i = 0; i < 2100; i++) s.channels[0].notes.push_back({0, static_cast<uint8_t>(i % 128), 1});
  s.channels[1].notes = test::notesAt({0});
  PlayerHarness h(s);
  h.rewind();
  const Bytes stream = h.tick();
  ASSERT_LE(stream.size(), eventBufferSize);
  EXPECT_EQ(stream.back(), 0xFD);
  EXPECT_EQ(stream[0], 0x90);
  for (size_t i = 1; i + 1 < stream.size(); i += 2) EXPECT_LT(stream[i], 0x80) << i;
  EXPECT_EQ(h->lanes[0][laneNote].index, 2100u);  // the surplus is consumed, not replayed
}

}  // namespace
}  // namespace copper
