// The master chain: reverb, echo, DC blocker, low and high cut, compressor.
#pragma once
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
#include "synth/fx/reverb.h"
#include "synth/voice/numeric.h"

namespace copper {

constexpr int masterParamCount = 22;

struct MasterFx {
  Reverb reverb;
  ModDelay modDelay;
  DcBlocker dc;
  Compressor compressor;
};

// Works on the current instance (synthCurrent), once per frame after the last channel.
void masterFxRender(int n);

}  // namespace copper
