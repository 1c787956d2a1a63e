// Formant synthesizer: speech frame blending into resonator settings, and the per-sample
// source, parallel resonator bank and output stages that replace channel 15's signal.
#include "synth/speech/speech.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "synth/finite.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {

thread_local constinit SpeechConstants speechConst{};
const char speechEmptyText[1] = {0};

namespace {

constexpr int none = -1;

// Where each resonator takes its frequency, bandwidth and level from: a frame parameter, or
// the fixed value when the parameter is `none`.
struct ResonatorSource {
  int freq;
  float fixedFreq;
  int bandwidth;
  float fixedBandwidth;
  int level;
};
constexpr ResonatorSource resonatorSources[speechResonatorCount] = {
    {spNasalF, 0, none, 100, spLevel0},   // nasal, voiced source
    {spF1, 0, spB1, 0, spLevel1},         // voiced source
    {spF2, 0, spB2, 0, spLevel2},         // from here on the differenced source
    {spF3, 0, spB3, 0, spLevel3},
    {none, 3200, none, 200, spLevel4},
    {none, 4000, none, 500, spLevel56},
    {none, 6000, none, 800, spLevel56},
};

float lerp(float a, float b, float w) { return a + (b - a) * w; }

// x^y as 2^(y·log2 x), 0 for x = 0.
float power(float x, float y) { return x == 0.0f ? 0.0f : powXY(x, y); }

}  // namespace

void resonatorSet(float* triple, float freq, float bandwidth, float gain) {
  float r = static_cast<float>(std::exp(static_cast<double>(speechConst.negPiOverRate * bandwidth)));
  float cosine = static_cast<float>(std::cos(static_cast<double>(speechConst.twoPiOverRate * freq)));
  float b = 2.0f * r * cosine;
  float c = -(r * r);
  triple[0] = gain * ((1.0f - b) - c);
  triple[1] = b;
  triple[2] = c;
}

float levelToGain(float level) {
  // The factor is the 8-digit 1/6 as the level curve defines it, taken as a double.
  return exp2(static_cast<float>(static_cast<double>(level - 70.0f) * 0.16666667));
}

float speechNoise(SpeechSynth* s) {
  s->noiseSeed = lcgNext(s->noiseSeed);
  float u = std::bit_cast<float>((s->noiseSeed >> 9) | 0x40000000u) - 3.0f;  // [2, 4) - 3
  s->noiseState = u + 0.75f * s->noiseState;
  return 0.25f * s->noiseState;
}

void speechSetTarget(SpeechSynth* s, const SpeechFrame* a, const SpeechFrame* b, float w, float* dest) {
  // Blend the frame parameters (Hz and levels), not the coefficients.
  const float* pa = a->param;
  const float* pb = b->param;
  for (int i = 0; i < speechResonatorCount; i++) {
    const ResonatorSource& src = resonatorSources[i];
    float level = lerp(pa[src.level], pb[src.level], w);
    float bandwidth =
        src.bandwidth == none ? src.fixedBandwidth : lerp(pa[src.bandwidth], pb[src.bandwidth], w);
    float freq = src.freq == none ? src.fixedFreq : lerp(pa[src.freq], pb[src.freq], w);
    freq = freq * s->formantScale;
    resonatorSet(dest + 3 * i, freq, bandwidth, levelToGain(level));
  }
  dest[scVoicing] = levelToGain(lerp(pa[spVoicing], pb[spVoicing], w));
  dest[scAspiration] = levelToGain(lerp(pa[spAspiration], pb[spAspiration], w));
  dest[scFrication] = levelToGain(lerp(pa[spFrication], pb[spFrication], w));
  dest[scBypass] = levelToGain(lerp(pa[spBypass], pb[spBypass], w));
}

void speechTargetStep(SpeechSynth* s, int curFrame, int prevFrame, float t) {
  const SpeechFrame* cur = &speechFrames[curFrame];
  const SpeechFrame* prev = &speechFrames[prevFrame];
  float priorityCur = cur->param[spPriority];
  float priorityPrev = prev->param[spPriority];
  float w = power(t, priorityPrev / priorityCur);
  // A much stronger or weaker neighbour is not blended with: the current frame takes over.
  const SpeechFrame* from = std::fabs(priorityCur - priorityPrev) > 8.0f ? cur : prev;
  speechSetTarget(s, cur, from, w, s->targetParams);
}

void speechSelect(SpeechSynth* s) {
  for (int i = 0; i < speechResonatorCount; i++) s->resonatorStates[i].coeffs = s->currentParams + 3 * i;
  s->outputResonator.coeffs = s->outputCoeffs;
  const SpeechFrame* silence = &speechFrames[silenceFrame];
  speechSetTarget(s, silence, silence, 0.0f, s->currentParams);
  speechSetTarget(s, silence, silence, 0.0f, s->targetParams);
  s->curFrame = silenceFrame;
  s->prevFrame = silenceFrame;
  s->frameSlot = 4;
}

void speechInit(uint32_t sampleRate) {
  const double pi = 4.0 * std::atan(1.0);
  double rate = static_cast<double>(sampleRate);
  speechConst.negPiOverRate = static_cast<float>(-pi / rate);
  speechConst.twoPiOverRate = static_cast<float>(2.0 * pi / rate);
}

void speechReset() {
  SpeechSynth* s = &synthCurrent->speech;
  // One table for every instance: decoded once, so that instances set up on several threads
  // never write it while another reads it.
  static const bool framesDecoded = (speechFramesDecode(), true);
  (void)framesDecoded;
  speechSelect(s);
  s->formantScale = 1.0f;
  s->speed = 3;
  const char* text = s->textTable[0] ? s->textTable[0] : speechEmptyText;
  s->prevSource = 0.0f;
  s->textStart = text;
  s->textCursor = text;
  resonatorSet(s->outputCoeffs, 12000.0f, 4000.0f, 2.0f);
}

void speechUpdate() {
  SpeechSynth* s = &synthCurrent->speech;
  float t;
  if (speechReaderStep(s, &t)) speechTargetStep(s, s->curFrame, s->prevFrame, t);
}

// Per sample: ramp the 25 control values; voiced source = voices (left) + aspiration noise
// into resonators 0 and 1; differenced source (+ frication noise) into resonators 2-6, the
// branches summed with alternating signs; bypass; two one-pole high-passes; the output
// resonator with its input subtracted. Both sides of channelWork get the result.
void speechRender(float* channelWork, int n) {
  SpeechSynth* s = &synthCurrent->speech;
  // Samples out of bounds left by a voice that diverged would excite the resonators: silence.
  if (!samplesBounded(channelWork, 2 * n)) samplesScrub(channelWork, 2 * n);
  float* cur = s->currentParams;
  float step[speechControlCount];
  const float count = static_cast<float>(n);
  for (int j = 0; j < speechControlCount; j++) step[j] = (s->targetParams[j] - cur[j]) / count;

  Resonator* res = s->resonatorStates;
  float prevSource = s->prevSource;
  float highPass1 = s->highPass1;
  float highPass2 = s->highPass2;
  for (int i = 0; i < n; i++) {
    // Stepped N times, not snapped: the last sample lands on the target only as closely as
    // the float sum does.
    for (int j = 0; j < speechControlCount; j++) cur[j] += step[j];
    float x = channelWork[2 * i];
    float source = cur[scVoicing] * x + cur[scAspiration] * speechNoise(s);
    float acc = resonatorTick(&res[0], source) + resonatorTick(&res[1], source);
    float diff = (source + cur[scFrication] * speechNoise(s)) - prevSource;
    prevSource = source;
    for (int r = 2; r < speechResonatorCount; r++) acc = resonatorTick(&res[r], diff) - acc;
    float v = (cur[scBypass] * diff - acc) - highPass1;
    highPass1 += 0.012f * v;
    float u = v - highPass2;
    highPass2 += 0.012f * u;
    float out = resonatorTick(&s->outputResonator, u) - u;
    channelWork[2 * i] = out;
    channelWork[2 * i + 1] = out;
  }
  s->prevSource = prevSource;
  s->highPass1 = highPass1;
  s->highPass2 = highPass2;
  // Every path to the output runs through the two high-pass states or the output resonator,
  // which keep a non-finite value for good.
  const Resonator& o = s->outputResonator;
  if (!(bounded(highPass1) && bounded(highPass2) && bounded(o.y1) && bounded(o.y2))) {
    for (Resonator& r : s->resonatorStates) r.y1 = r.y2 = 0.0f;
    s->outputResonator.y1 = s->outputResonator.y2 = 0.0f;
    s->prevSource = s->highPass1 = s->highPass2 = 0.0f;
    std::memset(channelWork, 0, sizeof(float) * 2 * static_cast<size_t>(n));
  }
}

SpeechSynth* synthGetSpeech(SynthInstance* inst) { return &inst->speech; }

}  // namespace copper
