// The device's 16-bit conversion: the sound output feeds it to the device and the wave export
// writes the same samples, so it sits below both.
#pragma once
#include <cstdint>

namespace copper {

// The largest magnitude a converted sample reaches, a little under full scale.
constexpr int32_t audioConvertLimit = 32600;

// The sound device's gain after Play: the conversion takes the samples times it times 32768.
constexpr float playGain = 2.2f;

// Converts count floats: round(x * gain) to nearest, ties to even, limited to +-32600; a value
// beyond the integer range goes to the limit of its own sign, NaN to 0.
void audioConvert(const float* in, int16_t* out, uint32_t count, float gain);

}  // namespace copper
