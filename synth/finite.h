// Checks that keep infinities and NaN inside the unit that made them. Each unit's check runs
// once per frame on its states; a unit found non-finite is put back at rest and its output for
// that frame is silenced, so a song that renders finite is never touched by them.
#pragma once
#include <cmath>
#include <cstring>

namespace copper {

inline bool finite(float x) { return std::isfinite(x); }

// True when every one of count samples is finite. x·0 is ±0 for a finite x and NaN otherwise,
// so the lane sums stay 0 exactly as long as nothing else turns up: no branch per sample.
inline bool samplesFinite(const float* x, int count) {
  using Float4 = float __attribute__((vector_size(16)));
  Float4 a{}, b{};
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Float4 u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, x + i + 4, sizeof v);
    a += u * 0.0f;
    b += v * 0.0f;
  }
  a += b;
  float s = (a[0] + a[1]) + (a[2] + a[3]);
  for (; i < count; i++) s += x[i] * 0.0f;
  return s == 0.0f;
}

// Replaces every non-finite sample by 0; the finite ones keep their bits.
inline void samplesScrub(float* x, int count) {
  for (int i = 0; i < count; i++) {
    if (!finite(x[i])) x[i] = 0.0f;
  }
}

}  // namespace copper
