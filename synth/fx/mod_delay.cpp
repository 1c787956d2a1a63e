// Modulated delay: two lines read through one integer triangle LFO with linear
// interpolation, feedback into the lines and a wet/dry mix.
#include "synth/fx/mod_delay.h"
#include "synth/finite.h"
#include <cmath>
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

// Read of one side at triangle phase t: the line value `base` + sweep samples back, where
// the right side reads one entry further back than the left (so the left runs one ahead).
inline float tap(const float* line, int32_t mask, int32_t readBase, uint32_t t, uint32_t depth) {
  uint32_t tri = (t << 1) ^ ((t & 0x80000000u) ? 0xFFFFFFFFu : 0u);
  uint64_t prod = static_cast<uint64_t>(tri) * depth;
  int32_t whole = static_cast<int32_t>(prod >> 32);
  // 2 - (1 + f/2^23) is exact: the weight of the newer of the two entries.
  float w = 2.0f - phaseToFloat(static_cast<uint32_t>(prod));
  int32_t r = (readBase - whole) & mask;
  float a = line[r];
  float b = line[(r + 1) & mask];
  return a + (b - a) * w;
}

}  // namespace

void modDelayInit(ModDelay* d) {
  d->writePos = 0;
  d->lfoPhase = 0;
  std::memset(d->lineLeft, 0, sizeof(float) * (d->indexMask + 1));
  std::memset(d->lineRight, 0, sizeof(float) * (d->indexMask + 1));
}

void modDelaySet(ModDelay* d, const float* p) {
  d->wet = (p[0] - 64.0f) / 64.0f;
  d->dry = 1.0f - std::fabs(d->wet);
  d->feedback = (p[1] - 64.0f) / 64.0f;
  // 8 samples per step on the channel lines, 248 on the master lines.
  float scale = static_cast<float>(d->indexMask - 1023) / 128.0f;
  d->delayLeft = roundToInt(p[2] * scale);
  d->delayRight = roundToInt(p[3] * scale);
  // 1973915.5 steps per sample make 20.27 Hz at rate 128 at any sample rate.
  d->lfoIncrement =
      static_cast<uint32_t>(roundToInt(exp2Span10(p[4] / 128.0f) * 1973915.5f * synthConst.timeScale));
  d->depth = roundToInt(p[5] / 128.0f * 1023.0f);
  // A stereo phase of 192 or more rounds beyond the signed 32-bit range; rounding into
  // 64 bits keeps the offset a whole number of cycles away, modulo 2^32.
  float half = (p[6] - 64.0f) / 128.0f * 2147483648.0f;
  int64_t rounded = roundToInt64(half);
  d->phaseOffset = static_cast<uint32_t>(static_cast<uint64_t>(rounded) * 2u);
}

void modDelayProcess(ModDelay* d, int pairs) { modDelayProcessOn(d, synthCurrent->channelWork, pairs); }

void modDelayProcessOn(ModDelay* d, float* buf, int pairs) {
  const float wet = d->wet;
  if (wet == 0.0f) return;
  float* lineL = d->lineLeft;
  float* lineR = d->lineRight;
  const int32_t mask = d->indexMask;
  const float dry = d->dry, fb = d->feedback;
  const uint32_t depth = static_cast<uint32_t>(d->depth), inc = d->lfoIncrement;
  const uint32_t offset = d->phaseOffset;
  const int32_t delayL = d->delayLeft, delayR = d->delayRight;
  int32_t pos = d->writePos;
  uint32_t phase = d->lfoPhase;
  for (int i = 0; i < pairs; i++) {
    float xL = buf[2 * i] + antiDenormal;
    float xR = buf[2 * i + 1] + antiDenormal;
    float vR = tap(lineR, mask, pos - delayR - 1, phase + offset, depth);
    lineR[pos] = xR + vR * fb;
    float vL = tap(lineL, mask, pos - delayL, phase, depth);
    lineL[pos] = xL + vL * fb;
    buf[2 * i] = vL * wet + xL * dry;
    buf[2 * i + 1] = vR * wet + xR * dry;
    phase += inc;
    pos = (pos + 1) & mask;
  }
  d->writePos = pos;
  d->lfoPhase = phase;
}

void modDelayAddWet(ModDelay* d, int pairs) {
  const float wet = d->wet;
  if (wet == 0.0f) return;
  const float* send = synthCurrent->delaySend;
  float* mix = synthCurrent->mainMix;
  float* lineL = d->lineLeft;
  float* lineR = d->lineRight;
  const int32_t mask = d->indexMask;
  const float fb = d->feedback;
  const uint32_t depth = static_cast<uint32_t>(d->depth), inc = d->lfoIncrement;
  const uint32_t offset = d->phaseOffset;
  const int32_t delayL = d->delayLeft, delayR = d->delayRight;
  int32_t pos = d->writePos;
  uint32_t phase = d->lfoPhase;
  for (int i = 0; i < pairs; i++) {
    float x = send[i] + antiDenormal;
    float vR = tap(lineR, mask, pos - delayR - 1, phase + offset, depth);
    lineR[pos] = x + vR * fb;
    float vL = tap(lineL, mask, pos - delayL, phase, depth);
    lineL[pos] = x + vL * fb;
    mix[2 * i] += vL * wet;
    mix[2 * i + 1] += vR * wet;
    phase += inc;
    pos = (pos + 1) & mask;
  }
  d->writePos = pos;
  d->lfoPhase = phase;
}

bool modDelayBounded(const ModDelay* d) {
  return samplesBounded(d->lineLeft, d->indexMask + 1) && samplesBounded(d->lineRight, d->indexMask + 1);
}

}  // namespace copper
