// Numeric primitives: the exact sine remainder and fold, the two-form saturation curve,
// powers of two and the DC blocker.
#include "synth/voice/numeric.h"
#include "synth/finite.h"

#include "synth/fp.h"
#if COPPER_FP_SSE
#include <emmintrin.h>
#endif
#include <cmath>
#include <limits>

#include "synth/synth.h"
#include "synth/voice/double_double.h"
#include "synth/voice/numeric_tables.h"

namespace copper {

namespace numeric {
namespace {

// x = 64m + j + 64r with |r| <= 1/128: 2^x = 2^m · 2^(j/64) · 2^r.
struct Exp2Split {
  int j;
  double r, scale;
};
inline Exp2Split exp2Split(float x) {
  const double t = static_cast<double>(x) * 64.0;
  const double n = (t + 0x1.8p52) - 0x1.8p52;  // nearest integer; t - n is exact
  const auto ni = static_cast<int64_t>(n);
  const int64_t m = ni >> 6;
  return {static_cast<int>(ni & 63), (t - n) * (1.0 / 64.0),
          std::bit_cast<double>(static_cast<uint64_t>(m + 1023) << 52)};
}

// x = 2^e · m with m in [sqrt(1/2), sqrt(2)); outside the positive finite floats m carries
// log2 x itself (-inf, +inf or NaN) and finite is false.
struct Log2Split {
  int e;
  double m;
  bool finite;
};
inline Log2Split log2Split(float x) {
  if (!(x > 0.0f)) return {0, x == 0.0f ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN(), false};
  if (std::isinf(x)) return {0, std::numeric_limits<double>::infinity(), false};
  const uint64_t b = std::bit_cast<uint64_t>(static_cast<double>(x));
  int e = static_cast<int>(b >> 52) - 1023;
  double m = std::bit_cast<double>((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > 1.4142135623730951) {
    m *= 0.5;
    e += 1;
  }
  return {e, m, true};
}

// The float that every value within err of y rounds to, or NaN when y is too close to a
// rounding boundary for the double path to decide.
inline float decided(double y, double err) {
  const float a = static_cast<float>(y - err), b = static_cast<float>(y + err);
  return a == b ? a : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace
}  // namespace numeric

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
  using namespace numeric;
  if (!(x < 128.0f)) return x != x ? x + x : std::numeric_limits<float>::infinity();
  if (!(x > -151.0f)) return 0.0f;  // below 2^-150, the midpoint under the least subnormal
  const Exp2Split s = exp2Split(x);
  const DoubleDouble& t = exp2Table[s.j];
  const double* c = exp2Poly;
  const double r = s.r;
  // The polynomial in pairs (Estrin) for a shorter chain: its rounding differs from the nested
  // form by a few units of 2^-53 |p| with |p| < 2^-7, far inside the margin decided() is given.
  const double r2 = r * r;
  const double a = c[1] + r * c[2], b = c[3] + r * c[4], d = c[5] + r * c[6];
  const double p = r * ((a + r2 * b) + (r2 * r2) * d);
  double y = (t.hi + (t.lo + t.hi * p)) * s.scale;
  if (const float f = decided(y, y * 0x1p-50); f == f) return f;
  return exp2Slow(x);
}

float exp2Span10(float x) {
  float t = x - 1.0f;
  return exp2(t * 10.0f);
}

float exp2Span11(float x) {
  float t = x - 1.0f;
  return exp2(t * 11.0f);
}

float atanRounded(float x) {
  using namespace numeric;
  if (x != x) return x + x;
  const double a = std::fabs(static_cast<double>(x));
  const bool reflect = a > 1.0;
  const double u = reflect ? 1.0 / a : a;
  const int k = static_cast<int>(u * 8.0 + 0.5);
  const double c = k * 0.125;
  const double t = (u - c) / (1.0 + u * c);
  const double t2 = t * t;
  double q = -invOdd[7].hi;
  for (int i = 6; i >= 1; i--) q = q * t2 + ((i & 1) ? -invOdd[i].hi : invOdd[i].hi);
  double at = atanTable[k].hi + (atanTable[k].lo + (t + t * (t2 * q)));
  double y = reflect ? halfPi.hi + (halfPi.lo - at) : at;
  y = std::copysign(y, static_cast<double>(x));
  if (const float f = decided(y, std::fabs(y) * 0x1p-48); f == f) return f;
  return atanSlow(x);
}

float powExponent(float x, float y) {
  using namespace numeric;
  const Log2Split s = log2Split(x);
  if (!s.finite) return static_cast<float>(static_cast<double>(y) * s.m);
  const double v = (s.m - 1.0) / (s.m + 1.0);
  const double v2 = v * v;
  double q = invOdd[11].hi;
  for (int i = 10; i >= 0; i--) q = q * v2 + invOdd[i].hi;
  const double l = static_cast<double>(s.e) + ((2.0 * v) * q) * invLn2.hi;
  const double p = static_cast<double>(y) * l;
  if (!(std::fabs(p) <= std::numeric_limits<double>::max())) return static_cast<float>(p);
  if (const float f = decided(p, std::fabs(p) * 0x1p-46); f == f) return f;
  return powExponentSlow(x, y);
}

float powXY(float x, float y) { return exp2(powExponent(x, y)); }

namespace numeric {

float roundToFloat(DoubleDouble v) {
  const float f = static_cast<float>(v.hi);
  const double d = v.hi - static_cast<double>(f);
  if (d == 0 || v.lo == 0 || std::isinf(f)) return f;
  // Only a hi exactly halfway between two floats leaves the choice to lo.
  uint32_t b = std::bit_cast<uint32_t>(f);
  float g;
  if (f == 0.0f) g = std::bit_cast<float>(d > 0 ? 1u : 0x80000001u);
  else g = std::bit_cast<float>(((f > 0) == (d > 0)) ? b + 1 : b - 1);
  const double mid = (static_cast<double>(f) + static_cast<double>(g)) * 0.5;
  if (v.hi != mid) return f;
  return ((v.lo > 0) == (d > 0)) ? g : f;
}

float exp2Slow(float x) {
  if (!(x < 128.0f)) return x != x ? x + x : std::numeric_limits<float>::infinity();
  if (!(x > -151.0f)) return 0.0f;
  const Exp2Split s = exp2Split(x);
  const DoubleDouble z = ddMul(ln2, s.r);
  DoubleDouble e = invFactorial[12];
  for (int n = 11; n >= 0; n--) e = ddAdd(ddMul(e, z), invFactorial[n]);
  DoubleDouble v = ddMul(exp2Table[s.j], e);
  return roundToFloat({v.hi * s.scale, v.lo * s.scale});
}

float atanSlow(float x) {
  if (x != x) return x + x;
  const double a = std::fabs(static_cast<double>(x));
  const bool reflect = a > 1.0;
  if (std::isinf(a)) return static_cast<float>(std::copysign(halfPi.hi, static_cast<double>(x)));
  const DoubleDouble u = reflect ? ddDiv({1.0, 0.0}, {a, 0.0}) : DoubleDouble{a, 0.0};
  const int k = static_cast<int>(u.hi * 8.0 + 0.5);
  const double c = k * 0.125;
  const DoubleDouble t = ddDiv(ddAdd(u, -c), ddAdd(ddMul(u, c), 1.0));
  const DoubleDouble t2 = ddMul(t, t);
  DoubleDouble q = invOdd[14];
  for (int i = 13; i >= 0; i--) q = ddAdd(ddMul(q, t2), (i & 1) ? ddNeg(invOdd[i]) : invOdd[i]);
  DoubleDouble at = ddAdd(atanTable[k], ddMul(q, t));
  if (reflect) at = ddAdd(halfPi, ddNeg(at));
  if (x < 0 || std::bit_cast<uint32_t>(x) == 0x80000000u) at = ddNeg(at);
  return roundToFloat(at);
}

float powExponentSlow(float x, float y) {
  const Log2Split s = log2Split(x);
  if (!s.finite) return static_cast<float>(static_cast<double>(y) * s.m);
  const DoubleDouble v = ddDiv({s.m - 1.0, 0.0}, {s.m + 1.0, 0.0});
  const DoubleDouble v2 = ddMul(v, v);
  DoubleDouble q = invOdd[23];
  for (int i = 22; i >= 0; i--) q = ddAdd(ddMul(q, v2), invOdd[i]);
  DoubleDouble ln = ddMul(v, q);
  ln = {2.0 * ln.hi, 2.0 * ln.lo};
  const DoubleDouble l = ddAdd(ddMul(ln, invLn2), static_cast<double>(s.e));
  const DoubleDouble p = ddMul(l, static_cast<double>(y));
  // A zero product keeps the sign the plain product has.
  if (p.hi == 0.0) return static_cast<float>(l.hi * static_cast<double>(y));
  if (!(std::fabs(p.hi) <= std::numeric_limits<double>::max())) return static_cast<float>(p.hi);
  return roundToFloat(p);
}

}  // namespace numeric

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

#if COPPER_FP_SSE
namespace {

// V vectors of two stereo blockers each ([left, right] of blocker 2j and of 2j + 1). Each lane
// does the scalar blocker's operations in its order; the V recursions overlap in the pipeline.
// A missing second blocker of the last vector is the first one again: both halves then compute
// the same values and store them to the same place.
template <int V>
void dcLanes(DcBlocker* const* d, float* const* buf, int count, int pairs) {
  const __m128 r = _mm_set1_ps(synthConst.dcCoefficient);
  const __m128 ad = _mm_set1_ps(antiDenormal);
  __m128 x1[V], y1[V];
  float* lo[V];
  float* hi[V];
  for (int j = 0; j < V; j++) {
    const DcBlocker* a = d[2 * j];
    const bool two = 2 * j + 1 < count;
    const DcBlocker* b = two ? d[2 * j + 1] : a;
    x1[j] = _mm_setr_ps(a->leftIn, a->rightIn, b->leftIn, b->rightIn);
    y1[j] = _mm_setr_ps(a->leftOut, a->rightOut, b->leftOut, b->rightOut);
    lo[j] = buf[2 * j];
    hi[j] = buf[two ? 2 * j + 1 : 2 * j];
  }
  for (int i = 0; i < pairs; i++) {
    for (int j = 0; j < V; j++) {
      __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lo[j] + 2 * i)));
      x = _mm_loadh_pi(x, reinterpret_cast<const __m64*>(hi[j] + 2 * i));
      __m128 y = _mm_sub_ps(_mm_mul_ps(r, y1[j]), x1[j]);
      y = _mm_sub_ps(_mm_add_ps(_mm_add_ps(y, x), ad), ad);
      _mm_storeh_pi(reinterpret_cast<__m64*>(hi[j] + 2 * i), y);
      _mm_storel_pi(reinterpret_cast<__m64*>(lo[j] + 2 * i), y);
      x1[j] = x;
      y1[j] = y;
    }
  }
  for (int j = 0; j < V; j++) {
    alignas(16) float xs[4], ys[4];
    _mm_store_ps(xs, x1[j]);
    _mm_store_ps(ys, y1[j]);
    for (int h = 0; h < 2 && 2 * j + h < count; h++) {
      *d[2 * j + h] = DcBlocker{xs[2 * h], ys[2 * h], xs[2 * h + 1], ys[2 * h + 1]};
    }
  }
}

}  // namespace

#endif

void dcBlockerStereoLanes(DcBlocker* const* d, float* const* buffers, int count, int pairs) {
#if !COPPER_FP_SSE
  for (int k = 0; k < count; k++) dcBlockerStereo(d[k], buffers[k], buffers[k], pairs);
#else
  // Four vectors in flight hide the latency of one; more would spill the states.
  constexpr int perPass = 8;
  for (int k = 0; k < count; k += perPass) {
    const int m = count - k < perPass ? count - k : perPass;
    switch ((m + 1) / 2) {
      case 1: dcLanes<1>(d + k, buffers + k, m, pairs); break;
      case 2: dcLanes<2>(d + k, buffers + k, m, pairs); break;
      case 3: dcLanes<3>(d + k, buffers + k, m, pairs); break;
      default: dcLanes<4>(d + k, buffers + k, m, pairs); break;
    }
  }
#endif
}

bool dcBlockerBounded(const DcBlocker* d) {
  return bounded(d->leftIn) && bounded(d->leftOut) && bounded(d->rightIn) && bounded(d->rightOut);
}

}  // namespace copper
