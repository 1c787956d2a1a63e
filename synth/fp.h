// Floating-point mode and the float-to-integer conversion every sound unit shares.
#pragma once
#include <cstdint>
#include <xmmintrin.h>

namespace copper {

// Rounds to nearest, ties to even, under the current mode; out of range or NaN gives
// 0x80000000 (the processor's own conversion, on purpose: the sound depends on it).
inline int32_t roundToInt(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

// Truncating conversion with the same out-of-range result.
inline int32_t truncToInt(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }

// v rounded half to even and limited to +-limit, whatever its size (beyond the integer range
// the limit of its own sign); NaN gives 0. The 16-bit conversions of the export and the device.
inline int32_t roundToLimit(float v, int32_t limit) {
  const float l = static_cast<float>(limit);
  if (v >= l) return limit;
  if (v <= -l) return -limit;
  if (v != v) return 0;
  return roundToInt(v);
}

// Saves the caller's MXCSR and sets round-to-nearest with every exception masked; the
// caller's other bits (flush-to-zero, denormals-are-zero, sticky flags) stay as they were.
struct FpModeGuard {
  unsigned saved;
  FpModeGuard() : saved(_mm_getcsr()) { _mm_setcsr((saved & ~0x6000u) | 0x1F80u); }
  ~FpModeGuard() { _mm_setcsr(saved); }
  FpModeGuard(const FpModeGuard&) = delete;
  FpModeGuard& operator=(const FpModeGuard&) = delete;
};

}  // namespace copper
