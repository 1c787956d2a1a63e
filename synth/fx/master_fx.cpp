// Placeholder bodies until this unit is built.
#include "synth/fx/master_fx.h"
#include "synth/synth.h"

namespace copper {
void synthSetMasterParams(SynthInstance* inst, const uint8_t* bytes) {
  for (int i = 0; i < masterParamCount; i++) inst->masterParams[i] = bytes[i];
}
void masterFxRender(int) {}
}  // namespace copper
