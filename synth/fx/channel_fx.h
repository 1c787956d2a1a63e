// The fixed effect chain of one channel and its sends.
#pragma once
#include <cstdint>
#include "synth/fx/bass_boost.h"
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
#include "synth/voice/numeric.h"
#include "synth/voice/waveshaper.h"

namespace copper {

constexpr int channelParamCount = 29;

struct ChannelFx {
  float volume;           // into mainMix
  float reverbSendLevel;  // follows the volume
  float delaySendLevel;   // follows the volume
  float auxSendA, auxSendB;
  float auxReturnA, auxReturnB;
  int32_t effectOrder;    // 0: shaper before the delay, otherwise after it
  DcBlocker inputDc;
  BassBoost bassBoost;
  Waveshaper shaper;      // stereo form
  DcBlocker shaperDc;
  ModDelay modDelay;      // the channel's own lines, mask 2047
  Compressor compressor;
};

// These work on the current instance (synthCurrent).
void channelFxInit(int channel);
// Rebuilds the channel's 29 parameters from its patch and routes, then sets its units.
void channelFxUpdate(int channel);
void channelFxRender(int channel, int n);
// count channels (ascending, at most channelCount), each on its own buffer work[k] of 2n floats:
// the bits of channelFxRender on each in turn. Channels that do not hear each other's aux sends
// run their chains together (channelFxChainStaged); the sends go out in the order given.
void channelFxRenderSet(const int* channels, float* const* work, int count, int n);

// The levels a channel's output goes out with, as channelFxSet left them.
struct ChannelSends {
  float volume, reverb, delay, auxA, auxB;
};
// The chain alone, in place on work (2n floats) with the given aux buses and a level scratch of
// 2n floats; false when the frame came out non-finite (work is then silent and nothing may be
// sent). channelFxRender is this chain on the instance's buffers followed by its sends.
bool channelFxChain(ChannelFx* fx, float* work, const float* auxA, const float* auxB, float* scratch, int n);
// The chains of count channels stage by stage, fx[k] in place on work[k], their DC blockers side
// by side in lanes: the bits of channelFxChain on each in turn as long as none of them hears
// what another one sends (the caller adds the sends, in channel order, afterwards). active[k]
// is what channelFxChain would return; count is at most channelCount.
void channelFxChainStaged(ChannelFx* const* fx, float* const* work, int count, const float* auxA,
                          const float* auxB, float* scratch, int n, bool* active);
ChannelSends channelFxSends(const ChannelFx* fx);
void channelFxAddSends(const ChannelSends& s, const float* work, float* mainMix, float* reverbSend,
                       float* delaySend, float* auxA, float* auxB, int n);

// Maps 29 channel parameters onto the chain's levels and units.
void channelFxSet(ChannelFx* fx, const float* p);
// Silences the chain's output and every send until the next set (analysis of single channels).
void channelFxMute(ChannelFx* fx);

}  // namespace copper
