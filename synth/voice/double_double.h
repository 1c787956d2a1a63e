// Unevaluated sums of two doubles (about 106 bits), for the rare arguments whose float result
// the double paths of numeric.cpp cannot decide. Error-free steps only, no fused operations.
#pragma once

namespace copper::numeric {

// Carries each result as a rounded double plus the rounding error it left behind. The sum and
// product primitives recover that error exactly, and the add, multiply and divide routines fold it
// into the low part, then renormalise so that hi is again the rounded total. This relies on strict
// evaluation order: reassociating the arithmetic would cancel the error terms to zero.
struct DoubleDouble {
  double hi, lo;
};

inline DoubleDouble ddTwoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

inline DoubleDouble ddFastTwoSum(double a, double b) {  // |a| >= |b|
  double s = a + b;
  return {s, b - (s - a)};
}

inline DoubleDouble ddTwoProd(double a, double b) {
  // Multiplying by 2^27 + 1 splits each factor into halves short enough that their partial
  // products are exact. Factors near the top of the double range overflow here.
  constexpr double split = 134217729.0;  // 2^27 + 1
  double p = a * b;
  double ta = split * a, tb = split * b;
  double ah = ta - (ta - a), al = a - ah;
  double bh = tb - (tb - b), bl = b - bh;
  double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  return {p, e};
}

inline DoubleDouble ddAdd(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = ddTwoSum(a.hi, b.hi);
  DoubleDouble t = ddTwoSum(a.lo, b.lo);
  s = ddFastTwoSum(s.hi, s.lo + t.hi);
  return ddFastTwoSum(s.hi, s.lo + t.lo);
}

inline DoubleDouble ddAdd(DoubleDouble a, double b) {
  DoubleDouble s = ddTwoSum(a.hi, b);
  return ddFastTwoSum(s.hi, s.lo + a.lo);
}

inline DoubleDouble ddNeg(DoubleDouble a) { return {-a.hi, -a.lo}; }

inline DoubleDouble ddMul(DoubleDouble a, DoubleDouble b) {
  DoubleDouble p = ddTwoProd(a.hi, b.hi);
  // The product of the two low parts is left out, being too small to matter at this precision.
  return ddFastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble ddMul(DoubleDouble a, double b) {
  DoubleDouble p = ddTwoProd(a.hi, b);
  return ddFastTwoSum(p.hi, p.lo + a.lo * b);
}

inline DoubleDouble ddDiv(DoubleDouble a, DoubleDouble b) {
  // Long division: each further quotient term comes from the remainder the previous ones leave.
  double q1 = a.hi / b.hi;
  DoubleDouble r = ddAdd(a, ddNeg(ddMul(b, q1)));
  double q2 = r.hi / b.hi;
  r = ddAdd(r, ddNeg(ddMul(b, q2)));
  double q3 = r.hi / b.hi;
  return ddAdd(ddFastTwoSum(q1, q2), q3);
}

}  // namespace copper::numeric
