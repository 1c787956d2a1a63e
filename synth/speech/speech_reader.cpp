// The text reader: walks a phonetic text element by element, one step every `speed` synth
// frames, pausing at "!" until a note on and at "_" until a note off on channel 15.
#include <algorithm>
#include <cstdint>

#include "synth/fp.h"
#include "synth/speech/speech.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {

namespace {

bool isWait(unsigned char c) { return c == '!' || c == '_'; }

// Reads optional digits and then a phoneme name, or one pause character, at p: sets the
// phoneme, its multiplier and slot 0, and returns the position after what it read.
const char* readElement(SpeechSynth* s, const char* p) {
  auto text = reinterpret_cast<const unsigned char*>(p);
  // Held at the largest count: a wrapped number could turn negative, and so would the steps.
  int64_t number = 0;
  while (*text >= '0' && *text <= '9') number = std::min<int64_t>(number * 10 + (*text++ - '0'), INT32_MAX);
  s->durationMultiplier = number == 0 ? 1 : static_cast<int32_t>(number);
  s->frameSlot = 0;
  s->phoneme = pausePhoneme;
  // Digits right before the end play the pause and leave the zero for the wrap.
  if (*text == 0) return reinterpret_cast<const char*>(text);
  for (int e = 0; e < pausePhoneme; e++) {
    auto name = reinterpret_cast<const unsigned char*>(phonemeTable.entry[e].name);
    int len = 0;
    // A text's zero byte never equals a letter, so this stops inside the text.
    while (name[len] != 0 && (text[len] | 0x20) == (name[len] | 0x20)) len++;
    if (name[len] == 0) {
      s->phoneme = e;
      return reinterpret_cast<const char*>(text + len);
    }
  }
  return reinterpret_cast<const char*>(text + 1);
}

void startFrame(SpeechSynth* s) {
  s->prevFrame = s->curFrame;
  s->curFrame = phonemeTable.entry[s->phoneme].frames[s->frameSlot];
  float duration = speechFrames[s->curFrame].param[spDuration];
  int32_t steps = roundToInt(static_cast<float>(s->durationMultiplier) * duration);
  if (steps == 0) steps = 1;
  // Out of range the conversion gives 0x80000000: a negative count would make t negative and
  // every target NaN. The longest count is what such a multiplier asks for.
  if (steps < 0) steps = INT32_MAX;
  s->stepReciprocal = 1.0f / static_cast<float>(static_cast<int64_t>(steps) * s->speed);
  s->stepsLeft = static_cast<int32_t>(static_cast<int64_t>(steps) - 1);
}

}  // namespace

bool speechReaderStep(SpeechSynth* s, float* t) {
  if (s->waitNoteOff || s->waitNoteOn || !s->textCursor) return false;
  if (s->stepCountdown <= 0) {
    s->stepCountdown = s->speed;
    if (s->stepsLeft > 0) {
      s->stepsLeft -= 1;
    } else {
      s->frameSlot += 1;
      if (s->frameSlot < 4 && phonemeTable.entry[s->phoneme].frames[s->frameSlot] != phonemeListEnd) {
        startFrame(s);
      } else {
        unsigned char c = static_cast<unsigned char>(*s->textCursor);
        if (c == 0) {
          // Wrap: the first element after it gets a first step of one synth frame.
          s->textCursor = s->textStart;
          s->durationMultiplier = 1;
          s->stepCountdown = 1;
          s->phoneme = pausePhoneme;
          s->frameSlot = 0;
          unsigned char first = static_cast<unsigned char>(*s->textStart);
          if (first != 0 && !isWait(first)) s->textCursor = readElement(s, s->textStart);
          startFrame(s);
        } else if (isWait(c)) {
          if (c == '!') s->waitNoteOn = 1;
          else s->waitNoteOff = 1;
          s->textCursor += 1;
          s->stepsLeft = 0;
          s->stepCountdown = 0;
          return false;
        } else {
          s->textCursor = readElement(s, s->textCursor);
          startFrame(s);
        }
      }
    }
  }
  s->stepCountdown -= 1;
  int64_t left = static_cast<int64_t>(s->stepsLeft) * s->speed + s->stepCountdown;
  *t = static_cast<float>(left) * s->stepReciprocal;
  return true;
}

void speechNoteOn() { synthCurrent->speech.waitNoteOn = 0; }

void speechNoteOff() { synthCurrent->speech.waitNoteOff = 0; }

void speechController(int number, int value) {
  SpeechSynth* s = &synthCurrent->speech;
  if (number == 4) {
    if (value < 63) {
      speechSelect(s);
      const char* text = s->textTable[value];
      s->textStart = text ? text : speechEmptyText;
      s->textCursor = s->textStart;
    } else {
      // 63 would be a speed of 0, a division by zero in the step reciprocal: taken as 1.
      s->speed = value == 63 ? 1 : value - 63;
    }
  } else if (number == 5) {
    s->formantScale = exp2(static_cast<float>(value - 64) / 128.0f);
  }
}

void synthSetSpeechTexts(SynthInstance* inst, const char* const* texts) {
  SpeechSynth* s = &inst->speech;
  for (int i = 0; i < speechTextCount; i++) s->textTable[i] = texts[i];
  s->textStart = texts[0];
  s->textCursor = texts[0];
}

}  // namespace copper
