// Speech synthesizer: phonetic texts read in step with channel 15, formant resonators.
//
// The reader (speech_reader.cpp) walks the selected text once per synth frame and yields the
// pair of speech frames to blend and how far the blend has come; the formant part
// (speech.cpp) turns that into 25 control values and, per sample, filters channel 15's own
// voice signal plus two noise sources through seven parallel resonators.
#pragma once
#include <cstdint>

#include "synth/speech/phoneme_table.h"
#include "synth/speech/resonator.h"
#include "synth/speech/speech_frames.h"

namespace copper {

constexpr int speechTextCount = 64;
constexpr int speechResonatorCount = 7;
constexpr int speechControlCount = 25;
// Control values: resonator i's triple at 3i, then the four source gains.
constexpr int scVoicing = 21, scAspiration = 22, scFrication = 23, scBypass = 24;

struct SpeechSynth {
  float currentParams[speechControlCount];  // ramped per sample towards targetParams
  float targetParams[speechControlCount];   // set once per synth frame
  Resonator resonatorStates[speechResonatorCount];  // triple i of currentParams
  float prevSource;                         // last voiced source, for the differenced one
  const char* textTable[speechTextCount];
  float formantScale;                       // multiplies every resonator frequency
  int32_t speed;                            // synth frames per reader step, at least 1
  uint32_t noiseSeed;
  float noiseState;
  int32_t stepCountdown;                    // synth frames left in the current step
  int32_t frameSlot;                        // 0-3 in the phoneme's frame list
  int32_t stepsLeft;                        // steps left in the current speech frame
  int32_t phoneme;                          // phonemeTable entry
  int32_t durationMultiplier;               // from the digits before the phoneme
  float stepReciprocal;                     // 1 / (steps × speed) of the current frame
  const char* textStart;
  const char* textCursor;                   // null: the reader is idle
  int32_t prevFrame, curFrame;              // speechFrames being blended
  int32_t waitNoteOn, waitNoteOff;          // set by "!" and "_"
  float highPass1, highPass2;
  Resonator outputResonator;                // refers to outputCoeffs
  float outputCoeffs[3];                    // of the output resonator, set at reset
};

// Of the instance's rate, set by speechInit; the thread's copy, loaded like synthConst.
struct SpeechConstants {
  float negPiOverRate;   // -π / SR
  float twoPiOverRate;   // 2π / SR
};
extern thread_local constinit SpeechConstants speechConst;

// The single zero byte that stands for a missing text.
extern const char speechEmptyText[1];

// These work on the current instance (synthCurrent) unless they take one.
void speechInit(uint32_t sampleRate);
void speechReset();
void speechUpdate();
void speechRender(float* channelWork, int n);
void speechNoteOn();
void speechNoteOff();
void speechController(int number, int value);  // number 1-7, value 0-255

// The units behind them, on an explicit record.
float levelToGain(float level);
float speechNoise(SpeechSynth* s);
void speechSelect(SpeechSynth* s);
void speechSetTarget(SpeechSynth* s, const SpeechFrame* a, const SpeechFrame* b, float w, float* dest);
void speechTargetStep(SpeechSynth* s, int curFrame, int prevFrame, float t);
// One synth frame of the reader; false while it waits or is idle (targets stay), else t
// receives the blend fraction between prevFrame and curFrame (1 → previous, 0 → current).
bool speechReaderStep(SpeechSynth* s, float* t);

}  // namespace copper
