// The master chain: reverb, echo, DC blocker, low and high cut, compressor.
#pragma once
#include "synth/fx/compressor.h"
#include "synth/fx/mod_delay.h"
#include "synth/fx/reverb.h"
#include "synth/voice/numeric.h"

namespace copper {

constexpr int masterParamCount = 22;

// The master parameters themselves sit just before this record in the instance.
struct MasterFx {
  Reverb reverb;
  ModDelay modDelay;  // lines of 32768, mask 32767
  DcBlocker dc;
  Compressor compressor;
  float lowCutCoefficient;  // ((p11 + 1) / 128)^2
  float lowCutLeft, lowCutRight;
  float highCutCoefficient;  // ((p12 + 1) / 128)^2; exactly 1 skips the high-cut
  float highCutLeft, highCutRight;
};

// Works on the current instance (synthCurrent), once per frame after the last channel.
void masterFxRender(int n);
// The one-pole low-cut and high-cut pair, in place on interleaved pairs.
void masterCutRender(MasterFx* m, float* buffer, int pairs);

}  // namespace copper
