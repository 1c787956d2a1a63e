// Voice: control work once per frame, then the signal chain over the frame.
#include "synth/voice/voice.h"
#include <cmath>
#include <cstring>
#include "synth/finite.h"
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/voice_lanes.h"

namespace copper {

void voiceInit(Voice* v) {
  for (int i = 0; i < 3; i++) oscInit(&v->osc[i], i);
  envInit(&v->env[0]);
  envInit(&v->env[1]);
  filterInit(&v->filter[0]);
  filterInit(&v->filter[1]);
  lfoInit(&v->lfo[0]);
  lfoInit(&v->lfo[1]);
  waveshaperInit(&v->shaper);
  dcBlockerInit(&v->dc);
}

// Parameter indexes of the voice's units.
enum : int {
  pPan = 0, pTranspose = 1, pOsc = 2, pOscStride = 6, pFilter1 = 20, pFilter2 = 23,
  pRouting = 26, pBalance = 27, pShaper = 28, pEnv1 = 32, pEnv2 = 38, pLfo1 = 44, pLfo2 = 51,
  pRetrigger = 58,
};

void voiceSet(Voice* v, const float* p) {
  v->transpose = p[pTranspose] - 64.0f;
  const float base = v->transpose + static_cast<float>(v->note);
  for (Oscillator& o : v->osc) o.basePitch = base;
  v->filterRouting = roundToInt(p[pRouting]);
  v->retrigger = roundToInt(p[pRetrigger]);

  const float c = p[pPan] * (1.0f / 128.0f);
  // A pan byte above 128 has no left side: its root would be NaN.
  v->leftGain = c > 1.0f ? 0.0f : std::sqrt(1.0f - c);
  v->rightGain = std::sqrt(c);

  const float b = p[pBalance] - 64.0f;
  const float x = b * (1.0f / 64.0f);
  if (roundToInt(b) >= 0) {
    v->filter1Mix = 1.0f - x;
    v->filter2Mix = 1.0f;
  } else {
    v->filter1Mix = 1.0f;
    v->filter2Mix = 1.0f + x;
  }

  for (int i = 0; i < 3; i++) oscSet(&v->osc[i], p + pOsc + i * pOscStride);
  envSet(&v->env[0], p + pEnv1);
  envSet(&v->env[1], p + pEnv2);
  filterSet(&v->filter[0], p + pFilter1);
  filterSet(&v->filter[1], p + pFilter2);
  lfoSet(&v->lfo[0], p + pLfo1);
  lfoSet(&v->lfo[1], p + pLfo2);
  waveshaperSet(&v->shaper, p + pShaper);
}

void voiceNoteOn(Voice* v, int key, int velocity) {
  v->note = key;
  const float base = static_cast<float>(key) + v->transpose;
  for (Oscillator& o : v->osc) o.basePitch = base;
  v->velocity = static_cast<float>(velocity);
  v->gate = 1;
  // The attack continues from the present level unless everything restarts.
  v->env[0].state = EnvAttack;
  v->env[1].state = EnvAttack;
  if (v->retrigger != 0) {
    for (Oscillator& o : v->osc) o.phase = 0;
  }
  if ((v->retrigger & 0xFF) == 2) {
    v->env[0].level = 0.0f;
    v->env[1].level = 0.0f;
    v->amplitude = 0.0f;
    for (int i = 0; i < 3; i++) oscInit(&v->osc[i], i);
    filterInit(&v->filter[0]);
    filterInit(&v->filter[1]);
    waveshaperInit(&v->shaper);
  }
  for (Oscillator& o : v->osc) oscUpdatePitch(&o);
  lfoKeySync(&v->lfo[0]);
  lfoKeySync(&v->lfo[1]);
  dcBlockerInit(&v->dc);
}

void voiceNoteOff(Voice* v) { v->gate = 0; }

// Samples per block of the voice's tail: short enough for the recursions to overlap, long
// enough to keep the per-call cost small.
constexpr int voiceBlock = 8;

void voiceFrameUpdate(Voice* v) {
  const int32_t g = v->gate;
  envTick(&v->env[0], g);
  envTick(&v->env[1], g);
  lfoTick(&v->lfo[0]);
  lfoTick(&v->lfo[1]);
  v->amplitudeStep = ((v->env[0].output * (1.0f / 128.0f)) - v->amplitude) * synthConst.frameReciprocal;
}

// Every non-finite sample of the voice's chain passes its DC blocker, which then keeps it in its
// states for good: one look after the frame covers the oscillators, filters and shaper. A finite
// runaway grows until the blocker's states pass the limit. A voice found so goes on from rest;
// the channel chain silences the samples out of bounds it left.
void voiceContain(Voice* v) {
  if (bounded(v->dc.leftIn) && bounded(v->dc.leftOut)) return;
  for (Oscillator& o : v->osc) o.noiseLow = o.noiseBand = 0.0f;
  filterInit(&v->filter[0]);
  filterInit(&v->filter[1]);
  waveshaperInit(&v->shaper);
  dcBlockerInit(&v->dc);
}

namespace {

// The filters of a voice whose routing runs them over the whole frame before the blocks
// (parallel or serial); spare holds the second filter's output in parallel routing.
void filterFrame(Voice* v, float* work, float* spare, int n) {
  const int routing = v->filterRouting & 0xFF;
  if (routing == 2) {
    const float mix1 = v->filter1Mix, mix2 = v->filter2Mix;
    filterRender(&v->filter[1], work, spare, n);
    filterRender(&v->filter[0], work, work, n);
    for (int i = 0; i < n; i++) work[i] = spare[i] * mix2 + work[i] * mix1;
  } else if (routing != 0) {
    filterRenderSerial(&v->filter[0], &v->filter[1], work, n);
  }
}

void oscillatorsRender(Voice* v, float* work, int n) {
  std::memset(work, 0, sizeof(float) * static_cast<size_t>(n));
  for (Oscillator& o : v->osc) oscRender(&o, work, n);
}

}  // namespace

// Signal flow over one frame:
//   osc 1 -> osc 2 -> osc 3 (add, ring or replace in voiceWork)
//   -> filter 1 alone | filter 1 then filter 2 | filter 1 + filter 2 in parallel (voiceWorkB)
//   -> waveshaper -> DC blocker -> amplitude ramp -> pan -> += channelWork
namespace {

// Where a frame's voices go: added into one stereo sum in voice order, or each voice's own
// stereo contribution stored apart (the parallel renderer adds those up in voice order later,
// which gives the same sums).
template <bool Separate>
struct VoiceSink {
  float* sum;
  float* const* each;
};

template <bool Separate>
void renderSingle(Voice* v, int n, float* work, float* spare, VoiceSink<Separate> sink) {
  oscillatorsRender(v, work, n);

  // Two filters run over the whole frame (in series as one fused loop). The rest runs in short
  // blocks: every unit carries its state across calls, so the result is the same as
  // whole-frame passes, while the processor overlaps the recursions of the single filter, the
  // DC blocker and the ramp instead of running them one after another.
  const int routing = v->filterRouting & 0xFF;
  const float t = antiDenormal;
  const float left = v->leftGain, right = v->rightGain, step = v->amplitudeStep;
  float amplitude = v->amplitude;
  float* out = Separate ? sink.each[0] : sink.sum;
  filterFrame(v, work, spare, n);
  for (int start = 0; start < n; start += voiceBlock) {
    const int m = n - start < voiceBlock ? n - start : voiceBlock;
    float* w = work + start;
    if (routing == 0) filterRender(&v->filter[0], w, w, m);
    waveshaperRenderMono(&v->shaper, w, w, m);
    dcBlockerMono(&v->dc, w, w, m);
    // Every voice also adds t to both sides; the channel's input DC blocker takes it out.
    float* o = out + 2 * start;
    for (int i = 0; i < m; i++) {
      const float s = w[i] * amplitude;
      amplitude += step;
      if constexpr (Separate) {
        o[2 * i] = s * left + t;
        o[2 * i + 1] = s * right + t;
      } else {
        o[2 * i] = (s * left + t) + o[2 * i];
        o[2 * i + 1] = (s * right + t) + o[2 * i + 1];
      }
    }
  }
  v->amplitude = amplitude;
  voiceContain(v);
}

}  // namespace

void voiceRender(Voice* v, int n) {
  SynthInstance* inst = synthCurrent;
  renderSingle<false>(v, n, inst->voiceWork, inst->voiceWorkB, {inst->channelWork, nullptr});
}

namespace {

static_assert(voiceGroupMax == 8);

// count voices of any channels, width at a time in lanes; a voice left alone takes the scalar
// path. Each added into dest[k] in voice order, or stored there.
void renderVoices(Voice* const* v, int count, int n, float* work, float* workB, float* const* dest, bool add) {
  const int width = laneWidth();
  for (int k = 0; k < count;) {
    const int m = count - k < width ? count - k : width;
    if (m == 1) {
      if (add) renderSingle<false>(v[k], n, work, workB, {dest[k], nullptr});
      else renderSingle<true>(v[k], n, work, workB, {nullptr, dest + k});
    } else {
#if COPPER_VOICE_LANES
      if (width == 8) lanes::render8(v + k, m, n, work, dest + k, add);
      else lanes::render4(v + k, m, n, work, dest + k, add);
#endif
    }
    k += m;
  }
}

}  // namespace

void voiceRenderPair(Voice* a, Voice* b, int n) {
  Voice* const v[2] = {a, b};
  voiceRenderGroup(v, 2, n);
}

void voiceRenderFour(Voice* const* v, int n) { voiceRenderGroup(v, 4, n); }

void voiceRenderGroup(Voice* const* v, int count, int n) {
  SynthInstance* inst = synthCurrent;
  float* const dest[voiceGroupMax] = {inst->channelWork, inst->channelWork, inst->channelWork, inst->channelWork,
                                      inst->channelWork, inst->channelWork, inst->channelWork, inst->channelWork};
  renderVoices(v, count, n, inst->voiceWork, inst->voiceWorkB, dest, true);
}

void voiceRenderInto(Voice* const* v, int count, int n, float* work, float* workB, float* const* sums) {
  renderVoices(v, count, n, work, workB, sums, true);
}

void voiceRenderSeparate(Voice* const* v, int count, int n, float* work, float* workB, float* const* outs) {
  renderVoices(v, count, n, work, workB, outs, false);
}

}  // namespace copper
