// Placeholder bodies until this unit is built.
#include "synth/speech/speech.h"
#include "synth/synth.h"

namespace copper {
void speechInit(uint32_t) {}
void speechReset() {}
void speechUpdate() {}
void speechRender(float*, int) {}
void speechNoteOn() {}
void speechNoteOff() {}
void speechController(int, int) {}
void synthSetSpeechTexts(SynthInstance* inst, const char* const* texts) {
  for (int i = 0; i < 64; i++) inst->speech.textTable[i] = texts[i];
}
SpeechSynth* synthGetSpeech(SynthInstance* inst) { return &inst->speech; }
}  // namespace copper
