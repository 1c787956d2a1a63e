// Voice: control work once per frame, then the signal chain over the frame.
#include "synth/voice/voice.h"
#include <cmath>
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"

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
  v->leftGain = std::sqrt(1.0f - c);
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
void voiceRender(Voice* v, int n) {
  SynthInstance* inst = synthCurrent;
  float* work = inst->voiceWork;
  oscillatorsRender(v, work, n);

  // Two filters run over the whole frame (in series as one fused loop). The rest runs in short
  // blocks: every unit carries its state across calls, so the result is the same as
  // whole-frame passes, while the processor overlaps the recursions of the single filter, the
  // DC blocker and the ramp instead of running them one after another.
  const int routing = v->filterRouting & 0xFF;
  const float t = antiDenormal;
  const float left = v->leftGain, right = v->rightGain, step = v->amplitudeStep;
  float amplitude = v->amplitude;
  float* out = inst->channelWork;
  filterFrame(v, work, inst->voiceWorkB, n);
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
      o[2 * i] = (s * left + t) + o[2 * i];
      o[2 * i + 1] = (s * right + t) + o[2 * i + 1];
    }
  }
  v->amplitude = amplitude;
}

void voiceRenderPair(Voice* a, Voice* b, int n) {
  SynthInstance* inst = synthCurrent;
  float* wa = inst->voiceWork;
  float wb[maxFrameLength];
  std::memset(wa, 0, sizeof(float) * static_cast<size_t>(n));
  std::memset(wb, 0, sizeof(float) * static_cast<size_t>(n));
  for (int i = 0; i < 3; i++) oscRenderPair(&a->osc[i], wa, &b->osc[i], wb, n);
  if ((a->filterRouting & 0xFF) == 2 && (b->filterRouting & 0xFF) == 2) {
    // Both in parallel: each filter of a runs beside the same filter of b.
    float* sa = inst->voiceWorkB;
    float sb[maxFrameLength];
    std::memcpy(sa, wa, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(sb, wb, sizeof(float) * static_cast<size_t>(n));
    filterRenderPair(&a->filter[1], sa, &b->filter[1], sb, n);
    filterRenderPair(&a->filter[0], wa, &b->filter[0], wb, n);
    const float mixA1 = a->filter1Mix, mixA2 = a->filter2Mix;
    const float mixB1 = b->filter1Mix, mixB2 = b->filter2Mix;
    for (int i = 0; i < n; i++) {
      wa[i] = sa[i] * mixA2 + wa[i] * mixA1;
      wb[i] = sb[i] * mixB2 + wb[i] * mixB1;
    }
  } else {
    filterFrame(a, wa, inst->voiceWorkB, n);
    filterFrame(b, wb, inst->voiceWorkB, n);
  }

  // As in voiceRender, in blocks; each step runs both voices in one loop, so their
  // recursions overlap. Per output sample a is added before b, as two voiceRender calls do.
  const bool singleA = (a->filterRouting & 0xFF) == 0, singleB = (b->filterRouting & 0xFF) == 0;
  const float t = antiDenormal;
  const float r = synthConst.dcCoefficient;
  const float leftA = a->leftGain, rightA = a->rightGain, stepA = a->amplitudeStep;
  const float leftB = b->leftGain, rightB = b->rightGain, stepB = b->amplitudeStep;
  float ampA = a->amplitude, ampB = b->amplitude;
  float xa1 = a->dc.leftIn, ya1 = a->dc.leftOut, xb1 = b->dc.leftIn, yb1 = b->dc.leftOut;
  float* out = inst->channelWork;
  for (int start = 0; start < n; start += voiceBlock) {
    const int m = n - start < voiceBlock ? n - start : voiceBlock;
    float* pa = wa + start;
    float* pb = wb + start;
    if (singleA && singleB) {
      filterRenderPair(&a->filter[0], pa, &b->filter[0], pb, m);
    } else if (singleA) {
      filterRender(&a->filter[0], pa, pa, m);
    } else if (singleB) {
      filterRender(&b->filter[0], pb, pb, m);
    }
    waveshaperRenderMono(&a->shaper, pa, pa, m);
    waveshaperRenderMono(&b->shaper, pb, pb, m);
    float* o = out + 2 * start;
    for (int i = 0; i < m; i++) {
      const float xa = pa[i], xb = pb[i];
      const float ya = (((r * ya1 - xa1) + xa) + t) - t;
      const float yb = (((r * yb1 - xb1) + xb) + t) - t;
      xa1 = xa;
      ya1 = ya;
      xb1 = xb;
      yb1 = yb;
      const float sa = ya * ampA;
      const float sb = yb * ampB;
      ampA += stepA;
      ampB += stepB;
      o[2 * i] = (sb * leftB + t) + ((sa * leftA + t) + o[2 * i]);
      o[2 * i + 1] = (sb * rightB + t) + ((sa * rightA + t) + o[2 * i + 1]);
    }
  }
  a->dc.leftIn = xa1;
  a->dc.leftOut = ya1;
  b->dc.leftIn = xb1;
  b->dc.leftOut = yb1;
  a->amplitude = ampA;
  b->amplitude = ampB;
}

}  // namespace copper
