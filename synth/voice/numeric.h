// Numeric primitives shared by every sound unit: sine, saturation curve, powers of two,
// phase conversion, the random generator and the DC blocker.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

namespace copper {

constexpr float antiDenormal = 1.0f / 262144.0f;  // 2^-18

// The sine polynomial's coefficients enter the arithmetic as doubles, each product or sum
// rounded to float at once; the sine oscillator uses the same evaluation.
constexpr double sinC1 = -0.16666;
constexpr double sinC2 = 0.0083143;
constexpr double sinC3 = -0.00018542;
constexpr float sinTwoPi = 6.2831854820251465f;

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

float sinRemainderSlow(float x);

// The exact remainder of x by the float 2π, truncated quotient, sign of x (what fmodf
// gives). Below 2^30 every float from 4 up is a multiple of 2^-21, as is every integer
// multiple of 2π, so the difference is exact in double; a quotient that the rounded
// reciprocal puts across an integer is put right by one step.
inline float sinRemainder(float x) {
  const float ax = std::fabs(x);
  if (ax < sinTwoPi) return x;
  if (!(ax < 1073741824.0f)) return sinRemainderSlow(x);  // huge, infinite or NaN
  const double p = sinTwoPi;
  const double q = static_cast<double>(x) * (1.0 / p);
  const double t = static_cast<double>(static_cast<int32_t>(q));
  double r = static_cast<double>(x) - t * p;
  if (x > 0) {
    if (r < 0) r += p;
    else if (r >= p) r -= p;
  } else {
    if (r > 0) r -= p;
    else if (r <= -p) r += p;
  }
  if (r == 0) return std::copysign(0.0f, x);
  return static_cast<float>(r);
}

// Sine of x radians: the remainder by 2π, a fold into [-π/2, π/2] (a negative remainder is
// never folded), then the polynomial.
inline float sinApprox(float x) {
  const float r = sinRemainder(x);
  float z;
  if (r <= 1.5707963705062866f) z = r;
  else if (r <= 4.71238899230957f) z = static_cast<float>(3.141592653589793 - static_cast<double>(r));
  else z = r - sinTwoPi;
  return sinPoly(z);
}

float atanApprox(float v);

// Correctly rounded: the float nearest the exact value, from a double path that decides
// nearly every argument and a double-double path for the rest. No C library function, so
// every processor and library gives the same bits.
float exp2(float x);
float exp2Span10(float x);  // 2^(10(x-1))
float exp2Span11(float x);  // 2^(11(x-1))
float atanRounded(float x);  // arctangent
float powExponent(float x, float y);  // y·log2 x, x > 0
float powXY(float x, float y);  // 2^powExponent(x, y)

namespace numeric {
struct DoubleDouble;
// The double-double paths alone, for the checks that compare both paths.
float exp2Slow(float x);
float atanSlow(float x);
float powExponentSlow(float x, float y);
float roundToFloat(DoubleDouble v);
}  // namespace numeric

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
// count blockers side by side, blocker k in place on buffers[k] (pairs pairs each, no two the
// same): the bits of dcBlockerStereo on each, with the chains of several running at once.
void dcBlockerStereoLanes(DcBlocker* const* d, float* const* buffers, int count, int pairs);
// False once a non-finite sample has passed: the blocker keeps it in its states for good.
bool dcBlockerBounded(const DcBlocker* d);

}  // namespace copper
