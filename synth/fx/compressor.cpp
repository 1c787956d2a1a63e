// Placeholder bodies until this unit is built.
#include "synth/fx/compressor.h"

namespace copper {
void compressorInit(Compressor* c) { c->modeCode = 2; }
void compressorSet(Compressor*, const float*) {}
void compressorRender(Compressor*, float*, int) {}
}  // namespace copper
