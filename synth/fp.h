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
