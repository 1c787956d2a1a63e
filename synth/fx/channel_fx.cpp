// Placeholder bodies until this unit is built.
#include "synth/fx/channel_fx.h"
#include "synth/synth.h"

namespace copper {
void channelFxInit(int) {}
void channelFxUpdate(int) {}
void channelFxRender(int, int) {}
}  // namespace copper
