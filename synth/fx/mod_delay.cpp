// Placeholder bodies until this unit is built.
#include "synth/fx/mod_delay.h"

namespace copper {
void modDelayInit(ModDelay*) {}
void modDelaySet(ModDelay*, const float*) {}
void modDelayProcess(ModDelay*, int) {}
void modDelayAddWet(ModDelay*, int) {}
}  // namespace copper
