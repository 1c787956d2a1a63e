// Compressor: the detector fills one level pair per sample, then the gain computer smooths
// the target gain and applies it to the signal leaving the look-ahead line.
#include "synth/fx/compressor.h"
#include "synth/finite.h"
#include <cmath>
#include <cstddef>
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

constexpr float peakDecay = 0.9998f;
// 1 / sqrt(8192) = 2^-6.5: the RMS over the window.
constexpr float rmsScale = 0.011048543f;
constexpr int windowMask = compressorWindowLength - 1;

static_assert(offsetof(SynthInstance, voiceWorkB) ==
                  offsetof(SynthInstance, voiceWork) + sizeof(float) * maxFrameLength,
              "detectorScratch spans voiceWork and voiceWorkB");

// The two voice scratch buffers, free while the effects run, hold one level pair per sample.
float* detectorScratch() {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(synthCurrent) +
                                  offsetof(SynthInstance, voiceWork));
}

// Rounding can leave a running sum of squares slightly below zero after loud input; its
// square root would be NaN and stick in the gain for good, so such a sum reads as silence.
inline float rmsLevel(float sum, float invThreshold) {
  if (sum < 0.0f) return 0.0f;
  return std::sqrt(sum) * rmsScale * invThreshold;
}

// Detector and gain computer in one loop: the level of sample i is measured before the gain
// computer writes sample i back, so the values are those of two passes, while the detector's
// recursion and the two gain recursions overlap instead of running one after the other.
// Code is modeCode & 3: 0 peak linked, 1 RMS linked, 2 peak, 3 RMS.
template <int Code>
void renderFused(Compressor* c, float* buffer, float* level, int n) {
  const float inv = c->invThreshold, out = c->outputGain, ratio = c->ratio;
  const float attack = c->attack, release = c->release;
  const int lookahead = c->lookahead;
  float peakL = c->peakLeft, peakR = c->peakRight;
  float sumL = c->sumLeft, sumR = c->sumRight;
  int w = c->windowIndex;
  float* window = c->window;
  float* line = c->line;
  int k = c->lineIndex;
  float gL = c->gainLeft, gR = c->gainRight;
  auto target = [ratio](float l) { return l < 1.0f ? 1.0f : 1.0f / (1.0f + (l - 1.0f) * ratio); };
  for (int i = 0; i < n; i++) {
    const float xL = buffer[2 * i], xR = buffer[2 * i + 1];
    float levelL, levelR;
    if constexpr (Code == 0) {
      float m = std::fabs((xL + xR) * 0.5f);
      float decayed = peakL * peakDecay + antiDenormal;
      peakL = m > decayed ? m : decayed;
      levelL = levelR = peakL * inv;
    } else if constexpr (Code == 1) {
      float m = (xL + xR) * 0.5f + antiDenormal;
      float sq = m * m;
      sumL = (sumL - window[w]) + sq;
      window[w] = sq;
      w = (w + 1) & windowMask;
      levelL = levelR = rmsLevel(sumL, inv);
    } else if constexpr (Code == 2) {
      float mL = std::fabs(xL);
      float dL = peakL * peakDecay + antiDenormal;
      peakL = mL > dL ? mL : dL;
      float mR = std::fabs(xR);
      float dR = peakR * peakDecay + antiDenormal;
      peakR = mR > dR ? mR : dR;
      levelL = peakL * inv;
      levelR = peakR * inv;
    } else {
      // Here the offset goes into the sums themselves and is never taken out: in silence the
      // measured level creeps up slowly.
      float sqL = xL * xL;
      float sqR = xR * xR;
      sumL = ((sumL - window[2 * w]) + antiDenormal) + sqL;
      window[2 * w] = sqL;
      sumR = ((sumR - window[2 * w + 1]) + antiDenormal) + sqR;
      window[2 * w + 1] = sqR;
      w = (w + 1) & windowMask;
      levelL = rmsLevel(sumL, inv);
      levelR = rmsLevel(sumR, inv);
    }
    level[2 * i] = levelL;
    level[2 * i + 1] = levelR;
    float yL = line[2 * k] * out;
    float yR = line[2 * k + 1] * out;
    line[2 * k] = xL * inv;
    line[2 * k + 1] = xR * inv;
    if (++k > lookahead) k = 0;
    float tL = target(levelL);
    float tR = Code < 2 ? tL : target(levelR);
    gL = gL + (tL - gL) * (tL < gL ? attack : release);
    gR = gR + (tR - gR) * (tR < gR ? attack : release);
    buffer[2 * i] = yL * gL;
    buffer[2 * i + 1] = yR * gR;
  }
  c->peakLeft = peakL;
  c->peakRight = peakR;
  c->sumLeft = sumL;
  c->sumRight = sumR;
  c->windowIndex = w;
  c->lineIndex = k;
  c->gainLeft = gL;
  c->gainRight = gR;
}

using Renderer = void (*)(Compressor*, float*, float*, int);
const Renderer renderers[4] = {renderFused<0>, renderFused<1>, renderFused<2>, renderFused<3>};

}  // namespace

void compressorInit(Compressor* c) { c->modeCode = 2; }

void compressorSet(Compressor* c, const float* p) {
  // Unsigned arithmetic: the same bits as the 32-bit formula, without signed overflow.
  uint32_t mode = static_cast<uint32_t>(roundToInt(p[0]));
  uint32_t stereo = static_cast<uint32_t>(roundToInt(p[1]));
  int32_t code = static_cast<int32_t>(((mode - 1u) & 5u) + 2u * stereo);
  c->modeCode = code;
  if (code != c->lastCode) {
    c->lastCode = code;
    c->peakLeft = c->peakRight = 0.0f;
    c->sumLeft = c->sumRight = 0.0f;
    std::memset(c->window, 0, sizeof c->window);
    c->gainLeft = c->gainRight = 1.0f;
  }
  // Not scaled by the sample rate. Values beyond the line (bytes above 129) are held at its end.
  int32_t lookahead = roundToInt(p[3] * 44.1f);
  if (lookahead > compressorLineLength - 1) lookahead = compressorLineLength - 1;
  c->lookahead = lookahead;
  float threshold = exp2Span10(p[4] / 128.0f) * 8.0f;
  c->invThreshold = 1.0f / threshold;
  float base = roundToInt(p[2]) == 0 ? threshold : 1.0f;
  c->outputGain = exp2((p[8] - 64.0f) / 16.0f) * base;
  c->ratio = p[5] / 128.0f;
  c->attack = exp2(-12.0f * p[6] / 128.0f);
  c->release = exp2(-16.0f * p[7] / 128.0f);
}

void compressorRender(Compressor* c, float* buffer, int pairs) {
  if (c->modeCode & 4) return;
  compressorRenderWith(c, buffer, pairs, detectorScratch());
}

void compressorRenderWith(Compressor* c, float* buffer, int pairs, float* level) {
  if (c->modeCode & 4) return;
  renderers[c->modeCode & 3](c, buffer, level, pairs);
}

bool compressorLevelsBounded(const Compressor* c) {
  // The RMS sums add squares over the window: theirs is the limit's square times its length.
  constexpr float sumLimit = containLimit * containLimit * compressorWindowLength;
  auto sumBounded = [](float x) { return std::fabs(x) <= sumLimit; };  // false for NaN
  return bounded(c->gainLeft) && bounded(c->gainRight) && bounded(c->peakLeft) && bounded(c->peakRight) &&
         sumBounded(c->sumLeft) && sumBounded(c->sumRight);
}

bool compressorBounded(const Compressor* c) {
  return compressorLevelsBounded(c) && samplesBounded(c->line, 2 * compressorLineLength) &&
         samplesBounded(c->window, 2 * compressorWindowLength);
}

void compressorRest(Compressor* c) {
  c->peakLeft = c->peakRight = 0.0f;
  c->sumLeft = c->sumRight = 0.0f;
  c->gainLeft = c->gainRight = 1.0f;
  std::memset(c->window, 0, sizeof c->window);
  std::memset(c->line, 0, sizeof c->line);
}

}  // namespace copper
