/*
 * Sends short event byte streams to a synthesizer and checks which voice each note takes, when
 * voices are released or freed, and what channel state is left. The tests share a fixture with a
 * small bank and an instance built on it: events go in as bytes, and the results are read straight
 * from the voice map, the voices and the stamps. A fresh instance hands out voices from 0 upwards,
 * so the voice numbers expected depend on the order in which a test sends its notes. Events alone
 * do not move envelopes on; tests that need that call render.
 */
#include "synth/events.h"
#include <gtest/gtest.h>
#include <vector>
#include "synth/synth.h"
#include "support/bank_builder.h"

namespace copper {
namespace {

using test::buildBank;
using test::Instance;
using test::PatchBytes;

// Programs 0 to 3 with voice limits 16, 1, 2 and 0.
std::vector<uint8_t> limitBank() {
  std::vector<PatchBytes> patches(4);
  const uint8_t limits[4] = {16, 1, 2, 0};
  for (int p = 0; p < 4; p++) patches[p].voiceLimit = limits[p];
  return buildBank(patches);
}

// bank has to be declared before synth, since members are initialised in that order and synth is
// built from bank.
class EventsTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> bank = limitBank();
  Instance synth{bank};

  // The channel that holds voice v, or -1 when the voice is free.
  int owner(int v) const { return synth->voiceMap[v]; }
  const Voice& voice(int v) const { return synth->voices[v]; }
  // Moves the instance on by 128 samples and drops the sound; the callers look at voice state
  // afterwards.
  void render() {
    float frame[2 * 128];
    synthRender(synth.inst, frame, 128, nullptr, 0);
  }
  // Note on for each note of the list on channel c.
  void notes(int c, std::initializer_list<int> keys) {
    for (int k : keys) synth.events({static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(k), 100});
  }
};

TEST_F(EventsTest, AtItsLimitAChannelTakesItsOwnOldestVoice) {
  notes(0, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55});
  ASSERT_EQ(synth.busyVoices(0), 16);
  notes(0, {70});  // voices 16 to 63 are free, but the limit is 16
  EXPECT_EQ(synth.busyVoices(-1), 16);
  // The sixteen notes took voices 0 to 15 in order, so voice 0 is the oldest.
  EXPECT_EQ(voice(0).note, 70);
  EXPECT_EQ(synth->lastVoice[0], 0);
  EXPECT_EQ(owner(16), -1);
}

TEST_F(EventsTest, AtItsLimitAReleasedVoiceGoesBeforeAnOlderHeldOne) {
  synth.events({0xC0, 2});  // limit 2
  notes(0, {60, 62});
  synth.events({0x80, 62, 0});
  notes(0, {64});
  EXPECT_EQ(voice(0).note, 60);
  // Voice 1 is newer than voice 0 but already released, so it is the one retaken, and its gate is
  // up again for note 64.
  EXPECT_EQ(voice(1).note, 64);
  EXPECT_EQ(voice(1).gate, 1);
}

TEST_F(EventsTest, LimitOneRetakesTheVoiceAndTheFirstNoteOffFindsNothing) {
  synth.events({0xC0, 1});
  notes(0, {60, 64});
  EXPECT_EQ(synth.busyVoices(0), 1);
  EXPECT_EQ(voice(0).note, 64);
  // The only voice now plays 64, so the note-off for 60 matches nothing and must not close its
  // gate.
  synth.events({0x80, 60, 0});
  EXPECT_EQ(voice(0).gate, 1);
  synth.events({0x80, 64, 0});
  EXPECT_EQ(voice(0).gate, 0);
}

TEST_F(EventsTest, WithAllVoicesBusyTheOldestReleasedOfAnyChannelIsTaken) {
  // Channels 0 to 3 hold 16 voices each; channel 2's voices 33 and 40 are released.
  for (int c = 0; c < 4; c++) {
    // Note 30 + k of channel c lands on voice 16 * c + k, so channel 2's note 33 is voice 35.
    for (int k = 0; k < 16; k++) notes(c, {30 + k});
  }
  ASSERT_EQ(synth.busyVoices(-1), 64);
  synth.events({0x92, 33, 0, 0x92, 40, 0});  // voices 35 and 42
  ASSERT_EQ(voice(35).gate, 0);
  synth.events({0x94, 90, 100});  // channel 4 is below its limit, no voice free
  EXPECT_EQ(owner(35), 4);
  EXPECT_EQ(voice(35).note, 90);
  EXPECT_EQ(voice(42).gate, 0);

  // Two released voices: the older stamp wins (voice 42, stamp 42, before voice 35, stamp 64).
  synth.events({0x94, 90, 0, 0x94, 91, 100});
  EXPECT_EQ(owner(42), 4);
  EXPECT_EQ(voice(42).note, 91);
  // Voice 35 was released by the note-off for 90 and is the last released voice, so channel 5 gets
  // it although channel 4 owned it.
  synth.events({0x95, 92, 100});
  EXPECT_EQ(owner(35), 5);
  // No released voice left: the oldest of all, whichever channel owns it.
  synth.events({0x95, 93, 100});
  EXPECT_EQ(owner(0), 5);
  EXPECT_EQ(voice(0).note, 93);
  // Channel 0 lost voice 0 to channel 5, leaving 15 of its 16.
  EXPECT_EQ(synth.busyVoices(0), 15);
}

TEST_F(EventsTest, TheSameNoteTwiceTakesTwoVoicesReleasedLowestFirst) {
  notes(0, {60, 60});
  EXPECT_EQ(synth.busyVoices(0), 2);
  synth.events({0x80, 60, 0});
  EXPECT_EQ(voice(0).gate, 0);
  EXPECT_EQ(voice(1).gate, 1);
  synth.events({0x80, 60, 0});
  EXPECT_EQ(voice(1).gate, 0);
}

TEST_F(EventsTest, VelocityZeroIsANoteOff) {
  notes(0, {60});
  synth.events({0x90, 60, 0});
  EXPECT_EQ(voice(0).gate, 0);
  EXPECT_EQ(synth.busyVoices(0), 1);  // released, not freed
  render();
  EXPECT_EQ(synth.busyVoices(0), 0);  // the instant release ends at the next frame start
}

TEST_F(EventsTest, NoteOffMatchesOnlyItsChannelAndNote) {
  notes(0, {60});
  notes(1, {60});
  // Channel 1's note-off closes voice 1 alone, and the one for note 61 finds no voice on channel
  // 0.
  synth.events({0x81, 60, 0, 0x80, 61, 0});
  EXPECT_EQ(voice(0).gate, 1);
  EXPECT_EQ(voice(1).gate, 0);
}

TEST_F(EventsTest, VoiceLimitZeroIgnoresTheNote) {
  synth.events({0xC0, 3});
  notes(0, {60});
  EXPECT_EQ(synth.busyVoices(-1), 0);
  // A refused note must not use up a stamp either.
  EXPECT_EQ(synth->allocationCounter, 0u);
}

TEST_F(EventsTest, ProgramChangeFreesTheChannelOnlyForAnotherProgram) {
  notes(0, {60, 62});
  notes(1, {60});
  synth.events({0xB0, 1, 50, 0xB0, 6, 60, 0xB0, 7, 70});
  synth.events({0xC0, 0});  // the same program: voices sound on
  EXPECT_EQ(synth.busyVoices(0), 2);
  // A program change clears controllers 1 and 6 even when the program stays the same, while
  // controller 7 keeps its value.
  EXPECT_EQ(synth->channelState[0][1], 0);
  EXPECT_EQ(synth->channelState[0][6], 0);
  EXPECT_EQ(synth->channelState[0][7], 70);

  synth.events({0xC0, 0x82});  // high bit dropped: program 2
  EXPECT_EQ(synth->channelState[0][0], 2);
  EXPECT_EQ(synth.busyVoices(0), 0);
  EXPECT_EQ(synth.busyVoices(1), 1);

  int32_t programs[16];
  synthGetChannelPrograms(synth.inst, programs);
  EXPECT_EQ(programs[0], 2);
  EXPECT_EQ(programs[1], 0);
}

TEST_F(EventsTest, ProgramBeyondTheBankKeepsThePatch) {
  notes(0, {60});
  synth.events({0xB0, 2, 9});
  synth.events({0xC0, 4});  // the bank holds programs 0 to 3
  EXPECT_EQ(synth->channelState[0][0], 0);
  EXPECT_EQ(synth.busyVoices(0), 1);
  EXPECT_EQ(synth->channelState[0][2], 0);  // controllers are still reset
}

TEST_F(EventsTest, ControllersKeepAllEightBits) {
  // Controller 7 starts at 127, so reading 0 afterwards shows that the event arrived.
  synth.events({0xB3, 4, 200, 0xB3, 7, 0});
  EXPECT_EQ(synth->channelState[3][4], 200);
  EXPECT_EQ(synth->channelState[3][7], 0);
  synth.events({0xB3, 0, 5, 0xB3, 8, 5, 0xB3, 121, 5});  // no action
  for (int k = 1; k <= 7; k++) EXPECT_EQ(synth->channelState[3][k], k == 4 ? 200 : 0);
}

TEST_F(EventsTest, AllSoundOffFreesAtOnceAllNotesOffReleases) {
  struct Case { uint8_t controller; int busyAfter; int gateAfter; };
  const Case cases[] = {{120, 0, 0}, {123, 2, 0}, {127, 2, 0}, {135, 2, 0}, {255, 2, 0},
                        {121, 2, 1}, {122, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "controller " << int(c.controller));
    // Starting afresh for each case makes the notes take voices 0, 1 and 2 again.
    synthInit(synth.inst, bank.data(), 44100);
    notes(5, {60, 64});
    notes(6, {60});
    synth.events({0xB5, c.controller, 0x40});
    EXPECT_EQ(synth.busyVoices(5), c.busyAfter);
    // The gate is checked only while the voices still belong to channel 5; after controller 120
    // they are free.
    if (c.busyAfter) {
      EXPECT_EQ(voice(1).gate, c.gateAfter);
    }
    EXPECT_EQ(voice(2).gate, 1);
  }
}

TEST_F(EventsTest, AllSoundOffReinitialisesTheVoice) {
  notes(0, {60});
  render();
  render();  // attack, then decay into sustain
  // The envelope has to be running first, or finding it off below would prove nothing.
  ASSERT_EQ(voice(0).env[0].state, EnvSustain);
  synth.events({0xB0, 120, 0});
  EXPECT_EQ(voice(0).env[0].state, EnvOff);
}

TEST_F(EventsTest, ResetReinitialisesWithTheSameBankAndRate) {
  synthInit(synth.inst, bank.data(), 22050);
  notes(0, {60});
  synth.events({0xC1, 2, 0xB1, 7, 3});
  // A note-on for channel 1 follows the reset in the same stream; with no voice busy afterwards,
  // it was not played.
  const uint8_t reset[] = {0xFF, 0x3C, 0x91, 0x40, 0x40, 0xFD};
  synthProcessEvents(synth.inst, reset);
  EXPECT_EQ(synth.busyVoices(-1), 0);  // the running status is gone: nothing more applies
  EXPECT_EQ(synth->channelState[1][0], 0);
  EXPECT_EQ(synth->channelState[1][7], 127);
  EXPECT_EQ(synth->patchBank, bank.data());
  EXPECT_EQ(synth->sampleRate, 22050);
  // Half of 44100 Hz gives half the frame length, 64 in place of 128.
  EXPECT_EQ(synthGetFrameLength(synth.inst), 64);
}

TEST_F(EventsTest, IgnoredKindsConsumeTheirDataBytes) {
  // Pitch bend, polyphonic and channel pressure, then a note under a fresh status.
  synth.events({0xE0, 0x90, 0x90, 0xA0, 60, 100, 0xD0, 0x90, 0x90, 61, 100});
  EXPECT_EQ(synth.busyVoices(0), 1);
  EXPECT_EQ(voice(0).note, 61);
}

TEST_F(EventsTest, VoiceCountsPerChannelAndInAll) {
  notes(0, {60, 61});
  notes(15, {60});
  notes(9, {1, 2, 3});
  int32_t counts[17];
  // Filled with 99 so that an entry the call leaves unwritten shows up as a wrong count.
  for (int32_t& c : counts) c = 99;
  synthGetVoiceCounts(synth.inst, counts);
  for (int c = 0; c < 16; c++) {
    const int expected = c == 0 ? 2 : c == 15 ? 1 : c == 9 ? 3 : 0;
    EXPECT_EQ(counts[c], expected) << "channel " << c;
  }
  EXPECT_EQ(counts[16], 6);
}

TEST_F(EventsTest, StampsCountAllocations) {
  notes(0, {60, 61});
  synth.events({0x80, 60, 0});
  notes(2, {62});
  // The counter holds the next stamp: three note-ons used 0 to 2, and the note-off between them
  // used none.
  EXPECT_EQ(synth->allocationCounter, 3u);
  EXPECT_EQ(synth->voiceStamps[0], 0u);
  EXPECT_EQ(synth->voiceStamps[1], 1u);
  EXPECT_EQ(synth->voiceStamps[2], 2u);
  EXPECT_EQ(synth->lastVoice[2], 2);
  EXPECT_EQ(synth->lastVoice[0], 1);
}

}  // namespace
}  // namespace copper
