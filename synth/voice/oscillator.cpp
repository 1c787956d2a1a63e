// Oscillator modes. Triangle and pulse samples are the exact mean of the ideal wave over
// the sample's phase interval; the case of each sample follows from three conditions:
//   A  the previous phase was below the threshold
//   W  the step into the current phase wrapped past 2^32
//   B  the current phase is below the threshold
#include "synth/voice/oscillator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {

namespace {

// Steps and corners below 512 have no fraction bits left in phaseToFloat; they are taken
// as the smallest fraction so the corner formulas stay finite.
constexpr float smallestFraction = 1.0f / 8388608.0f;  // 2^-23
constexpr uint32_t smallestPhase = 512;

template <bool Ring>
inline void combineAdd(float* b, float v) {
  *b = Ring ? *b * v : *b + v;
}

template <bool Ring>
inline void combineReplace(float* b, float v) {
  *b = Ring ? *b * v : v;
}

float stepFraction(uint32_t increment) {
  float d = phaseToFloat(increment) - 1.0f;
  return d == 0.0f ? smallestFraction : d;
}

void renderOff(Oscillator*, float*, int) {}

TriangleShape triangleShape(const Oscillator* osc) {
  TriangleShape t;
  t.g = osc->gain;
  t.inc = osc->increment;
  // Threshold 0 is the plain falling saw (the rising part never occurs); 1 to 511 would
  // put the corner at fraction 0 while the rising part is still reachable.
  t.th = (osc->threshold - 1u < smallestPhase - 1u) ? smallestPhase : osc->threshold;
  t.tf = phaseToFloat(t.th);
  const float c = t.tf - 1.0f;
  t.d = stepFraction(t.inc);
  t.ac = t.g / c;
  t.bc = -(t.g / (1.0f - c));
  t.r = 1.0f / t.d;
  t.e = 1.0f - t.d;
  return t;
}

// A sample with a corner or a wrap in its interval (or the cases that end in one part), by
// conditions A, W and B as bits 4, 2 and 1.
inline float triangleEdge(const TriangleShape& t, float x, int cases) {
  const float g = t.g, d = t.d, ac = t.ac, bc = t.bc, r = t.r, e = t.e;
  switch (cases) {
    case 1:
    case 5:  // rising part
      return ((x + x) - d) * ac + g;
    case 0:
    case 6:  // falling part
      return ((x + x) - d) * bc + g;
    case 4:  // corner
      return ((x * x) * bc - ((x - d) * (x - d)) * ac) * r + g;
    case 3: {  // wrap
      const float u = (1.0f + x) - d;
      return (-(((u * u) * bc - (x * x) * ac) + g)) * r + g;
    }
    case 7:  // corner and wrap, ends rising
      return (-((e * ((x + x) + e)) * ac + g)) * r + g;
    default:  // 2: wrap and corner, ends falling
      return (-((e * ((x + x) + e)) * bc + g)) * r + g;
  }
}

template <bool Ring>
void renderTriangle(Oscillator* osc, float* b, int n) {
  const TriangleShape t = triangleShape(osc);
  const float g = t.g, tf = t.tf, d = t.d, ac = t.ac, bc = t.bc;
  const uint32_t inc = t.inc, th = t.th;
  uint32_t phase = osc->phase;
  bool a = phase - inc < th;
  for (int i = 0; i < n; ++i) {
    const bool w = phase < inc;
    const bool bb = phase < th;
    const float x = phaseToFloat(phase) - tf;
    float v;
    // Most samples lie inside one part: no corner and no wrap, one of two slopes.
    if (!w && (bb || !a)) v = ((x + x) - d) * (bb ? ac : bc) + g;
    else v = triangleEdge(t, x, (a ? 4 : 0) | (w ? 2 : 0) | (bb ? 1 : 0));
    combineAdd<Ring>(b + i, v);
    a = bb;
    phase += inc;
  }
  osc->phase = phase;
}

PulseShape pulseShape(const Oscillator* osc) {
  PulseShape p;
  p.g = osc->gain;
  p.inc = osc->increment;
  p.th = osc->threshold;
  p.tf = phaseToFloat(p.th);
  p.dd = p.g / stepFraction(p.inc);
  // 2c and 2c - 2, both exact.
  p.k1 = (2.0f * p.tf - 2.0f) * p.dd - p.g;
  p.k2 = (2.0f * p.tf - 4.0f) * p.dd + p.g;
  return p;
}

// A sample with an edge or a wrap in its interval (or the cases that end on one level), by
// conditions A, W and B as bits 4, 2 and 1.
inline float pulseEdge(const PulseShape& p, uint32_t phase, int cases) {
  const float g = p.g, dd = p.dd;
  switch (cases) {
    case 0:
    case 6:
      return -g;
    case 1:
    case 5:
      return g;
    case 3: {  // wrap
      const float ph = phaseToFloat(phase) - 1.0f;
      return ((ph + ph) * dd) - g;
    }
    case 4: {  // falling edge
      const float t = p.tf - phaseToFloat(phase);
      return (t + t) * dd + g;
    }
    case 2:  // wrap and edge, ends low
      return p.k1;
    default:  // 7: edge and wrap, ends high
      return p.k2;
  }
}

template <bool Ring>
void renderPulse(Oscillator* osc, float* b, int n) {
  const PulseShape p = pulseShape(osc);
  const float g = p.g;
  const uint32_t inc = p.inc, th = p.th;
  uint32_t phase = osc->phase;
  bool a = phase - inc < th;
  for (int i = 0; i < n; ++i) {
    const bool w = phase < inc;
    const bool bb = phase < th;
    float v;
    // Most samples lie inside one level: no edge and no wrap.
    if (!w && (bb || !a)) v = bb ? g : -g;
    else v = pulseEdge(p, phase, (a ? 4 : 0) | (w ? 2 : 0) | (bb ? 1 : 0));
    combineAdd<Ring>(b + i, v);
    a = bb;
    phase += inc;
  }
  osc->phase = phase;
}

template <bool Ring>
void renderSine(Oscillator* osc, float* b, int n) {
  const float g = osc->gain;
  const uint32_t inc = osc->increment;
  uint32_t phase = osc->phase;
  for (int i = 0; i < n; ++i) {
    // Fold the phase into a triangle so that z runs -π/2 .. π/2 and back.
    uint32_t q = phase + 0x40000000u;
    if (q & 0x80000000u) q = ~q;
    const float f = std::bit_cast<float>(0x3F800000u | (q >> 8));
    const float z = f * 3.1415927f - 4.712389f;
    combineAdd<Ring>(b + i, sinPoly(z) * g);
    phase += inc;
  }
  osc->phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator* osc, float* b, int n) {
  const float g = osc->gain;
  const float f = osc->noiseFrequency;
  const float k = osc->noiseDamping;
  uint32_t state = osc->noiseState;
  float low = osc->noiseLow;
  float band = osc->noiseBand;
  for (int i = 0; i < n; ++i) {
    state = lcgNext(state);
    const float white = ((phaseToFloat2(state) - 1.0f) - 1.0f) - 1.0f;
    low = low + band * f;
    const float high = (white - band * k) - low;
    band = band + high * f;
    combineAdd<Ring>(b + i, ((high + low) * k + band) * g);
  }
  osc->noiseState = state;
  osc->noiseLow = low;
  osc->noiseBand = band;
}

// Two voices' noise in one loop: the two filter recursions overlap.
template <bool Ring>
void renderNoisePair(Oscillator* o1, float* b1, Oscillator* o2, float* b2, int n) {
  const float g1 = o1->gain, f1 = o1->noiseFrequency, k1 = o1->noiseDamping;
  const float g2 = o2->gain, f2 = o2->noiseFrequency, k2 = o2->noiseDamping;
  uint32_t state1 = o1->noiseState, state2 = o2->noiseState;
  float low1 = o1->noiseLow, band1 = o1->noiseBand;
  float low2 = o2->noiseLow, band2 = o2->noiseBand;
  for (int i = 0; i < n; ++i) {
    state1 = lcgNext(state1);
    state2 = lcgNext(state2);
    const float white1 = ((phaseToFloat2(state1) - 1.0f) - 1.0f) - 1.0f;
    const float white2 = ((phaseToFloat2(state2) - 1.0f) - 1.0f) - 1.0f;
    low1 = low1 + band1 * f1;
    low2 = low2 + band2 * f2;
    const float high1 = (white1 - band1 * k1) - low1;
    const float high2 = (white2 - band2 * k2) - low2;
    band1 = band1 + high1 * f1;
    band2 = band2 + high2 * f2;
    combineAdd<Ring>(b1 + i, ((high1 + low1) * k1 + band1) * g1);
    combineAdd<Ring>(b2 + i, ((high2 + low2) * k2 + band2) * g2);
  }
  o1->noiseState = state1;
  o1->noiseLow = low1;
  o1->noiseBand = band1;
  o2->noiseState = state2;
  o2->noiseLow = low2;
  o2->noiseBand = band2;
}

template <bool Ring>
void renderPhaseMod(Oscillator* osc, float* b, int n) {
  const float g = osc->gain;
  const uint32_t inc = osc->increment;
  uint32_t phase = osc->phase;
  for (int i = 0; i < n; ++i) {
    const float m = b[i];
    const float v = sinApprox((m * 2.0f + phaseToFloat(phase)) * 6.2831855f) * g;
    combineReplace<Ring>(b + i, v);
    phase += inc;
  }
  osc->phase = phase;
}

template <bool Ring, int Bus>
void renderAux(Oscillator* osc, float* b, int n) {
  const float g = osc->gain;
  const float* bus = Bus == 0 ? synthCurrent->auxBusA : synthCurrent->auxBusB;
  for (int i = 0; i < n; ++i) {
    const float v = ((bus[2 * i] + bus[2 * i + 1]) * g) * 0.6f;
    combineReplace<Ring>(b + i, v);
  }
}

using RenderFn = void (*)(Oscillator*, float*, int);

// Rows: mode AND 7; columns: without, with the ring bit.
constexpr RenderFn renderTable[8][2] = {
    {renderOff, renderOff},
    {renderTriangle<false>, renderTriangle<true>},
    {renderPulse<false>, renderPulse<true>},
    {renderSine<false>, renderSine<true>},
    {renderNoise<false>, renderNoise<true>},
    {renderPhaseMod<false>, renderPhaseMod<true>},
    {renderAux<false, 0>, renderAux<true, 0>},
    {renderAux<false, 1>, renderAux<true, 1>},
};

}  // namespace

void oscInit(Oscillator* osc, int index) {
  osc->phase = 0;
  osc->noiseLow = 0.0f;
  osc->noiseBand = 0.0f;
  osc->noiseState = oscNoiseSeeds[index];
}

namespace {

void updateIncrement(Oscillator* osc) {
  const float semitones = (osc->pitchOffset + osc->basePitch) - 60.0f;
  osc->increment = static_cast<uint32_t>(
      roundToInt(exp2(semitones * (1.0f / 12.0f)) * synthConst.pitchReference));
  std::memcpy(&osc->setFrom[8], &osc->basePitch, sizeof(float));
}

}  // namespace

void oscSet(Oscillator* osc, const float* p) {
  // The base pitch is compared with the one the increment came from: a note-on works out the
  // increment of its own base pitch between two sets.
  if (osc->setFrom[7] == 1.0f && std::memcmp(osc->setFrom, p, 6 * sizeof(float)) == 0 &&
      std::memcmp(&osc->setFrom[8], &osc->basePitch, sizeof(float)) == 0) {
    return;
  }
  std::memcpy(osc->setFrom, p, 6 * sizeof(float));
  osc->setFrom[7] = 1.0f;
  osc->mode = roundToInt(p[0]);
  osc->flags = roundToInt(p[1]);
  const float detune = (p[3] - 64.0f) * (1.0f / 128.0f);
  const float offset = (p[2] - 64.0f) + detune;
  // Gain, colour or the note change far more often than the pitch offset: the two powers are
  // recomputed only from new arguments, and not at all while the oscillator is off (nothing
  // renders them then).
  const bool pitched = osc->setFrom[9] == 1.0f;
  if ((osc->mode & 7) == 0) {
    osc->pitchOffset = offset;
    osc->setFrom[9] = 0.0f;
  } else if (!pitched || std::bit_cast<uint32_t>(offset) != std::bit_cast<uint32_t>(osc->pitchOffset)) {
    osc->pitchOffset = offset;
    oscUpdatePitch(osc);
  } else if (std::bit_cast<uint32_t>(osc->basePitch) != std::bit_cast<uint32_t>(osc->setFrom[8])) {
    updateIncrement(osc);
  }
  osc->gain = p[5] * (1.0f / 128.0f);
  const float c = p[4] * (1.0f / 128.0f);
  // At colour 128 the rounded value is out of range, converts to 0x80000000 and the
  // doubling wraps to 0.
  osc->threshold = 2u * static_cast<uint32_t>(roundToInt(c * 2147483648.0f));
  osc->noiseDamping = 1.0f - std::sqrt(c);
}

void oscUpdatePitch(Oscillator* osc) {
  const float x = osc->pitchOffset;
  osc->noiseFrequency = exp2Span10((x + 64.0f) * (1.0f / 128.0f)) * synthConst.timeScale;
  updateIncrement(osc);
  osc->setFrom[9] = 1.0f;
}

TriangleShape oscTriangleShape(const Oscillator* osc) { return triangleShape(osc); }

float oscTriangleEdge(const TriangleShape& t, uint32_t phase, bool a) {
  const bool w = phase < t.inc, bb = phase < t.th;
  return triangleEdge(t, phaseToFloat(phase) - t.tf, (a ? 4 : 0) | (w ? 2 : 0) | (bb ? 1 : 0));
}

PulseShape oscPulseShape(const Oscillator* osc) { return pulseShape(osc); }

float oscPulseEdge(const PulseShape& p, uint32_t phase, bool a) {
  const bool w = phase < p.inc, bb = phase < p.th;
  return pulseEdge(p, phase, (a ? 4 : 0) | (w ? 2 : 0) | (bb ? 1 : 0));
}

void oscRender(Oscillator* osc, float* voiceWork, int n) {
  renderTable[osc->mode & 7][osc->flags & 1](osc, voiceWork, n);
}

void oscRenderPair(Oscillator* o1, float* work1, Oscillator* o2, float* work2, int n) {
  const int ring = o1->flags & 1;
  if ((o1->mode & 7) == 4 && (o2->mode & 7) == 4 && (o2->flags & 1) == ring) {
    if (ring) renderNoisePair<true>(o1, work1, o2, work2, n);
    else renderNoisePair<false>(o1, work1, o2, work2, n);
    return;
  }
  oscRender(o1, work1, n);
  oscRender(o2, work2, n);
}

}  // namespace copper
