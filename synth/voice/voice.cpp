// Voice: control work once per frame, then the signal chain over the frame.
#include "synth/voice/voice.h"
#include <cmath>
#include <cstring>
#include "synth/finite.h"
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

namespace {

// Every non-finite sample of the voice's chain passes its DC blocker, which then keeps it in its
// states for good: one look after the frame covers the oscillators, filters and shaper. A voice
// found so goes on from rest; the channel chain silences the non-finite samples it left.
void voiceContain(Voice* v) {
  if (finite(v->dc.leftIn) && finite(v->dc.leftOut)) return;
  for (Oscillator& o : v->osc) o.noiseLow = o.noiseBand = 0.0f;
  filterInit(&v->filter[0]);
  filterInit(&v->filter[1]);
  waveshaperInit(&v->shaper);
  dcBlockerInit(&v->dc);
}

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

using Float4 = float __attribute__((vector_size(16)));

// Two filters or four in one loop, over buffers in place.
template <int N>
void filtersRender(VoiceFilter* const* f, float* const* buf, int n) {
  if constexpr (N == 2) filterRenderPair(f[0], buf[0], f[1], buf[1], n);
  else filterRenderFour(f, buf, n);
}

// N voices in voice order: the same sum as N voiceRender calls, with their work interleaved
// so that their recursions overlap. Per output sample v[0] is added first.
template <int N, bool Separate>
  requires(N == 2 || N == 4)
void renderGroup(Voice* const* v, int n, float* work, float* workB, VoiceSink<Separate> sink) {
  float stack[N - 1][maxFrameLength];
  float* w[N];
  w[0] = work;
  for (int k = 1; k < N; k++) w[k] = stack[k - 1];
  for (int k = 0; k < N; k++) std::memset(w[k], 0, sizeof(float) * static_cast<size_t>(n));
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < N; k += 2) oscRenderPair(&v[k]->osc[i], w[k], &v[k + 1]->osc[i], w[k + 1], n);
  }

  bool allParallel = true, allSingle = true, allSerial = true;
  for (int k = 0; k < N; k++) {
    const int routing = v[k]->filterRouting & 0xFF;
    allParallel = allParallel && routing == 2;
    allSingle = allSingle && routing == 0;
    allSerial = allSerial && routing != 0 && routing != 2;
  }
  VoiceFilter* first[N];
  VoiceFilter* second[N];
  for (int k = 0; k < N; k++) {
    first[k] = &v[k]->filter[0];
    second[k] = &v[k]->filter[1];
  }
  if (allParallel) {
    // Each filter of one voice runs beside the same filter of the others.
    float spareStack[N - 1][maxFrameLength];
    float* spare[N];
    spare[0] = workB;
    for (int k = 1; k < N; k++) spare[k] = spareStack[k - 1];
    for (int k = 0; k < N; k++) std::memcpy(spare[k], w[k], sizeof(float) * static_cast<size_t>(n));
    filtersRender<N>(second, spare, n);
    filtersRender<N>(first, w, n);
    for (int k = 0; k < N; k++) {
      const float mix1 = v[k]->filter1Mix, mix2 = v[k]->filter2Mix;
      float* x = w[k];
      const float* y = spare[k];
      for (int i = 0; i < n; i++) x[i] = y[i] * mix2 + x[i] * mix1;
    }
  } else if (allSerial) {
    filterRenderSerialGroup(first, second, w, N, n);
  } else {
    for (int k = 0; k < N; k++) filterFrame(v[k], w[k], workB, n);
  }

  // As in voiceRender, in blocks; each step runs all voices in one loop.
  const float t = antiDenormal;
  const float r = synthConst.dcCoefficient;
  // The DC blocker, ramp and pan in vector lanes, one voice per lane (unused lanes stay at
  // zero): the same float operations as the single voice.
  Float4 x1{}, y1{}, amp{}, step{}, left{}, right{};
  for (int k = 0; k < N; k++) {
    x1[k] = v[k]->dc.leftIn;
    y1[k] = v[k]->dc.leftOut;
    amp[k] = v[k]->amplitude;
    step[k] = v[k]->amplitudeStep;
    left[k] = v[k]->leftGain;
    right[k] = v[k]->rightGain;
  }
  float* out = sink.sum;
  for (int start = 0; start < n; start += voiceBlock) {
    const int m = n - start < voiceBlock ? n - start : voiceBlock;
    float* p[N];
    for (int k = 0; k < N; k++) p[k] = w[k] + start;
    if (allSingle) {
      filtersRender<N>(first, p, m);
    } else {
      for (int k = 0; k < N; k++) {
        if ((v[k]->filterRouting & 0xFF) == 0) filterRender(first[k], p[k], p[k], m);
      }
    }
    for (int k = 0; k < N; k++) waveshaperRenderMono(&v[k]->shaper, p[k], p[k], m);
    float* o = Separate ? nullptr : out + 2 * start;
    for (int i = 0; i < m; i++) {
      Float4 x;
      if constexpr (N == 4) x = Float4{p[0][i], p[1][i], p[2][i], p[3][i]};
      else x = Float4{p[0][i], p[1][i], 0.0f, 0.0f};
      const Float4 y = (((r * y1 - x1) + x) + t) - t;
      x1 = x;
      y1 = y;
      const Float4 s = y * amp;
      amp += step;
      const Float4 sl = s * left + t, sr = s * right + t;
      if constexpr (Separate) {
        for (int k = 0; k < N; k++) {
          sink.each[k][2 * (start + i)] = sl[k];
          sink.each[k][2 * (start + i) + 1] = sr[k];
        }
        continue;
      }
      float ol = o[2 * i], or_ = o[2 * i + 1];
      for (int k = 0; k < N; k++) {
        ol = sl[k] + ol;
        or_ = sr[k] + or_;
      }
      o[2 * i] = ol;
      o[2 * i + 1] = or_;
    }
  }
  for (int k = 0; k < N; k++) {
    v[k]->dc.leftIn = x1[k];
    v[k]->dc.leftOut = y1[k];
    v[k]->amplitude = amp[k];
    voiceContain(v[k]);
  }
}

}  // namespace

void voiceRenderPair(Voice* a, Voice* b, int n) {
  Voice* const v[2] = {a, b};
  SynthInstance* inst = synthCurrent;
  renderGroup<2, false>(v, n, inst->voiceWork, inst->voiceWorkB, {inst->channelWork, nullptr});
}

void voiceRenderFour(Voice* const* v, int n) {
  SynthInstance* inst = synthCurrent;
  renderGroup<4, false>(v, n, inst->voiceWork, inst->voiceWorkB, {inst->channelWork, nullptr});
}

void voiceRenderSeparate(Voice* const* v, int count, int n, float* work, float* workB, float* const* outs) {
  const VoiceSink<true> sink{nullptr, outs};
  if (count == 4) renderGroup<4, true>(v, n, work, workB, sink);
  else if (count == 2) renderGroup<2, true>(v, n, work, workB, sink);
  else renderSingle<true>(v[0], n, work, workB, sink);
}

}  // namespace copper
