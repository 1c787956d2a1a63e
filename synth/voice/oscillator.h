// Oscillator: eight modes, band-limited triangle and pulse by closed-form box filtering.
#pragma once
#include <cstdint>

namespace copper {

// Modes, taken AND 7 at render: 0 off, 1 skewed triangle, 2 pulse, 3 sine, 4 filtered
// noise, 5 phase-modulated sine, 6 and 7 the aux buses A and B as a mono input.
struct Oscillator {
  int32_t mode;
  int32_t flags;         // bit 0: ring, multiply voiceWork by the signal
  uint32_t phase;        // 2^32 = one cycle
  uint32_t increment;    // phase step per sample
  uint32_t threshold;    // triangle corner or pulse width, 2^32 = one cycle
  float noiseFrequency;  // noise filter coefficient, 2^-5 at transpose 0 and 44100 Hz
  float noiseDamping;    // 1 at colour 0, 0 at colour 128
  uint32_t noiseState;   // lcgNext state
  float gain;            // 0..1 at parameter 0..128
  float noiseLow, noiseBand;
  float basePitch;    // note + voice transpose, semitones
  float pitchOffset;  // oscillator transpose + detune, semitones
  // The parameters oscSet last worked from (valid when setFrom[7] is 1; [6] is unused), the
  // base pitch the increment was last computed from, and 1 while the increment and noise
  // frequency belong to the present pitch offset (an oscillator that is off keeps neither).
  float setFrom[10];
};

// Noise seeds of the first, second and third oscillator of a voice.
constexpr uint32_t oscNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

void oscInit(Oscillator* osc, int index);
// Parameters: mode, ring, transpose, detune, colour, gain (each normally 0..128).
void oscSet(Oscillator* osc, const float* p);
void oscUpdatePitch(Oscillator* osc);
// Adds to, multiplies or replaces n samples of voiceWork; modes 6 and 7 read
// synthCurrent->auxBusA / auxBusB.
void oscRender(Oscillator* osc, float* voiceWork, int n);
// The triangle's constants for a frame: gain, threshold in [1, 2), step fraction, rising and
// falling slope, the step's reciprocal and 1 minus it; step and threshold as rendered.
struct TriangleShape {
  float g, tf, d, ac, bc, r, e;
  uint32_t inc, th;
};
// For the lane kernels: the constants, and the sample at the given phase when that sample's
// interval holds a corner or a wrap (a: the previous phase was below the threshold).
TriangleShape oscTriangleShape(const Oscillator* osc);
float oscTriangleEdge(const TriangleShape& t, uint32_t phase, bool a);
// The pulse's constants for a frame: gain, width in [1, 2), gain over the step fraction, the
// levels of the two samples that hold a wrap and an edge; step and width as rendered.
struct PulseShape {
  float g, tf, dd, k1, k2;
  uint32_t inc, th;
};
// For the lane kernels, as for the triangle.
PulseShape oscPulseShape(const Oscillator* osc);
float oscPulseEdge(const PulseShape& p, uint32_t phase, bool a);
// oscRender of o1 over work1 and of o2 over work2; two noise oscillators share one loop.
void oscRenderPair(Oscillator* o1, float* work1, Oscillator* o2, float* work2, int n);

}  // namespace copper
