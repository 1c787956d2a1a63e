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
  float volume;
  float reverbSendLevel;
  float delaySendLevel;
  float auxSendA, auxSendB;
  float auxReturnA, auxReturnB;
  int32_t effectOrder;
  DcBlocker inputDc;
  BassBoost bassBoost;
  Waveshaper shaper;
  DcBlocker shaperDc;
  ModDelay modDelay;
  Compressor compressor;
};

// These work on the current instance (synthCurrent).
void channelFxInit(int channel);
void channelFxUpdate(int channel);
void channelFxRender(int channel, int n);

}  // namespace copper
