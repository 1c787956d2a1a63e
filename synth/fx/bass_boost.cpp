// Placeholder bodies until this unit is built.
#include "synth/fx/bass_boost.h"

namespace copper {
void bassBoostInit(BassBoost*) {}
void bassBoostSet(BassBoost*, float) {}
void bassBoostRender(BassBoost*, float*, int) {}
}  // namespace copper
