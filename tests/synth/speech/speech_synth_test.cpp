// The speech wired into the synthesizer: channel 15's notes steer the reader through the
// event stream, the frame loop advances it, and channel 15's signal becomes the speech.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bank_builder.h"
#include "synth/speech/speech.h"
#include "synth/synth.h"

namespace copper {
namespace {

const char* const builtinText =
    "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";

TEST(SpeechInSynth, Channel15NotesSpeakTheTextSyllableBySyllable) {
  std::vector<uint8_t> bank = test::buildBank({test::PatchBytes{}});
  test::Instance synth(bank);
  const char* texts[256] = {builtinText};
  synthSetSpeechTexts(synth.inst, texts);
  SpeechSynth* s = synthGetSpeech(synth.inst);
  std::vector<float> out(2 * 44100);
  auto render = [&](int samples) { synthRender(synth.inst, out.data(), samples, nullptr, 0); };
  auto cursor = [&] { return std::string(s->textCursor); };

  render(44100);  // channel 15 silent: the text stays at its first "!"
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(cursor(), std::string(builtinText + 1));
  EXPECT_EQ(s->curFrame, silenceFrame);

  synth.events({0x9F, 60, 100});
  render(128 * 60);  // dh (12 + 3 + 12 frames), ax (12), then the wait for the release
  EXPECT_EQ(s->waitNoteOn, 0);
  EXPECT_EQ(s->waitNoteOff, 1);
  EXPECT_EQ(s->curFrame, 0);
  EXPECT_EQ(s->prevFrame, 13);
  float left, right;
  synthGetChannelMeter(synth.inst, 15, &left, &right);
  EXPECT_GT(left, 0.0f);  // channel 15 sounds (the speech's noise at least)

  synth.events({0x8F, 60, 0});
  render(128 * 30);  // the space, then the wait for the next note
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(cursor(), std::string(builtinText + 8));

  synth.events({0x9F, 62, 100});
  render(128 * 90);  // k (24 + 3 + 12 frames), w (24), IH (18), then "_"
  EXPECT_EQ(s->waitNoteOff, 1);
  EXPECT_EQ(s->phoneme, 7);
  EXPECT_EQ(s->curFrame, 25);

  synth.events({0x9F, 62, 0});  // velocity 0 is a release too
  render(128 * 2);
  EXPECT_EQ(s->waitNoteOff, 0);
  EXPECT_EQ(s->phoneme, 35);  // the final k
}

}  // namespace
}  // namespace copper
