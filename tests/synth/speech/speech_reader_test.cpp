// The text reader: element syntax, name matching, step arithmetic, the wrap, waits and the
// channel 15 signals and controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "synth/speech/speech.h"
#include "synth/speech/speech_test_fixture.h"

namespace copper {
namespace {

const char* const builtinText =
    "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";

struct Played {
  int frame;
  int synthFrames;  // how long it lasted
  bool operator==(const Played&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Played& p) {
  return os << "{" << p.frame << ", " << p.synthFrames << "}";
}

class SpeechReader : public SpeechFixture {
 protected:
  // Runs the reader frame by frame until `count` speech frames have ended or it waits;
  // within a speech frame t strictly falls, so a t that does not fall starts a new one.
  std::vector<Played> play(int count) {
    std::vector<Played> out;
    float last = -1;
    for (int guard = 0; guard < 100000; guard++) {
      float t = -1;
      if (!speechReaderStep(s, &t)) break;
      speechTargetStep(s, s->curFrame, s->prevFrame, t);  // what speechUpdate does
      if (out.empty() || t >= last) {
        if (static_cast<int>(out.size()) == count) {
          pending = true;
          lastT = t;
          return out;
        }
        out.push_back({s->curFrame, 0});
      }
      out.back().synthFrames++;
      last = t;
    }
    return out;
  }
  int offset() const { return static_cast<int>(s->textCursor - s->textStart); }

  bool pending = false;
  float lastT = 0;
};

TEST_F(SpeechReader, ElementSyntaxAndNameMatching) {
  struct Case {
    const char* text;
    int phoneme;
    int multiplier;
    int consumed;
    int frame;
    int stepsLeft;
  };
  const Case cases[] = {
      {"SH", 3, 1, 2, 55, 11},   {"Sh", 3, 1, 2, 55, 11},   {"sh", 3, 1, 2, 55, 11},
      {"4AH", 10, 4, 3, 60, 23}, {"0AH", 10, 1, 3, 60, 5},  {"AH", 10, 1, 2, 60, 5},
      {"12iy", 14, 12, 4, 17, 83},
      {"5 ", 51, 5, 2, 18, 24},  // a digit and a space: the pause, 5 × 5 steps
      {"kw", 35, 1, 1, 31, 7},   // k then w, never one name
      {"a.", 51, 1, 1, 18, 4},   // a lone a is a pause character
      {".", 51, 1, 1, 18, 4},
      {"5", 51, 5, 1, 18, 24},   // digits at the end: the pause, the zero left for the wrap
      {"sILent", 0, 1, 3, 50, 5}, // the three-letter name wins over s
      {"b8", 36, 1, 1, 6, 11},
      {"5!", 51, 5, 2, 18, 24},   // after digits even "!" is only a pause character
  };
  for (const Case& c : cases) {
    SetUp();
    useTexts({c.text});
    float t;
    ASSERT_TRUE(speechReaderStep(s, &t)) << c.text;
    EXPECT_EQ(s->phoneme, c.phoneme) << c.text;
    EXPECT_EQ(s->durationMultiplier, c.multiplier) << c.text;
    EXPECT_EQ(offset(), c.consumed) << c.text;
    EXPECT_EQ(s->curFrame, c.frame) << c.text;
    EXPECT_EQ(s->prevFrame, silenceFrame) << c.text;
    EXPECT_EQ(s->stepsLeft, c.stepsLeft) << c.text;
    EXPECT_EQ(s->waitNoteOn + s->waitNoteOff, 0) << c.text;
  }
}

TEST_F(SpeechReader, BlendFractionFallsToZeroOverTheFrame) {
  useTexts({"AH"});  // frame 60, 6 steps: 18 synth frames at speed 3
  std::vector<float> ts;
  for (int i = 0; i < 18; i++) {
    float t;
    ASSERT_TRUE(speechReaderStep(s, &t));
    ts.push_back(t);
  }
  for (int i = 0; i < 18; i++) EXPECT_FLOAT_EQ(ts[i], (17 - i) / 18.0f) << i;
  EXPECT_EQ(ts.back(), 0.0f);
  EXPECT_EQ(s->curFrame, 60);
}

TEST_F(SpeechReader, SequencesAndTheWrap) {
  struct Case {
    const char* text;
    std::vector<Played> expected;
  };
  const Case cases[] = {
      // The empty text: the pause again and again; each is a wrap, so its first step
      // lasts one synth frame: 5 steps = 1 + 4 × 3.
      {"", {{18, 13}, {18, 13}, {18, 13}}},
      // A letter first: from the last element straight into the first, first frame
      // shortened by speed - 1.
      {"AH", {{60, 18}, {60, 16}, {60, 16}}},
      {"dhs", {{12, 12}, {51, 0}, {13, 12}, {54, 36}, {12, 10}, {51, 0}, {13, 12}}},
      {"5", {{18, 75}, {18, 73}}},
      {"j", {{29, 12}, {30, 9}, {51, 0}, {30, 9}, {29, 10}}},
  };
  for (const Case& c : cases) {
    SetUp();
    useTexts({c.text});
    std::vector<Played> expected = c.expected;
    // Frame 51 lasts 0 steps in the table, which makes 1: fill in its real length.
    for (Played& p : expected)
      if (p.synthFrames == 0) p.synthFrames = 3;
    EXPECT_EQ(play(static_cast<int>(expected.size())), expected) << "text \"" << c.text << "\"";
  }
}

TEST_F(SpeechReader, TextBeginningWithAWaitPlaysOnePauseAfterTheWrap) {
  useTexts({"!AH"});
  EXPECT_TRUE(play(5).empty());
  EXPECT_EQ(s->waitNoteOn, 1);
  speechNoteOn();
  // AH, then the wrap plays the pause (shortened first step) before reading "!" again.
  EXPECT_EQ(play(5), (std::vector<Played>{{60, 18}, {18, 13}}));
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(offset(), 1);
}

TEST_F(SpeechReader, EmbeddedTextStaysUnspokenWhileChannel15IsSilent) {
  useTexts({builtinText});
  float before[speechControlCount];
  std::memcpy(before, s->targetParams, sizeof before);
  EXPECT_TRUE(play(1000).empty());
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(offset(), 1);
  speechNoteOff();  // a release does not end a wait for a note
  speechNoteOff();
  EXPECT_TRUE(play(1000).empty());
  EXPECT_EQ(std::memcmp(before, s->targetParams, sizeof before), 0);
}

TEST_F(SpeechReader, OneNoteOnSpeaksDhThenAxAndHoldsItUntilTheRelease) {
  useTexts({builtinText});
  play(1);
  speechNoteOn();
  EXPECT_EQ(play(100), (std::vector<Played>{{12, 12}, {51, 3}, {13, 12}, {0, 12}}));
  EXPECT_EQ(s->waitNoteOff, 1);
  EXPECT_EQ(s->waitNoteOn, 0);
  EXPECT_EQ(std::string(s->textCursor), std::string(builtinText + 6));
  // The held sound is "ax" exactly: the last step had weight 0.
  float ax[speechControlCount];
  speechSetTarget(s, &speechFrames[0], &speechFrames[0], 0.0f, ax);
  EXPECT_EQ(std::memcmp(ax, s->targetParams, sizeof ax), 0);
  speechNoteOn();  // a note on does not end a wait for a release
  EXPECT_TRUE(play(100).empty());
  speechNoteOff();
  EXPECT_EQ(play(100), (std::vector<Played>{{18, 15}}));  // the space
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(std::string(s->textCursor), std::string(builtinText + 8));  // past "!", at "kwIH"
  speechNoteOn();
  EXPECT_EQ(play(2), (std::vector<Played>{{31, 24}, {32, 3}}));
}

TEST_F(SpeechReader, NullTextZeroLeavesTheReaderIdle) {
  useTexts({nullptr, "AH"});
  float t;
  EXPECT_FALSE(speechReaderStep(s, &t));
  EXPECT_EQ(s->curFrame, silenceFrame);
  speechController(4, 1);  // selecting a text wakes it
  EXPECT_TRUE(speechReaderStep(s, &t));
  EXPECT_EQ(s->curFrame, 60);
}

TEST_F(SpeechReader, SelectingATextSilencesAtOnceAndLetsTheStepRunOut) {
  useTexts({"4AH", "iy"});
  play(1);
  ASSERT_EQ(s->curFrame, 60);
  ASSERT_TRUE(pending);
  float t;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(speechReaderStep(s, &t));
  // Mid-frame: the step in progress runs out on the silence frame, then "iy" is read.
  int stepsLeft = s->stepsLeft, countdown = s->stepCountdown;
  s->waitNoteOff = 1;
  speechController(4, 1);
  EXPECT_EQ(s->curFrame, silenceFrame);
  EXPECT_EQ(s->prevFrame, silenceFrame);
  EXPECT_EQ(s->frameSlot, 4);
  EXPECT_EQ(s->stepsLeft, stepsLeft);
  EXPECT_EQ(s->stepCountdown, countdown);
  EXPECT_EQ(s->waitNoteOff, 1);  // waits stay set
  float silence[speechControlCount];
  speechSetTarget(s, &speechFrames[silenceFrame], &speechFrames[silenceFrame], 0.0f, silence);
  EXPECT_EQ(std::memcmp(silence, s->currentParams, sizeof silence), 0);
  EXPECT_EQ(std::memcmp(silence, s->targetParams, sizeof silence), 0);
  EXPECT_EQ(std::string(s->textStart), "iy");
  EXPECT_EQ(s->textCursor, s->textStart);
  speechNoteOff();
  int rest = stepsLeft * 3 + countdown;
  std::vector<Played> played = play(2);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0], (Played{silenceFrame, rest}));
  EXPECT_EQ(played[1], (Played{17, 21}));

  speechController(4, 2);  // a slot without a text selects the empty text
  EXPECT_EQ(s->textStart, speechEmptyText);
}

// A multiplier whose step count exceeds a 32-bit count (or whose digits do) must still give
// a frame that runs, with t in [0, 1]: a negative count would make t negative and every
// target NaN, which the resonators and the effects after them would keep for ever.
TEST_F(SpeechReader, HugeMultipliersGiveTheLongestFrameNotANegativeOne) {
  for (const char* text : {"999999999ah", "3000000000ah", "4294967297ah", "99999999999999999999ah"}) {
    SetUp();
    useTexts({text});
    for (int i = 0; i < 10; i++) {
      float t = -1;
      ASSERT_TRUE(speechReaderStep(s, &t)) << text;
      EXPECT_GE(t, 0.0f) << text;
      EXPECT_LE(t, 1.0f) << text;
      speechTargetStep(s, s->curFrame, s->prevFrame, t);
    }
    EXPECT_EQ(s->phoneme, 10) << text;
    EXPECT_EQ(s->stepsLeft, INT32_MAX - 4) << text;  // the longest count, three steps in
    for (float v : s->targetParams) EXPECT_TRUE(std::isfinite(v)) << text;
  }
}

TEST_F(SpeechReader, SpeedByController4) {
  struct Case {
    int value;
    int speed;
  };
  for (Case c : {Case{66, 3}, Case{64, 1}, Case{63, 1}, Case{73, 10}, Case{255, 192}}) {
    SetUp();
    useTexts({"AH"});
    speechController(4, c.value);
    EXPECT_EQ(s->speed, c.speed) << c.value;
    std::vector<Played> played = play(2);
    ASSERT_EQ(played.size(), 2u) << c.value;
    EXPECT_EQ(played[1].synthFrames, 6 * c.speed - (c.speed - 1)) << c.value;  // the wrapped one
    EXPECT_GE(s->stepReciprocal, 0.0f);
  }
}

TEST_F(SpeechReader, NoteSignalsClearOnlyTheirOwnWait) {
  s->waitNoteOn = 1;
  s->waitNoteOff = 1;
  speechNoteOn();
  EXPECT_EQ(s->waitNoteOn, 0);
  EXPECT_EQ(s->waitNoteOff, 1);
  s->waitNoteOn = 1;
  speechNoteOff();
  EXPECT_EQ(s->waitNoteOn, 1);
  EXPECT_EQ(s->waitNoteOff, 0);
}

TEST_F(SpeechReader, SetTextsCopiesSixtyFourAndResetsNothingElse) {
  static const char a[] = "AH";
  for (int i = 0; i < 256; i++) texts[i] = a;
  texts[64] = "iy";
  s->speed = 7;
  s->waitNoteOn = 1;
  synthSetSpeechTexts(inst.get(), texts);
  for (int i = 0; i < speechTextCount; i++) EXPECT_EQ(s->textTable[i], a);
  EXPECT_EQ(s->textStart, a);
  EXPECT_EQ(s->textCursor, a);
  EXPECT_EQ(s->speed, 7);
  EXPECT_EQ(s->waitNoteOn, 1);
}

TEST_F(SpeechReader, UpdateWritesTargetsOnlyWhenTheReaderRuns) {
  useTexts({"!iy"});
  float before[speechControlCount];
  std::memcpy(before, s->targetParams, sizeof before);
  speechUpdate();
  EXPECT_EQ(std::memcmp(before, s->targetParams, sizeof before), 0);
  speechNoteOn();
  for (int i = 0; i < 21; i++) speechUpdate();  // the whole of "iy": last weight 0
  float iy[speechControlCount];
  speechSetTarget(s, &speechFrames[17], &speechFrames[17], 0.0f, iy);
  EXPECT_EQ(std::memcmp(iy, s->targetParams, sizeof iy), 0);
}

}  // namespace
}  // namespace copper
