// Numeric primitives shared by every sound unit: sine, saturation curve, powers of two,
// phase conversion, the random generator and the DC blocker.
#pragma once
#include <bit>
#include <cstdint>

namespace copper {

constexpr float antiDenormal = 1.0f / 262144.0f;  // 2^-18

// The sine polynomial's coefficients enter the arithmetic as doubles, each product or sum
// rounded to float at once; the sine oscillator uses the same evaluation.
constexpr double sinC1 = -0.16666;
constexpr double sinC2 = 0.0083143;
constexpr double sinC3 = -0.00018542;

// z·(1 + w·(c1 + w·(c2 + w·c3))), w = z·z, from the inside out; z in [-π/2, π/2].
inline float sinPoly(float z) {
  float w = z * z;
  float t = static_cast<float>(static_cast<double>(w) * sinC3);
  t = static_cast<float>(static_cast<double>(t) + sinC2);
  t = t * w;
  t = static_cast<float>(static_cast<double>(t) + sinC1);
  t = t * w;
  t = t + 1.0f;
  return t * z;
}

float sinApprox(float x);  // radians
float atanApprox(float v);
float exp2(float x);
float exp2Span10(float x);  // 2^(10(x-1))
float exp2Span11(float x);  // 2^(11(x-1))
float powXY(float x, float y);  // x > 0

// The 23 highest bits of u as the mantissa of a float in [1, 2).
inline float phaseToFloat(uint32_t u) { return std::bit_cast<float>(0x3F800000u | (u >> 9)); }
// The same with exponent 1: a float in [2, 4).
inline float phaseToFloat2(uint32_t u) { return std::bit_cast<float>(0x40000000u | (u >> 9)); }

inline uint32_t lcgNext(uint32_t s) { return s * 0x0BB38435u + 0x3619636Bu; }

// One-pole DC-removing high-pass, y = x - x1 + R*y1 with R = synthConst.dcCoefficient.
struct DcBlocker {
  float leftIn, leftOut, rightIn, rightOut;
};
void dcBlockerInit(DcBlocker* d);
// In and out may be the same buffer.
void dcBlockerMono(DcBlocker* d, const float* in, float* out, int n);
void dcBlockerStereo(DcBlocker* d, const float* in, float* out, int pairs);

}  // namespace copper
