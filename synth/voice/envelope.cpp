// Placeholder bodies until this unit is built.
#include "synth/voice/envelope.h"

namespace copper {
void envInit(Envelope* e) { e->state = EnvOff; }
void envSet(Envelope*, const float*) {}
void envTick(Envelope*, int32_t) {}
}  // namespace copper
