// Numeric primitives shared by every sound unit: sine, saturation curve, powers of two,
// phase conversion, the random generator and the DC blocker.
#pragma once
#include <cstdint>

namespace copper {

constexpr float antiDenormal = 1.0f / 262144.0f;  // 2^-18

float sinApprox(float x);
float atanApprox(float v);
float exp2(float x);
float exp2Span10(float x);  // 2^(10(x-1))
float exp2Span11(float x);  // 2^(11(x-1))
float powXY(float x, float y);
float phaseToFloat(uint32_t u);  // [1, 2)
uint32_t lcgNext(uint32_t s);

struct DcBlocker {
  float leftIn, leftOut, rightIn, rightOut;
};
void dcBlockerInit(DcBlocker* d);
void dcBlockerMono(DcBlocker* d, const float* in, float* out, int n);
void dcBlockerStereo(DcBlocker* d, const float* in, float* out, int pairs);

}  // namespace copper
