// MIDI in and out: the file reader's faults, the import mapping of every message kind and what
// it reports, and export followed by import giving the same image.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "compiler/compile.h"
#include "compiler/image_read.h"
#include "compiler/midi.h"
#include "compiler/midi_import.h"
#include "compiler/parse.h"

namespace copper {
namespace {

// Two patches, a master block and a text: what an import takes from its bank.
const char* const bankSource = R"(ticksPerBeat 96
endTick 2:1
master
  reverb decay 40
end
patch 0 "a"
  voiceLimit 4
  env1 attack 0 gain 100
end
patch 1 "b"
  voiceLimit 1
  route cc1 100 filter1.cutoff
end
text 0 "!HEH_LOW "
)";

// Parsed afresh for every import. It holds patches 0 and 1 only, so a change to another program
// finds no patch.
SongData bank() {
  SongData b;
  std::string error;
  EXPECT_TRUE(songParseSource(bankSource, "bank.song", b, error)) << error;
  return b;
}

// ch is or-ed into the low four bits of the status byte, so it must stay within 0 to 15; a larger
// value would alter the message kind.
MidiEvent on(uint32_t tick, int ch, int key, int vel) { return midiChannelEvent(tick, uint8_t(0x90 | ch), uint8_t(key), uint8_t(vel)); }
// The release velocity of 64 does not reach the note lane: the imports below expect 0 as the
// velocity of an end.
MidiEvent off(uint32_t tick, int ch, int key) { return midiChannelEvent(tick, uint8_t(0x80 | ch), uint8_t(key), 64); }
MidiEvent cc(uint32_t tick, int ch, int k, int v) { return midiChannelEvent(tick, uint8_t(0xB0 | ch), uint8_t(k), uint8_t(v)); }

// One track whose end is the highest tick among its events, not the tick of the last one, because
// some tests list events out of order. That end becomes the song's end, so a controller event
// placed late can lengthen a song without adding a note.
MidiFile fileOf(std::vector<MidiEvent> events, uint16_t division = 96) {
  MidiFile f;
  f.division = division;
  f.tracks.resize(1);
  f.tracks[0].events = std::move(events);
  for (const MidiEvent& e : f.tracks[0].events) f.tracks[0].endTick = std::max(f.tracks[0].endTick, e.tick);
  return f;
}

// Through the bytes, so the writer and the reader take part in every import below.
bool importFile(const MidiFile& f, SongData& song, std::string& report, std::string& error,
                MidiImportOptions options = {}) {
  MidiFile read;
  if (!midiRead(midiWrite(f), read, error)) return false;
  return midiImport(read, bank(), options, song, report, error);
}

// "tick:key:velocity" of a channel's note lane, in lane order after encoding.
std::string notesOf(SongData& song, int ch) {
  // The image is thrown away; the call is there to bring the lanes into their encoded order, so it
  // must come before they are read.
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(songEncode(song, image, error)) << error;
  std::string out;
  for (const LaneEvent& e : song.channels[ch].lanes[laneNote])
    out += std::to_string(e.tick) + ":" + std::to_string(e.a) + ":" + std::to_string(e.b) + " ";
  return out;
}

TEST(MidiRead, RunningStatusNoteOnZeroAndMetaEvents) {
  // 0x90 60 100, then under running status 60 0 (an end), a tempo, then end of track at 192.
  const std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                      'M', 'T', 'r', 'k', 0, 0, 0, 19,
                                      0x00, 0x90, 60, 100, 0x60, 60, 0,
                                      0x00, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,
                                      0x81, 0x00, 0xFF, 0x2F, 0x00};
  MidiFile f;
  std::string error;
  ASSERT_TRUE(midiRead(bytes, f, error)) << error;
  ASSERT_EQ(f.tracks.size(), 1u);
  const auto& e = f.tracks[0].events;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].tick, 96u);
  // The reader repeats the running status and leaves velocity 0 as it is; taking it as a note's
  // end is left to the import.
  EXPECT_EQ(e[1].status, 0x90);
  EXPECT_EQ(e[1].d2, 0);
  EXPECT_EQ(e[2].metaType, metaTempo);
  // 0x81 0x00 is a variable-length delta of 1 * 128 + 0 = 128 ticks, and 96 + 128 = 224.
  EXPECT_EQ(f.tracks[0].endTick, 224u);
}

TEST(MidiRead, FaultsAreNamed) {
  const std::vector<uint8_t> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96};
  // length is passed apart from the bytes so that a header can promise more than follows, as 40
  // for 4 bytes does. Only its low two bytes are written, so it must stay below 65536.
  auto with = [&](std::vector<uint8_t> track, uint32_t length) {
    std::vector<uint8_t> b = head;
    b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(length >> 8), uint8_t(length)});
    b.insert(b.end(), track.begin(), track.end());
    return b;
  };
  const struct {
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a Standard MIDI File"},
      {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96}, "format 2"},
      {with({0x00, 60, 100}, 3), "a data byte without a status byte"},
      {with({0x00, 0x90, 60}, 3), "the track ends inside an event"},
      {with({0x00, 0x90, 60, 0x90}, 4), "a status byte where a data byte belongs"},
      {with({0x00, 0xFF, 0x01, 9, 'a'}, 5), "a meta event longer than its track"},
      {with({0x00, 0x90, 60, 100}, 40), "runs past the file's end"},
      {head, "announces 1 tracks, the file holds 0"},
  };
  for (const auto& c : cases) {
    MidiFile f;
    std::string error;
    EXPECT_FALSE(midiRead(c.bytes, f, error)) << c.expect;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

TEST(MidiImport, NotesPlayTheWayADawPlaysThem) {
  // In the zero-length case the off moves from tick 10 to 11, and the controller at 96 puts the
  // song's end beyond it. In the case without an off, the controller at 200 sets the tick where
  // the note is stopped. Where one key has two voices, each strike needs its own off.
  const struct {
    const char* what;
    std::vector<MidiEvent> events;
    const char* notes;   // the note lane after the import
    const char* report;  // a line the report must hold ("" for none)
  } cases[] = {
      {"note off and note on with velocity 0 both end a note",
       {on(0, 0, 60, 90), off(96, 0, 60), on(96, 0, 62, 80), on(192, 0, 62, 0)},
       "0:60:90 96:60:0 96:62:80 192:62:0 ", ""},
      {"a key struck again while it sounds takes a second voice; each off releases one",
       {on(0, 0, 60, 90), on(48, 0, 60, 70), off(96, 0, 60), off(144, 0, 60)},
       "0:60:90 48:60:70 96:60:0 144:60:0 ", "1 struck while the same key still sounded"},
      {"a zero-length note sounds for one tick",
       {on(10, 0, 64, 90), off(10, 0, 64), cc(96, 0, 7, 1)},
       "10:64:90 11:64:0 ", "1 of zero length"},
      {"two strikes of one key on one tick are two voices",
       {on(0, 0, 60, 90), on(0, 0, 60, 50), off(50, 0, 60), off(80, 0, 60)},
       "0:60:90 0:60:50 50:60:0 80:60:0 ", "1 struck while the same key still sounded"},
      {"a note never ended stops at the song's end",
       {on(0, 0, 67, 90), cc(200, 0, 7, 1)},
       "0:67:90 200:67:0 ", "1 without an end"},
      {"an off for a key not sounding passes through and changes nothing",
       {off(0, 0, 40), on(0, 0, 41, 90), off(5, 0, 41)},
       "0:40:0 0:41:90 5:41:0 ", "1 note offs for keys not sounding"},
  };
  for (const auto& c : cases) {
    SongData song;
    std::string report, error;
    ASSERT_TRUE(importFile(fileOf(c.events), song, report, error)) << c.what << ": " << error;
    EXPECT_EQ(notesOf(song, 0), c.notes) << c.what;
    // An empty expected text is found in any report, so those cases check the notes only.
    EXPECT_NE(report.find(c.report), std::string::npos) << c.what << "\n" << report;
  }
}

TEST(MidiImport, ControllersProgramsAndBendsLandOnTheirLanes) {
  SongData song;
  std::string report, error;
  MidiFile f = fileOf({midiChannelEvent(0, 0xC3, 1, 0), cc(0, 3, 1, 11), cc(0, 3, 7, 77), cc(0, 3, 4, 44),
                       midiChannelEvent(0, 0xE3, 5, 70), on(0, 3, 60, 100), cc(48, 3, 1, 20), cc(48, 3, 1, 30),
                       off(96, 3, 60)});
  ASSERT_TRUE(importFile(f, song, report, error)) << error;
  const ChannelData& c = song.channels[3];
  ASSERT_EQ(c.lanes[laneProgram].size(), 1u);
  EXPECT_EQ(c.lanes[laneProgram][0].a, 1);
  ASSERT_EQ(c.lanes[laneBend].size(), 1u);
  EXPECT_EQ(c.lanes[laneBend][0].a, 5);
  EXPECT_EQ(c.lanes[laneBend][0].b, 70);
  // Lanes count from controller 1, so controller 4 is at laneCc1 + 3 and controller 7 at laneCc1 +
  // 6.
  EXPECT_EQ(c.lanes[laneCc1 + 3].size(), 1u);
  EXPECT_EQ(c.lanes[laneCc1 + 6][0].a, 77);
  // Two values of one controller on one tick: the sequencer serves one, the last one written.
  ASSERT_EQ(c.lanes[laneCc1].size(), 2u);
  // 11 at tick 0 is the first entry; at tick 48 the value 20 gives way to 30, which is the one
  // change reported as merged.
  EXPECT_EQ(c.lanes[laneCc1][1].tick, 48u);
  EXPECT_EQ(c.lanes[laneCc1][1].a, 30);
  EXPECT_NE(report.find("merged: 1 program, controller or bend changes on one tick"), std::string::npos) << report;
  // Patches, master bytes and texts come from the bank.
  EXPECT_EQ(song.patches.size(), 2u);
  EXPECT_EQ(song.master[0], 40);
  ASSERT_EQ(song.texts.size(), 1u);
  // The end is that of the file, its last event at tick 96, not the bank's endTick 2:1.
  EXPECT_EQ(song.endTick, 96u);
}

TEST(MidiImport, WhatTheImageCannotHoldIsCountedWithItsFirstPlace) {
  // At 96 ticks per beat and four beats to the bar, tick 480 is 384 + 96, bar 2 beat 2, and tick
  // 100 is bar 1 beat 2 with 4 ticks over. Channel 5 gets a controller but no note.
  MidiFile f = fileOf({on(0, 0, 60, 100), off(384, 0, 60), cc(96, 0, 64, 127), cc(200, 0, 64, 0),
                       midiChannelEvent(480, 0xA0, 60, 10), midiChannelEvent(100, 0xD2, 30, 0),
                       midiChannelEvent(384, 0xC0, 9, 0), cc(0, 5, 7, 100)});
  MidiEvent sysex{0, MidiKind::sysex, 0xF0, 0, 0, 0, "\x7E\x7F\x09\x01\xF7"};
  f.tracks[0].events.insert(f.tracks[0].events.begin(), sysex);
  // A second track on port 1: channels beyond the sixteen.
  MidiTrack port1;
  // The port event comes first so that it applies to the notes after it; on and off make the 2
  // messages reported.
  port1.events = {midiMetaEvent(0, metaPort, std::string(1, '\x01')), on(0, 0, 50, 90), off(10, 0, 50)};
  f.tracks.push_back(port1);
  SongData song;
  std::string report, error;
  ASSERT_TRUE(importFile(f, song, report, error)) << error;
  for (const char* line : {"not held: 2 controller 64 messages (first on channel 0 at bar 1 beat 2)",
                           "not held: 1 polyphonic aftertouch messages (first on channel 0 at bar 2 beat 2)",
                           "not held: 1 channel aftertouch messages (first on channel 2 at bar 1 beat 2 +4)",
                           "not held: 1 program changes to program 9, which the bank does not hold",
                           "not held: 1 system exclusive messages (first at bar 1 beat 1)",
                           "not held: 2 messages on port 1 (beyond the 16 channels)",
                           "not held: 1 program, controller and bend events of channel 5, which has no notes"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  EXPECT_TRUE(song.channels[5].lanes[laneCc1 + 6].empty());
  // Channel 0 keeps its own on and off; the port 1 note, also on channel 0, would have made it 4.
  EXPECT_EQ(song.channels[0].lanes[laneNote].size(), 2u);
}

TEST(MidiImport, TimeBaseRescaledExactlyOrRoundedWithAReport) {
  // 480 ticks per quarter to 96: every tick divisible by 5 maps exactly.
  {
    SongData song;
    std::string report, error;
    ASSERT_TRUE(importFile(fileOf({on(0, 0, 60, 90), off(240, 0, 60)}, 480), song, report, error, {96})) << error;
    EXPECT_EQ(notesOf(song, 0), "0:60:90 48:60:0 ");
    EXPECT_NE(report.find("rescaled exactly to 96"), std::string::npos) << report;
  }
  {
    SongData song;
    std::string report, error;
    ASSERT_TRUE(importFile(fileOf({on(0, 0, 60, 90), off(242, 0, 60), on(243, 0, 62, 90), off(480, 0, 62)}, 480),
                           song, report, error, {96}))
        << error;
    // The divisor is 5: 242 gives 48.4 and goes down to 48, 243 gives 48.6 and goes up to 49, so
    // two times are each 0.40 of a tick off; 480 gives 96 exactly.
    EXPECT_EQ(notesOf(song, 0), "0:60:90 48:60:0 49:62:90 96:62:0 ");
    EXPECT_NE(report.find("2 event times rounded to the nearest tick (at most 0.40 of a tick off)"),
              std::string::npos)
        << report;
  }
}

TEST(MidiImport, TempoAndSignatureBecomeTempoRecords) {
  // The signature's second byte is a power of two, so 3 and 2 mean 3/4. The tempo bytes are
  // microseconds per quarter note, high byte first: 0x07A120 is 500000 and 0x0927C0 is 600000.
  MidiFile f = fileOf({midiMetaEvent(0, metaTimeSignature, std::string("\x03\x02\x18\x08", 4)),
                       midiMetaEvent(0, metaTempo, std::string("\x07\xA1\x20", 3)),
                       midiMetaEvent(288, metaTempo, std::string("\x09\x27\xC0", 3)), on(0, 0, 60, 90),
                       off(576, 0, 60)});
  SongData song;
  std::string report, error;
  ASSERT_TRUE(importFile(f, song, report, error)) << error;
  // Signature and tempo at tick 0 share one record, so three meta events give two.
  ASSERT_EQ(song.tempo.size(), 2u);
  EXPECT_EQ(song.tempo[0].usPerBeat, 500000u);
  EXPECT_EQ(song.tempo[1].tick, 288u);
  EXPECT_EQ(song.tempo[1].usPerBeat, 600000u);
  // Tick 288 brings only a tempo; the signature in force is carried into its record.
  EXPECT_EQ(song.tempo[1].signature[0], 3);
  EXPECT_EQ(song.tempo[1].signature[1], 4);
  // Three beats to the bar: tick 576 is bar 3.
  EXPECT_NE(report.find("end: tick 576 (bar 3 beat 1)"), std::string::npos) << report;
}

TEST(MidiImport, ATickBeyondOneStreamIsAnErrorNamingBarAndBeat) {
  // All 128 keys on all 16 channels at bar 2 beat 3 need 4113 bytes, more than the 4096 a tick holds.
  std::vector<MidiEvent> events;
  for (int ch = 0; ch < 16; ++ch)
    for (int k = 0; k < 128; ++k) {
      // Four beats of bar 1 plus two of bar 2 make tick 576, bar 2 beat 3; 16 * 128 gives 2048
      // notes starting there. They end at tick 768, so the starts are the first crowded tick.
      events.push_back(on(2 * 96 + 4 * 96, ch, k, 90));
      events.push_back(off(8 * 96, ch, k));
    }
  SongData song;
  std::string report, error;
  // The import itself succeeds: the limit on one tick belongs to the image and shows only when
  // encoding.
  ASSERT_TRUE(importFile(fileOf(events), song, report, error)) << error;
  std::vector<uint8_t> image;
  EXPECT_FALSE(songEncode(song, image, error));
  EXPECT_NE(error.find("bar 2 beat 3"), std::string::npos) << error;
}

// Every lane kind, repeats, notes ending and starting on one tick, a tempo change: the image of
// the export's import is the image itself.
TEST(MidiExport, ImportOfTheExportGivesTheSameImage) {
  // The text carries on from bankSource, so its patches, master block and text are part of the
  // song. Note and controller values stay within 127, which is why the export's report must be
  // empty.
  const std::string source = std::string(bankSource) + R"(
tempo 1 400000 4 4 8
tempo 2 450000 3 4 8
channel 0 "lead"
  program 1
  cc1 10
  cc7 100
  bend 0 64
end
channel 15 "voice"
  program 0
end
pattern a step 1/8
  C4 E4 G4+C5 - . D4:120 D4 .
end
play 0 a 1 to 2
play 15 a 1:2 to 2
cc 0 1 1:2 to 2 step 24 ramp 0 127
program 0 at 1:3 0
restate 1:4
)";
  SongData song;
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(songCompileSourceText(source, "t.song", song, image, error)) << error;
  std::vector<uint8_t> midi;
  std::string report;
  ASSERT_TRUE(songImageToMidi(image.data(), image.size(), midi, report, error)) << error;
  EXPECT_EQ(report, "");
  MidiFile file;
  ASSERT_TRUE(midiRead(midi, file, error)) << error;
  EXPECT_EQ(file.format, 1);
  EXPECT_EQ(file.tracks.size(), 3u);  // tempo, channel 0, channel 15
  SongData imported, own;
  // The song decoded from the image serves as the bank, because the import takes patches, master
  // bytes and texts from there and not from the MIDI file; with another bank the images could
  // differ.
  ASSERT_TRUE(songDecodeImage(image.data(), image.size(), own, error)) << error;
  ASSERT_TRUE(midiImport(file, own, {}, imported, report, error)) << error;
  std::vector<uint8_t> again;
  ASSERT_TRUE(songEncode(imported, again, error)) << error;
  EXPECT_EQ(again, image);
}

TEST(MidiExport, ValuesAMidiFileCannotCarryAreReported) {
  const std::string source = std::string(bankSource) + R"(
channel 2
  cc3 200
end
pattern a step 1/4
  C4
end
play 2 a 1 x1
)";
  SongData song;
  std::vector<uint8_t> image, midi;
  std::string error, report;
  ASSERT_TRUE(songCompileSourceText(source, "t.song", song, image, error)) << error;
  // 200 fits the byte a song stores but not the seven data bits of a MIDI message. Clipping it is
  // no failure: the export still returns true and the report tells of the change.
  ASSERT_TRUE(songImageToMidi(image.data(), image.size(), midi, report, error)) << error;
  EXPECT_NE(report.find("1 values above 127 written as 127"), std::string::npos) << report;
}

}  // namespace
}  // namespace copper
