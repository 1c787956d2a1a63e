// Numeric primitives: the exact sine remainder and fold, the two-form saturation curve,
// powers of two and the DC blocker.
#include "synth/voice/numeric.h"
#include "synth/finite.h"

#include <cmath>
#include "synth/synth.h"

namespace copper {

float sinRemainderSlow(float x) { return std::fmod(x, sinTwoPi); }

float atanApprox(float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  float s = (bits & 0x80000000u) ? -1.0f : 1.0f;
  float a = std::fabs(v);
  float w = a * a;
  auto exponentField = static_cast<int8_t>(static_cast<uint8_t>(bits >> 23));
  float q;
  if (exponentField >= 127) {
    // Reflected form for 1 <= |v| < 2: π/2 - a(w + n)/(w(w + m) + k).
    float num = static_cast<float>(static_cast<double>(w * -1.0f) + -0.431597974);
    num = a * num;
    float den = static_cast<float>(static_cast<double>(w * 1.0f) + 0.76443945);
    den = static_cast<float>(static_cast<double>(w * den) + 0.05831938);
    q = static_cast<float>(static_cast<double>(num / den) + 1.5707963267948966);
  } else {
    // Direct form: a(1 + n w)/(1 + w(m + k w)); the fold-back above 2 is wanted.
    float num = static_cast<float>(static_cast<double>(w) * 0.43157974) + 1.0f;
    num = a * num;
    float den = static_cast<float>(static_cast<double>(w) * 0.05831938);
    den = static_cast<float>(static_cast<double>(den) + 0.76443945);
    den = w * den + 1.0f;
    q = num / den + 0.0f;
  }
  return s * q;
}

float exp2(float x) {
  // 2^x is exact scaling of 2^frac(x) in double, so one double power rounded to float
  // once is the split-and-scale result.
  return static_cast<float>(std::exp2(static_cast<double>(x)));
}

float exp2Span10(float x) {
  float t = x - 1.0f;
  return exp2(t * 10.0f);
}

float exp2Span11(float x) {
  float t = x - 1.0f;
  return exp2(t * 11.0f);
}

float powXY(float x, float y) {
  // y·log2 x as one quantity, rounded once.
  double e = static_cast<double>(y) * std::log2(static_cast<double>(x));
  return exp2(static_cast<float>(e));
}

void dcBlockerInit(DcBlocker* d) { *d = DcBlocker{0.0f, 0.0f, 0.0f, 0.0f}; }

void dcBlockerMono(DcBlocker* d, const float* in, float* out, int n) {
  const float r = synthConst.dcCoefficient;
  float x1 = d->leftIn, y1 = d->leftOut;
  for (int i = 0; i < n; ++i) {
    float x = in[i];
    float a = r * y1 - x1;
    float y = ((a + x) + antiDenormal) - antiDenormal;
    out[i] = y;
    x1 = x;
    y1 = y;
  }
  d->leftIn = x1;
  d->leftOut = y1;
}

void dcBlockerStereo(DcBlocker* d, const float* in, float* out, int pairs) {
  const float r = synthConst.dcCoefficient;
  float lx1 = d->leftIn, ly1 = d->leftOut, rx1 = d->rightIn, ry1 = d->rightOut;
  for (int i = 0; i < pairs; ++i) {
    float lx = in[2 * i], rx = in[2 * i + 1];
    float ly = (((r * ly1 - lx1) + lx) + antiDenormal) - antiDenormal;
    float ry = (((r * ry1 - rx1) + rx) + antiDenormal) - antiDenormal;
    out[2 * i] = ly;
    out[2 * i + 1] = ry;
    lx1 = lx;
    ly1 = ly;
    rx1 = rx;
    ry1 = ry;
  }
  d->leftIn = lx1;
  d->leftOut = ly1;
  d->rightIn = rx1;
  d->rightOut = ry1;
}

bool dcBlockerFinite(const DcBlocker* d) {
  return finite(d->leftIn) && finite(d->leftOut) && finite(d->rightIn) && finite(d->rightOut);
}

}  // namespace copper
