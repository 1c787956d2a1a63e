// The filters' two oversampled passes over one input sample, for a float or a vector of floats:
// the scalar filter and every lane width run these float operations in this order. Internal
// linkage, so that a unit compiled for a wider instruction set keeps its own copy.
#pragma once
#include "synth/voice/numeric.h"

namespace copper {
namespace {

// State-variable: the input carries +t and the first pass takes t off the low state, which
// keeps both states away from denormals. Returns the high output; low and band move on.
template <typename T>
[[gnu::always_inline]] inline T stateVariablePasses(T x, T fq, T q, T& low, T& band) {
  const float t = antiDenormal;
  const T xi = x + t;
  low = low + (band * fq - t);
  T high = (xi - band * q) - low;
  band = band + high * fq;
  low = low + band * fq;
  high = (xi - band * q) - low;
  band = band + high * fq;
  return high;
}

template <typename T>
[[gnu::always_inline]] inline void ladderPasses(T x, T a, T m, T k, T& s0, T& s1, T& s2, T& s3, T& s4) {
  const float t = antiDenormal;
  for (int pass = 0; pass < 2; pass++) {
    const T u = (x + t) - s4 * k;
    const T s1old = s1, s2old = s2, s3old = s3;
    s1 = (u + s0) * a + s1 * m;
    s2 = (s1old + s1) * a + s2 * m;
    s3 = (s2old + s2) * a + s3 * m;
    s4 = (s3old + s3) * a + s4 * m;
    s4 = s4 - ((s4 * s4) * s4) * 0.16666667f;
    s4 = s4 - t;
    s0 = x;
  }
}

}  // namespace
}  // namespace copper
