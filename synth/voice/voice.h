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
// Most voices rendered side by side in one call.
constexpr int voiceGroupMax = 8;

struct Voice {
  int32_t note;           // key of the current note
  float velocity;         // 0..127 (data bytes allow 255)
  int32_t gate;           // 1 from note-on to note-off
  float amplitude;        // current output gain, ramped per sample
  float amplitudeStep;    // change of amplitude per sample in this frame
  float transpose;        // voice transpose, semitones
  int32_t filterRouting;  // low byte: 0 single, 2 parallel, other serial
  float leftGain, rightGain;
  float filter1Mix, filter2Mix;  // levels of the two filters in parallel routing
  int32_t retrigger;      // 0 keep, 1 phases restart, 2 everything restarts
  Oscillator osc[3];
  VoiceFilter filter[2];
  Envelope env[2];        // env[0] is the amplitude envelope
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
// Two voices, a then b: the same sum as voiceRender(a, n) then voiceRender(b, n), with their
// work interleaved.
void voiceRenderPair(Voice* a, Voice* b, int n);
// Four voices in the order given, the same way.
void voiceRenderFour(Voice* const* v, int n);
// count (1 to voiceGroupMax) voices of one channel in the order given: the same sum as count
// voiceRender calls.
void voiceRenderGroup(Voice* const* v, int count, int n);
// count (1 to voiceGroupMax) voices of any channels, each one's stereo contribution added into
// sums[k] (2n floats; voices sharing one add in the order given, as voiceRender does).
void voiceRenderInto(Voice* const* v, int count, int n, float* work, float* workB, float* const* sums);
// count (1 to voiceGroupMax) voices of any channels, each one's stereo contribution stored in its own outs[k] (2n
// floats) instead of added: starting from zeros, adding outs[0], outs[1], ... in turn (x + sum)
// gives the channel sum the calls above give. work and workB are mono work buffers of
// maxFrameLength floats, so threads with their own buffers can render voices side by side.
void voiceRenderSeparate(Voice* const* v, int count, int n, float* work, float* workB, float* const* outs);

}  // namespace copper
