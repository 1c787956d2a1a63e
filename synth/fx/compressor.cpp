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

void detectPeakLinked(Compressor* c, const float* in, float* level, int n) {
  float peak = c->peakLeft;
  const float inv = c->invThreshold;
  for (int i = 0; i < n; i++) {
    float m = std::fabs((in[2 * i] + in[2 * i + 1]) * 0.5f);
    float decayed = peak * peakDecay + antiDenormal;
    peak = m > decayed ? m : decayed;
    level[2 * i] = level[2 * i + 1] = peak * inv;
  }
  c->peakLeft = peak;
}

void detectRmsLinked(Compressor* c, const float* in, float* level, int n) {
  float sum = c->sumLeft;
  int w = c->windowIndex;
  const float inv = c->invThreshold;
  for (int i = 0; i < n; i++) {
    float m = (in[2 * i] + in[2 * i + 1]) * 0.5f + antiDenormal;
    float sq = m * m;
    sum = (sum - c->window[w]) + sq;
    c->window[w] = sq;
    w = (w + 1) & windowMask;
    level[2 * i] = level[2 * i + 1] = rmsLevel(sum, inv);
  }
  c->sumLeft = sum;
  c->windowIndex = w;
}

void detectPeakIndependent(Compressor* c, const float* in, float* level, int n) {
  float peakL = c->peakLeft, peakR = c->peakRight;
  const float inv = c->invThreshold;
  for (int i = 0; i < n; i++) {
    float mL = std::fabs(in[2 * i]);
    float dL = peakL * peakDecay + antiDenormal;
    peakL = mL > dL ? mL : dL;
    float mR = std::fabs(in[2 * i + 1]);
    float dR = peakR * peakDecay + antiDenormal;
    peakR = mR > dR ? mR : dR;
    level[2 * i] = peakL * inv;
    level[2 * i + 1] = peakR * inv;
  }
  c->peakLeft = peakL;
  c->peakRight = peakR;
}

// Here the offset goes into the sums themselves and is never taken out: in silence the
// measured level creeps up slowly.
void detectRmsIndependent(Compressor* c, const float* in, float* level, int n) {
  float sumL = c->sumLeft, sumR = c->sumRight;
  int w = c->windowIndex;
  const float inv = c->invThreshold;
  for (int i = 0; i < n; i++) {
    float sqL = in[2 * i] * in[2 * i];
    float sqR = in[2 * i + 1] * in[2 * i + 1];
    sumL = ((sumL - c->window[2 * w]) + antiDenormal) + sqL;
    c->window[2 * w] = sqL;
    sumR = ((sumR - c->window[2 * w + 1]) + antiDenormal) + sqR;
    c->window[2 * w + 1] = sqR;
    w = (w + 1) & windowMask;
    level[2 * i] = rmsLevel(sumL, inv);
    level[2 * i + 1] = rmsLevel(sumR, inv);
  }
  c->sumLeft = sumL;
  c->sumRight = sumR;
  c->windowIndex = w;
}

using Detector = void (*)(Compressor*, const float*, float*, int);
// Indexed by modeCode & 3.
const Detector detectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakIndependent,
                               detectRmsIndependent};

// One side of the gain computer; returns the line index reached.
int gainSide(const Compressor* c, float* line, float* buffer, const float* level, int n, int k,
             float* gain) {
  float g = *gain;
  const float inv = c->invThreshold, out = c->outputGain, ratio = c->ratio;
  const float attack = c->attack, release = c->release;
  const int lookahead = c->lookahead;
  for (int i = 0; i < n; i++) {
    float d = line[2 * k];
    line[2 * k] = buffer[2 * i] * inv;
    float y = d * out;
    if (++k > lookahead) k = 0;
    float l = level[2 * i];
    float t = l < 1.0f ? 1.0f : 1.0f / (1.0f + (l - 1.0f) * ratio);
    float coef = t < g ? attack : release;
    g = g + (t - g) * coef;
    buffer[2 * i] = y * g;
  }
  *gain = g;
  return k;
}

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
  detectors[c->modeCode & 3](c, buffer, level, pairs);
  int k = c->lineIndex;
  gainSide(c, c->line, buffer, level, pairs, k, &c->gainLeft);
  c->lineIndex = gainSide(c, c->line + 1, buffer + 1, level + 1, pairs, k, &c->gainRight);
}

bool compressorFinite(const Compressor* c) {
  return finite(c->gainLeft) && finite(c->gainRight) && finite(c->peakLeft) && finite(c->peakRight) &&
         finite(c->sumLeft) && finite(c->sumRight) && samplesFinite(c->line, 2 * compressorLineLength) &&
         samplesFinite(c->window, 2 * compressorWindowLength);
}

void compressorRest(Compressor* c) {
  c->peakLeft = c->peakRight = 0.0f;
  c->sumLeft = c->sumRight = 0.0f;
  c->gainLeft = c->gainRight = 1.0f;
  std::memset(c->window, 0, sizeof c->window);
  std::memset(c->line, 0, sizeof c->line);
}

}  // namespace copper
