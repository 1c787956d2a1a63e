// Compressor: peak or RMS detection, look-ahead, linked or independent sides.
#pragma once
#include <cstdint>

namespace copper {

struct Compressor {
  int32_t modeCode;
};

void compressorInit(Compressor* c);
void compressorSet(Compressor* c, const float* p);  // nine parameters
void compressorRender(Compressor* c, float* buffer, int pairs);

}  // namespace copper
