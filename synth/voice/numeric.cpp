// Placeholder bodies until this unit is built.
#include "synth/voice/numeric.h"

namespace copper {
float sinApprox(float) { return 0; }
float atanApprox(float) { return 0; }
float exp2(float) { return 1; }
float exp2Span10(float) { return 1; }
float exp2Span11(float) { return 1; }
float powXY(float, float) { return 1; }
float phaseToFloat(uint32_t) { return 1; }
uint32_t lcgNext(uint32_t s) { return s; }
void dcBlockerInit(DcBlocker* d) { *d = DcBlocker{}; }
void dcBlockerMono(DcBlocker*, const float*, float*, int) {}
void dcBlockerStereo(DcBlocker*, const float*, float*, int) {}
}  // namespace copper
