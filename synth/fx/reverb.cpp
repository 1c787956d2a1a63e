// Reverb: two decorrelated networks sharing one mono input. Every input sample carries the
// anti-denormal offset; if a result still underflows in a block, the reverb empties itself.
#include "synth/fx/reverb.h"
#include "synth/finite.h"
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

constexpr float baseFactors[6] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                                  0.9509331583976746f, 0.9942600727081299f, 0.9980447292327881f};

constexpr int lineTotal() {
  int total = 0;
  for (int len : reverbLineLengths) total += len;
  return total;
}
static_assert(lineTotal() == reverbLineTotal);

#if COPPER_FP_SSE
constexpr unsigned underflowFlag = 0x10;
constexpr unsigned exceptionFlags = 0x3F;

// The flags are read and written through the control register; the barrier keeps the
// block's memory traffic between the clear and the test.
inline unsigned readCsr() {
  unsigned csr;
  asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
  return csr;
}
inline void writeCsr(unsigned csr) { asm volatile("ldmxcsr %0" : : "m"(csr) : "memory"); }

// The processor raises the flag itself.
struct Underflow {
  float mul(float a, float b) { return a * b; }
};
#else
// No flags to read: each product that could raise it is checked (sums and differences of
// floats are exact whenever they are tiny, so they never raise it).
struct Underflow {
  bool raised = false;
  float mul(float a, float b) {
    raised |= mulUnderflows(a, b);
    return a * b;
  }
};
#endif

// A view of one side's part of a Reverb. It owns nothing, and renderSide changes the reverb's
// state through it even though its Reverb argument is const.
struct Side {
  float* lines[6];
  int32_t* positions;  // six
  float* combStates;   // four
  float* lowCutState;
  const int* lengths;  // six
};

Side sideOf(Reverb* r, int side) {
  Side s;
  float* line = r->lines;
  // Side 1 skips the six left lines: 1309 + 1635 + 1811 + 1926 + 220 + 74 = 6975 floats.
  for (int j = 0; j < 6 * side; j++) line += reverbLineLengths[j];
  for (int j = 0; j < 6; j++) {
    s.lines[j] = line;
    line += reverbLineLengths[6 * side + j];
  }
  s.positions = r->positions + 6 * side;
  s.combStates = r->combStates + 4 * side;
  s.lowCutState = r->lowCutStates + side;
  s.lengths = reverbLineLengths + 6 * side;
  return s;
}

// One side over the block; adds into every second sample of out.
void renderSide(const Reverb* r, Side s, const float* send, float* out, int n, Underflow& u) {
  const float inGain = r->inputGain, damping = r->damping, lowCut = r->outputLowCut;
  const float g0 = r->gains[0], g1 = r->gains[1], g2 = r->gains[2], g3 = r->gains[3];
  const float g4 = r->gains[4], g5 = r->gains[5];
  float* c0 = s.lines[0]; float* c1 = s.lines[1]; float* c2 = s.lines[2]; float* c3 = s.lines[3];
  float* ap0 = s.lines[4]; float* ap1 = s.lines[5];
  const int l0 = s.lengths[0], l1 = s.lengths[1], l2 = s.lengths[2], l3 = s.lengths[3];
  const int l4 = s.lengths[4], l5 = s.lengths[5];
  int p0 = s.positions[0], p1 = s.positions[1], p2 = s.positions[2], p3 = s.positions[3];
  int p4 = s.positions[4], p5 = s.positions[5];
  float s0 = s.combStates[0], s1 = s.combStates[1], s2 = s.combStates[2], s3 = s.combStates[3];
  float f = *s.lowCutState;
  for (int i = 0; i < n; i++) {
    float x = u.mul(send[i], inGain) + antiDenormal;
    // Combs 2 and 4 take the input inverted.
    s0 = s0 + u.mul((u.mul(c0[p0], g0) + x) - s0, damping);
    c0[p0] = s0;
    if (++p0 == l0) p0 = 0;
    s1 = s1 + u.mul((u.mul(c1[p1], g1) - x) - s1, damping);
    c1[p1] = s1;
    if (++p1 == l1) p1 = 0;
    s2 = s2 + u.mul((u.mul(c2[p2], g2) + x) - s2, damping);
    c2[p2] = s2;
    if (++p2 == l2) p2 = 0;
    s3 = s3 + u.mul((u.mul(c3[p3], g3) - x) - s3, damping);
    c3[p3] = s3;
    if (++p3 == l3) p3 = 0;
    float acc = s0 + s1 + s2 + s3;
    float a = ap0[p4];
    float v = acc + u.mul(a, g4);
    ap0[p4] = v;
    float y = a - u.mul(v, g4);
    if (++p4 == l4) p4 = 0;
    a = ap1[p5];
    v = y + u.mul(a, g5);
    ap1[p5] = v;
    y = a - u.mul(v, g5);
    if (++p5 == l5) p5 = 0;
    f = f + u.mul(y - f, lowCut);
    out[2 * i] += y - f;
  }
  s.positions[0] = p0; s.positions[1] = p1; s.positions[2] = p2; s.positions[3] = p3;
  s.positions[4] = p4; s.positions[5] = p5;
  s.combStates[0] = s0; s.combStates[1] = s1; s.combStates[2] = s2; s.combStates[3] = s3;
  *s.lowCutState = f;
}

}  // namespace

void reverbInit(Reverb* r) { std::memset(static_cast<void*>(r), 0, sizeof *r); }

// Unlike reverbInit, this keeps the gains and coefficients, so the reverb can play on without
// another reverbSet.
void reverbClear(Reverb* r) {
  std::memset(r->positions, 0, sizeof r->positions);
  std::memset(r->combStates, 0, sizeof r->combStates);
  std::memset(r->lowCutStates, 0, sizeof r->lowCutStates);
  std::memset(r->lines, 0, sizeof r->lines);
}

void reverbSet(Reverb* r, const float* p) {
  const float k = synthConst.timeScale;
  float decay = (p[0] + 1.0f) / 64.0f;
  // For example p[0] = 63 gives decay 1 and, at timeScale 1, gains equal to baseFactors; p[0] =
  // 127 gives e = 4.
  float e = decay * decay * k;  // the decay time goes as 1 / e
  for (int i = 0; i < 6; i++) r->gains[i] = powXY(baseFactors[i], e);
  r->damping = p[1] / 128.0f * k;
  float q = p[2] / 128.0f;
  r->outputLowCut = q * q * q * q * k;
  r->inputGain = p[3] / 128.0f;
}

void reverbRender(Reverb* r, int pairs) {
  const float* send = synthCurrent->reverbSend;
  float* mix = synthCurrent->mainMix;
  Underflow u;
#if COPPER_FP_SSE
  writeCsr(readCsr() & ~exceptionFlags);
  renderSide(r, sideOf(r, 0), send, mix, pairs, u);
  renderSide(r, sideOf(r, 1), send, mix + 1, pairs, u);
  if (readCsr() & underflowFlag) reverbClear(r);
#else
  renderSide(r, sideOf(r, 0), send, mix, pairs, u);
  renderSide(r, sideOf(r, 1), send, mix + 1, pairs, u);
  if (u.raised) reverbClear(r);
#endif
}

bool reverbBounded(const Reverb* r) {
  return samplesBounded(r->combStates, 8) && samplesBounded(r->lowCutStates, 2) &&
         samplesBounded(r->lines, reverbLineTotal);
}

}  // namespace copper
