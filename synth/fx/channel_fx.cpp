// The channel chain: aux returns, then its units in a fixed order, then the sends.
#include "synth/fx/channel_fx.h"
#include <cstring>
#include "synth/finite.h"
#include "synth/fp.h"
#include "synth/patch.h"
#include "synth/synth.h"

namespace copper {
namespace {

inline void addScaled(float* dst, const float* src, float level, int n) {
  for (int i = 0; i < n; i++) dst[i] += src[i] * level;
}

// Mono sum of both sides, not halved.
inline void addMono(float* dst, const float* stereo, float level, int pairs) {
  for (int i = 0; i < pairs; i++) dst[i] += (stereo[2 * i] + stereo[2 * i + 1]) * level;
}

// Whatever went non-finite in the chain left its trace in the shaper's DC blocker, which runs
// after every unit in both orders but the delay of order 0; that one is looked at on its output.
bool channelOutputFinite(const ChannelFx* fx, const float* work, int n) {
  if (!dcBlockerFinite(&fx->shaperDc)) return false;
  if (fx->effectOrder == 0 && fx->modDelay.wet != 0.0f) return samplesFinite(work, 2 * n);
  return true;
}

// Puts every unit of the chain whose states are non-finite back at rest.
void channelFxContain(ChannelFx* fx) {
  if (!dcBlockerFinite(&fx->inputDc)) dcBlockerInit(&fx->inputDc);
  if (!compressorFinite(&fx->compressor)) compressorRest(&fx->compressor);
  if (!bassBoostFinite(&fx->bassBoost)) bassBoostRest(&fx->bassBoost);
  if (!waveshaperFinite(&fx->shaper)) waveshaperInit(&fx->shaper);
  if (!dcBlockerFinite(&fx->shaperDc)) dcBlockerInit(&fx->shaperDc);
  if (!modDelayFinite(&fx->modDelay)) modDelayInit(&fx->modDelay);
}

}  // namespace

void channelFxInit(int channel) {
  ChannelFx* fx = &synthCurrent->channelFx[channel];
  waveshaperInit(&fx->shaper);
  modDelayInit(&fx->modDelay);
  compressorInit(&fx->compressor);
  bassBoostInit(&fx->bassBoost);
  dcBlockerInit(&fx->inputDc);
  dcBlockerInit(&fx->shaperDc);
}

void channelFxSet(ChannelFx* fx, const float* p) {
  fx->volume = p[0] / 128.0f * 0.6f;
  fx->auxReturnA = p[1] / 128.0f;
  fx->auxReturnB = p[2] / 128.0f;
  fx->auxSendA = p[3] / 128.0f * 0.6f;
  fx->auxSendB = p[4] / 128.0f * 0.6f;
  fx->reverbSendLevel = p[5] / 128.0f * 0.6f * fx->volume;
  fx->delaySendLevel = p[6] / 128.0f * 0.6f * fx->volume;
  fx->effectOrder = roundToInt(p[7]);
  waveshaperSet(&fx->shaper, p + 9);
  modDelaySet(&fx->modDelay, p + 13);
  compressorSet(&fx->compressor, p + 20);
  bassBoostSet(&fx->bassBoost, p[8]);
}

void channelFxUpdate(int channel) {
  float* p = synthCurrent->channelParams[channel];
  patchUpdateChannel(synthCurrent, channel, p);
  channelFxSet(&synthCurrent->channelFx[channel], p);
}

// aux returns -> input DC -> compressor -> bass boost ->
//   order 0: shaper -> shaper DC -> delay; otherwise: delay -> shaper -> shaper DC
// -> reverb and delay sends (mono), aux sends (stereo), main mix
void channelFxRender(int channel, int n) {
  SynthInstance* inst = synthCurrent;
  ChannelFx* fx = &inst->channelFx[channel];
  float* work = inst->channelWork;
  // A voice that diverged in this frame is back at rest, but its non-finite samples are in the
  // sum of the channel's voices: they become silence, whichever thread summed them.
  if (!samplesFinite(work, 2 * n)) samplesScrub(work, 2 * n);
  if (fx->auxReturnA != 0.0f) addScaled(work, inst->auxBusA, fx->auxReturnA, 2 * n);
  if (fx->auxReturnB != 0.0f) addScaled(work, inst->auxBusB, fx->auxReturnB, 2 * n);
  dcBlockerStereo(&fx->inputDc, work, work, n);
  compressorRender(&fx->compressor, work, n);
  bassBoostRender(&fx->bassBoost, work, n);
  if (fx->effectOrder == 0) {
    waveshaperRenderStereo(&fx->shaper, work, work, n);
    dcBlockerStereo(&fx->shaperDc, work, work, n);
    modDelayProcess(&fx->modDelay, n);
  } else {
    modDelayProcess(&fx->modDelay, n);
    waveshaperRenderStereo(&fx->shaper, work, work, n);
    dcBlockerStereo(&fx->shaperDc, work, work, n);
  }
  if (!channelOutputFinite(fx, work, n)) {
    // Silent for this frame: nothing of it reaches the buses.
    channelFxContain(fx);
    std::memset(work, 0, sizeof(float) * 2 * n);
    return;
  }
  if (fx->reverbSendLevel != 0.0f) addMono(inst->reverbSend, work, fx->reverbSendLevel, n);
  if (fx->delaySendLevel != 0.0f) addMono(inst->delaySend, work, fx->delaySendLevel, n);
  if (fx->auxSendA != 0.0f) addScaled(inst->auxBusA, work, fx->auxSendA, 2 * n);
  if (fx->auxSendB != 0.0f) addScaled(inst->auxBusB, work, fx->auxSendB, 2 * n);
  addScaled(inst->mainMix, work, fx->volume, 2 * n);
}

void channelFxMute(ChannelFx* fx) {
  fx->volume = 0.0f;
  fx->reverbSendLevel = 0.0f;
  fx->delaySendLevel = 0.0f;
  fx->auxSendA = 0.0f;
  fx->auxSendB = 0.0f;
}

}  // namespace copper
