// Voice: three oscillators, two filters, waveshaper, DC blocker, amplitude ramp and pan.
#pragma once
#include <cstdint>
#include "synth/voice/envelope.h"
#include "synth/voice/filter.h"
#include "synth/voice/lfo.h"
#include "synth/voice/numeric.h"
#include "synth/voice/oscillator.h"
#include "synth/voice/waveshaper.h"

namespace copper {

constexpr int voiceParamCount = 59;

struct Voice {
  int32_t note;
  float velocity;
  int32_t gate;
  Oscillator osc[3];
  VoiceFilter filter[2];
  Envelope env[2];
  Lfo lfo[2];
  Waveshaper shaper;
  DcBlocker dc;
};

void voiceInit(Voice* v);
void voiceSet(Voice* v, const float* p);  // voiceParamCount values
void voiceNoteOn(Voice* v, int key, int velocity);
void voiceNoteOff(Voice* v);
void voiceFrameUpdate(Voice* v);
// Renders one frame and adds it into the current instance's channelWork.
void voiceRender(Voice* v, int n);

}  // namespace copper
