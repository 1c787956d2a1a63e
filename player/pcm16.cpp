/*
 * Scales float samples by a gain and rounds them within audioConvertLimit, which fits int16_t.
 */
#include "player/pcm16.h"
#include "synth/fp.h"

namespace copper {

void audioConvert(const float* in, int16_t* out, uint32_t count, float gain) {
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(roundToLimit(in[i] * gain, audioConvertLimit));
  }
}

}  // namespace copper
