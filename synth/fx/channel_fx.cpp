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
// A finite runaway leaves no lasting trace, but it grows: once the blocker's states pass the
// limit the chain is caught, and the master keeps the frames before that from the output.
bool channelOutputBounded(const ChannelFx* fx, const float* work, int n) {
  if (!dcBlockerBounded(&fx->shaperDc)) return false;
  // A level held far out by a unit before the shaper's blocker may decay too slowly for it to
  // see: those units' few states are looked at themselves.
  if (!(dcBlockerBounded(&fx->inputDc) && compressorLevelsBounded(&fx->compressor) &&
        bassBoostBounded(&fx->bassBoost) && waveshaperBounded(&fx->shaper))) {
    return false;
  }
  if (fx->effectOrder == 0 && fx->modDelay.wet != 0.0f) return samplesBounded(work, 2 * n);
  return true;
}

// The aux returns join the scrubbed voice sum before the input DC blocker: a runaway another
// channel sends must not reach its states either (the hard clip further on would hide it).
void addReturns(const ChannelFx* fx, float* work, const float* auxA, const float* auxB, int n) {
  if (fx->auxReturnA == 0.0f && fx->auxReturnB == 0.0f) return;
  if (fx->auxReturnA != 0.0f) addScaled(work, auxA, fx->auxReturnA, 2 * n);
  if (fx->auxReturnB != 0.0f) addScaled(work, auxB, fx->auxReturnB, 2 * n);
  if (!samplesBounded(work, 2 * n)) samplesScrub(work, 2 * n);
}

// Puts every unit of the chain whose states are out of bounds back at rest.
void channelFxContain(ChannelFx* fx) {
  if (!dcBlockerBounded(&fx->inputDc)) dcBlockerInit(&fx->inputDc);
  if (!compressorBounded(&fx->compressor)) compressorRest(&fx->compressor);
  if (!bassBoostBounded(&fx->bassBoost)) bassBoostRest(&fx->bassBoost);
  if (!waveshaperBounded(&fx->shaper)) waveshaperInit(&fx->shaper);
  if (!dcBlockerBounded(&fx->shaperDc)) dcBlockerInit(&fx->shaperDc);
  if (!modDelayBounded(&fx->modDelay)) modDelayInit(&fx->modDelay);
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
bool channelFxChain(ChannelFx* fx, float* work, const float* auxA, const float* auxB, float* scratch, int n) {
  // A voice that diverged in this frame is back at rest, but its samples out of bounds are in the
  // sum of the channel's voices: they become silence, whichever thread summed them.
  if (!samplesBounded(work, 2 * n)) samplesScrub(work, 2 * n);
  addReturns(fx, work, auxA, auxB, n);
  dcBlockerStereo(&fx->inputDc, work, work, n);
  compressorRenderWith(&fx->compressor, work, n, scratch);
  bassBoostRender(&fx->bassBoost, work, n);
  if (fx->effectOrder == 0) {
    waveshaperRenderStereo(&fx->shaper, work, work, n);
    dcBlockerStereo(&fx->shaperDc, work, work, n);
    modDelayProcessOn(&fx->modDelay, work, n);
  } else {
    modDelayProcessOn(&fx->modDelay, work, n);
    waveshaperRenderStereo(&fx->shaper, work, work, n);
    dcBlockerStereo(&fx->shaperDc, work, work, n);
  }
  if (!channelOutputBounded(fx, work, n)) {
    // Silent for this frame: nothing of it reaches the buses.
    channelFxContain(fx);
    std::memset(work, 0, sizeof(float) * 2 * n);
    return false;
  }
  return true;
}

// The same chain stage by stage: every input DC blocker, then each channel up to its shaper,
// then every shaper DC blocker, then the rest.
void channelFxChainStaged(ChannelFx* const* fx, float* const* work, int count, const float* auxA,
                          const float* auxB, float* scratch, int n, bool* active) {
  DcBlocker* dc[channelCount] = {};
  for (int k = 0; k < count; k++) {
    // A voice that diverged in this frame is back at rest, but its samples out of bounds are in the
    // sum of the channel's voices: they become silence, whichever thread summed them.
    if (!samplesBounded(work[k], 2 * n)) samplesScrub(work[k], 2 * n);
    addReturns(fx[k], work[k], auxA, auxB, n);
    dc[k] = &fx[k]->inputDc;
  }
  dcBlockerStereoLanes(dc, work, count, n);
  for (int k = 0; k < count; k++) {
    compressorRenderWith(&fx[k]->compressor, work[k], n, scratch);
    bassBoostRender(&fx[k]->bassBoost, work[k], n);
    if (fx[k]->effectOrder != 0) modDelayProcessOn(&fx[k]->modDelay, work[k], n);
    waveshaperRenderStereo(&fx[k]->shaper, work[k], work[k], n);
    dc[k] = &fx[k]->shaperDc;
  }
  dcBlockerStereoLanes(dc, work, count, n);
  for (int k = 0; k < count; k++) {
    if (fx[k]->effectOrder == 0) modDelayProcessOn(&fx[k]->modDelay, work[k], n);
    active[k] = channelOutputBounded(fx[k], work[k], n);
    if (!active[k]) {
      // Silent for this frame: nothing of it reaches the buses.
      channelFxContain(fx[k]);
      std::memset(work[k], 0, sizeof(float) * 2 * n);
    }
  }
}

ChannelSends channelFxSends(const ChannelFx* fx) {
  return {fx->volume, fx->reverbSendLevel, fx->delaySendLevel, fx->auxSendA, fx->auxSendB};
}

// reverb and delay sends (mono), aux sends (stereo), main mix
void channelFxAddSends(const ChannelSends& s, const float* work, float* mainMix, float* reverbSend,
                       float* delaySend, float* auxA, float* auxB, int n) {
  if (s.reverb != 0.0f) addMono(reverbSend, work, s.reverb, n);
  if (s.delay != 0.0f) addMono(delaySend, work, s.delay, n);
  if (s.auxA != 0.0f) addScaled(auxA, work, s.auxA, 2 * n);
  if (s.auxB != 0.0f) addScaled(auxB, work, s.auxB, 2 * n);
  addScaled(mainMix, work, s.volume, 2 * n);
}

void channelFxRender(int channel, int n) {
  SynthInstance* inst = synthCurrent;
  ChannelFx* fx = &inst->channelFx[channel];
  float* work = inst->channelWork;
  float* scratch = inst->voiceWork;  // with voiceWorkB: free while the effects run
  if (!channelFxChain(fx, work, inst->auxBusA, inst->auxBusB, scratch, n)) return;
  channelFxAddSends(channelFxSends(fx), work, inst->mainMix, inst->reverbSend, inst->delaySend, inst->auxBusA,
                    inst->auxBusB, n);
}

void channelFxRenderSet(const int* channels, float* const* work, int count, int n) {
  SynthInstance* inst = synthCurrent;
  int first = 0;
  while (first < count) {
    // A run ends before a channel whose aux return hears a send of the run's channels: that one
    // needs their sends on the buses first.
    ChannelFx* fx[channelCount];
    bool sendsA = false, sendsB = false;
    int end = first;
    for (; end < count; end++) {
      ChannelFx* f = &inst->channelFx[channels[end]];
      if ((sendsA && f->auxReturnA != 0.0f) || (sendsB && f->auxReturnB != 0.0f)) break;
      sendsA = sendsA || f->auxSendA != 0.0f;
      sendsB = sendsB || f->auxSendB != 0.0f;
      fx[end - first] = f;
    }
    bool active[channelCount];
    channelFxChainStaged(fx, work + first, end - first, inst->auxBusA, inst->auxBusB, inst->voiceWork, n, active);
    for (int k = 0; k < end - first; k++) {
      if (!active[k]) continue;
      channelFxAddSends(channelFxSends(fx[k]), work[first + k], inst->mainMix, inst->reverbSend, inst->delaySend,
                        inst->auxBusA, inst->auxBusB, n);
    }
    first = end;
  }
}

void channelFxMute(ChannelFx* fx) {
  fx->volume = 0.0f;
  fx->reverbSendLevel = 0.0f;
  fx->delaySendLevel = 0.0f;
  fx->auxSendA = 0.0f;
  fx->auxSendB = 0.0f;
}

}  // namespace copper
