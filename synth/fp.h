// Floating-point mode and the float-to-integer conversion every sound unit shares.
#pragma once
#include <cstdint>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define COPPER_FP_SSE 1
#else
#define COPPER_FP_SSE 0
#endif

namespace copper {

// The conversions written out for processors whose own conversions trap or saturate out of
// range: the range is tested first to give the same 0x80000000, and the rounding is the
// ties-to-even nearest integer.
inline int32_t portableRoundToInt(float x) {
  const float r = __builtin_rintf(x);
  return r >= -2147483648.0f && r < 2147483648.0f ? static_cast<int32_t>(r) : INT32_MIN;
}

inline int32_t portableTruncToInt(float x) {
  return x >= -2147483648.0f && x < 2147483648.0f ? static_cast<int32_t>(x) : INT32_MIN;
}

inline int64_t portableRoundToInt64(float x) {
  const float r = __builtin_rintf(x);
  return r >= -9223372036854775808.0f && r < 9223372036854775808.0f ? static_cast<int64_t>(r) : INT64_MIN;
}

#if COPPER_FP_SSE
// Rounds to nearest, ties to even, under the current mode; out of range or NaN gives
// 0x80000000 (the processor's own conversion, on purpose: the sound depends on it).
inline int32_t roundToInt(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

// Truncating conversion with the same out-of-range result.
inline int32_t truncToInt(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// Rounds half to even into 64 bits; out of range or NaN gives 0x8000000000000000.
inline int64_t roundToInt64(float x) { return _mm_cvtss_si64(_mm_set_ss(x)); }

// The control and status register of the arithmetic; helper threads take their caller's.
using FpMode = unsigned;
inline FpMode fpModeGet() { return _mm_getcsr(); }
inline void fpModeSet(FpMode mode) { _mm_setcsr(mode); }

// Saves the caller's MXCSR and sets round-to-nearest with every exception masked; the
// caller's other bits (flush-to-zero, denormals-are-zero, sticky flags) stay as they were.
struct FpModeGuard {
  unsigned saved;
  FpModeGuard() : saved(_mm_getcsr()) { _mm_setcsr((saved & ~0x6000u) | 0x1F80u); }
  ~FpModeGuard() { _mm_setcsr(saved); }
  FpModeGuard(const FpModeGuard&) = delete;
  FpModeGuard& operator=(const FpModeGuard&) = delete;
};
#else
// Without SSE (WebAssembly) the mode is fixed: round to nearest, ties to even, no traps and no
// flush-to-zero.
inline int32_t roundToInt(float x) { return portableRoundToInt(x); }
inline int32_t truncToInt(float x) { return portableTruncToInt(x); }
inline int64_t roundToInt64(float x) { return portableRoundToInt64(x); }

using FpMode = unsigned;
inline FpMode fpModeGet() { return 0; }
inline void fpModeSet(FpMode) {}

struct FpModeGuard {
  FpModeGuard() {}
  FpModeGuard(const FpModeGuard&) = delete;
  FpModeGuard& operator=(const FpModeGuard&) = delete;
};
#endif

// Whether a * b raises the underflow flag as SSE does with the exception masked: the product
// is tiny after rounding (below 2^-126 once rounded to 24 bits, the exponent unbounded) and
// inexact. The double product of two floats is exact.
inline bool mulUnderflows(float a, float b) {
  // A rounded product above the least normal float was not tiny.
  if (__builtin_fabsf(a * b) > 0x1p-126f) return false;
  const double p = static_cast<double>(a) * static_cast<double>(b);
  return static_cast<double>(static_cast<float>(p)) != p && __builtin_fabs(p) < 0x1p-126 - 0x1p-151;
}

// v rounded half to even and limited to +-limit, whatever its size (beyond the integer range
// the limit of its own sign); NaN gives 0. The 16-bit conversions of the export and the device.
inline int32_t roundToLimit(float v, int32_t limit) {
  const float l = static_cast<float>(limit);
  if (v >= l) return limit;
  if (v <= -l) return -limit;
  if (v != v) return 0;
  return roundToInt(v);
}

}  // namespace copper
