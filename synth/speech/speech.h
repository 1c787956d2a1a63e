// Speech synthesizer: phonetic texts read in step with channel 15, formant resonators.
#pragma once
#include <cstdint>

namespace copper {

struct SpeechSynth {
  const char* textTable[64];
};

// These work on the current instance (synthCurrent) unless they take one.
void speechInit(uint32_t sampleRate);
void speechReset();
void speechUpdate();
void speechRender(float* channelWork, int n);
void speechNoteOn();
void speechNoteOff();
void speechController(int number, int value);

}  // namespace copper
