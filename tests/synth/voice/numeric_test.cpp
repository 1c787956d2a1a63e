#include "synth/voice/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/double_double.h"

namespace copper {
namespace {

constexpr float twoPiF = 6.2831854820251465f;

// The fold and polynomial applied to an already reduced argument, written out from the
// formula, so the remainder of sinApprox can be checked against fmodf.
float sinOfReduced(float r) {
  float z;
  if (r <= 1.5707963705062866f) z = r;
  else if (r <= 4.71238899230957f) z = static_cast<float>(std::numbers::pi - r);
  else z = r - twoPiF;
  return sinPoly(z);
}

TEST(SinApprox, GivenValues) {
  FpModeGuard fp;
  EXPECT_EQ(sinApprox(0.0f), 0.0f);
  EXPECT_NEAR(sinApprox(1.5707963705062866f), 0.9999935f, 5e-8f);
  EXPECT_NEAR(sinApprox(4.71238899230957f), -0.9999935f, 5e-8f);
  // The fold is odd about π: values just past π/2 mirror those just before it.
  EXPECT_NEAR(sinApprox(2.0f), sinApprox(static_cast<float>(std::numbers::pi - 2.0)), 1e-7f);
}

TEST(SinApprox, StaysCloseToTheSineOverOneCycle) {
  FpModeGuard fp;
  for (int i = 0; i < 20000; ++i) {
    float x = static_cast<float>(i) * (twoPiF / 20000.0f);
    ASSERT_LT(std::fabs(sinApprox(x) - std::sin(static_cast<double>(x))), 7e-6) << x;
  }
}

TEST(SinApprox, RemainderIsExact) {
  FpModeGuard fp;
  // Arguments beyond 4π (where a float-step remainder drifts), negative ones, exact
  // multiples of 2π and values whose quotient lies just below an integer.
  std::vector<float> xs = {4.0f * twoPiF, 3.0f * twoPiF, -twoPiF, 12.566371f, 12.566372f,
                           -12.566371f, 25.1327f, 1000.0f, -1000.0f, 123456.78f, 3.0e7f,
                           std::nextafter(2.0f * twoPiF, 0.0f), std::nextafter(twoPiF, 100.0f)};
  for (int i = 0; i < 4000; ++i) xs.push_back(-30.0f + static_cast<float>(i) * 0.0173f);
  for (float x : xs) {
    float r = std::fmod(x, twoPiF);
    ASSERT_EQ(sinApprox(x), sinOfReduced(r)) << x;
  }
  // Below -π/2 nothing is folded: the polynomial runs on beyond its range.
  EXPECT_EQ(sinApprox(-3.0f), sinPoly(-3.0f));
  EXPECT_GT(std::fabs(sinApprox(-3.0f) - std::sin(-3.0)), 0.01);
}

TEST(AtanApprox, GivenValues) {
  FpModeGuard fp;
  struct Case {
    float v, expected, tolerance;
  };
  const Case cases[] = {
      {1.0f, 0.7853945f, 6e-8f},      // reflected form
      {0.999999f, 0.7853913f, 6e-8f}, // direct form
      {1.999f, 1.1069448f, 6e-8f},    {2.0f, 1.0925230f, 6e-8f}, {3.0f, 1.1625559f, 6e-8f},
      {10.0f, 0.6684144f, 6e-8f},     {22.6f, 0.32068f, 5e-6f},  {0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(atanApprox(c.v), c.expected, c.tolerance) << c.v;
    EXPECT_EQ(atanApprox(-c.v), -atanApprox(c.v)) << c.v;
  }
  EXPECT_TRUE(std::signbit(atanApprox(-0.0f)));
}

TEST(AtanApprox, FollowsTheArctangentBelowTwo) {
  FpModeGuard fp;
  for (int i = 1; i < 20000; ++i) {
    float v = static_cast<float>(i) * 1e-4f;
    ASSERT_LT(std::fabs(atanApprox(v) - std::atan(static_cast<double>(v))), 1.5e-5) << v;
  }
}

TEST(Exp2, Values) {
  FpModeGuard fp;
  EXPECT_EQ(exp2Span10(0.0f), 0.0009765625f);
  EXPECT_EQ(exp2Span10(1.0f), 1.0f);
  EXPECT_EQ(exp2Span11(0.0f), 0.00048828125f);
  EXPECT_EQ(exp2Span11(1.0f), 1.0f);
  EXPECT_EQ(exp2Span10(0.5f), 0.03125f);
  for (int k = -30; k <= 30; ++k) EXPECT_EQ(exp2(static_cast<float>(k)), std::ldexp(1.0f, k));
  // Correct rounding of the double result, negative fractions included.
  for (float x : {0.5f, -0.5f, 7.3f, -7.3f, -9.96f, 0.0833333358f, -19.999f}) {
    EXPECT_EQ(exp2(x), static_cast<float>(std::exp2(static_cast<double>(x)))) << x;
  }
  EXPECT_EQ(exp2(200.0f), INFINITY);
  EXPECT_EQ(exp2(-200.0f), 0.0f);
}

TEST(PowXY, FormsTheExponentOnce) {
  FpModeGuard fp;
  EXPECT_EQ(powXY(4.0f, 0.5f), 2.0f);
  EXPECT_EQ(powXY(0.5f, 3.0f), 0.125f);
  EXPECT_EQ(powXY(2.0f, -7.0f), 0.0078125f);
  // log2 x rounded to float and then multiplied in float would give 0.982324302.
  EXPECT_EQ(powXY(0.7f, 0.05f), 0.982324362f);
  for (float x : {0.3f, 0.7f, 0.97f, 3.0f, 10.0f}) {
    for (float y = -4.0f; y < 4.0f; y += 0.37f) {
      double exact = std::pow(static_cast<double>(x), static_cast<double>(y));
      ASSERT_NEAR(powXY(x, y), exact, exact * 1e-6) << x << "^" << y;
    }
  }
}

// Inputs where the C library's double result, rounded again to float, misses the nearest float;
// the expected values were decided with 60-digit decimal arithmetic.
TEST(CorrectlyRounded, NearestFloatWhereDoubleRoundingMisses) {
  FpModeGuard fp;
  struct Case {
    uint32_t in, out;
  };
  for (Case c : {Case{0x3b429d37u, 0x3f804385u}, Case{0xbcf3a937u, 0x3f7ac6b1u}}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(exp2(std::bit_cast<float>(c.in))), c.out) << std::hex << c.in;
  }
  for (Case c : {Case{0x3d8d6b23u, 0x3d8d31c3u}, Case{0xbd8d6b23u, 0xbd8d31c3u}}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(atanRounded(std::bit_cast<float>(c.in))), c.out) << std::hex << c.in;
  }
}

// The double paths hand back only what the double-double paths would give.
TEST(CorrectlyRounded, DoublePathsAgreeWithDoubleDouble) {
  FpModeGuard fp;
  for (uint64_t b = 0; b < (1ull << 32); b += 65521) {
    const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
    const float e = exp2(x), es = numeric::exp2Slow(x), a = atanRounded(x), as = numeric::atanSlow(x);
    if (x != x) {
      EXPECT_TRUE(e != e && es != es && a != a && as != as);
      continue;
    }
    ASSERT_EQ(std::bit_cast<uint32_t>(e), std::bit_cast<uint32_t>(es)) << std::hexfloat << x;
    ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(as)) << std::hexfloat << x;
  }
  for (uint32_t b = 0x00000001u; b < 0x7f800000u; b += 999983u) {
    const float x = std::bit_cast<float>(b);
    for (float y : {-3.5f, -1.0f, -0.01f, 0.0f, 0.37f, 1.0f, 2.9e-3f, 17.25f}) {
      ASSERT_EQ(std::bit_cast<uint32_t>(powExponent(x, y)),
                std::bit_cast<uint32_t>(numeric::powExponentSlow(x, y)))
          << std::hexfloat << x << " " << y;
    }
  }
}

TEST(CorrectlyRounded, EdgesOfTheRange) {
  FpModeGuard fp;
  EXPECT_EQ(exp2(-149.0f), std::bit_cast<float>(1u));
  EXPECT_EQ(exp2(-150.0f), 0.0f);  // exactly halfway to the least subnormal: to even
  EXPECT_EQ(exp2(std::nextafter(-150.0f, 0.0f)), std::bit_cast<float>(1u));
  EXPECT_EQ(exp2(127.0f), 0x1p127f);
  EXPECT_EQ(exp2(std::nextafter(128.0f, 0.0f)), 0x1.ffff4ep+127f);
  EXPECT_EQ(exp2(128.0f), INFINITY);
  EXPECT_EQ(exp2(-INFINITY), 0.0f);
  EXPECT_TRUE(std::isnan(exp2(NAN)));
  EXPECT_EQ(atanRounded(INFINITY), 0x1.921fb6p+0f);
  EXPECT_EQ(atanRounded(-INFINITY), -0x1.921fb6p+0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(atanRounded(-0.0f)), 0x80000000u);
  EXPECT_EQ(atanRounded(1.0f), 0x1.921fb6p-1f);
  EXPECT_EQ(atanRounded(1e-30f), 1e-30f);
  EXPECT_TRUE(std::isnan(atanRounded(NAN)));
  EXPECT_EQ(powExponent(1.0f, 5.0f), 0.0f);
  EXPECT_EQ(powExponent(0.0f, 2.0f), -INFINITY);
  // 3·(1 + 2^-23) lies halfway between two floats: the even one wins, as it must for an exact
  // product.
  EXPECT_EQ(powExponent(0.125f, 1.0f + 0x1p-23f), -(3.0f + 0x1p-21f));
  EXPECT_EQ(powExponent(0x1p-140f, 0.5f), -70.0f);
}

TEST(CorrectlyRounded, HalfwayHighPartDefersToTheLowPart) {
  struct Case {
    double hi, lo;
    float out;
  };
  const Case cases[] = {
      {1.0 + 0x1p-24, 0.0, 1.0f},                       // tie: to even
      {1.0 + 0x1p-24, 0x1p-80, 1.0f + 0x1p-23f},        // just above halfway
      {1.0 + 0x1p-24, -0x1p-80, 1.0f},                  // just below
      {1.0 + 3 * 0x1p-24, -0x1p-80, 1.0f + 0x1p-23f},   // below a tie that goes up to even
      {-(1.0 + 0x1p-24), -0x1p-80, -(1.0f + 0x1p-23f)},
      {0x1p-150, 0.0, 0.0f},                            // halfway to the least subnormal
      {0x1p-150, 0x1p-200, 0x1p-149f},
      {-0x1p-150, -0x1p-200, -0x1p-149f},
      {1.0 + 0x1p-30, 0x1p-80, 1.0f},                   // not halfway: lo cannot matter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numeric::roundToFloat({c.hi, c.lo}), c.out) << std::hexfloat << c.hi << " + " << c.lo;
  }
}

TEST(PhaseToFloat, BitPattern) {
  EXPECT_EQ(phaseToFloat(0), 1.0f);
  EXPECT_EQ(phaseToFloat(0xFFFFFFFFu), 2.0f - std::ldexp(1.0f, -23));
  EXPECT_EQ(phaseToFloat(0x80000000u), 1.5f);
  EXPECT_EQ(phaseToFloat(0x12345600u), phaseToFloat(0x123457FFu));
  EXPECT_NE(phaseToFloat(0x12345600u), phaseToFloat(0x12345800u));
  EXPECT_EQ(phaseToFloat2(0x80000000u), 3.0f);
}

TEST(LcgNext, Sequence) {
  EXPECT_EQ(lcgNext(0), 0x3619636Bu);
  EXPECT_EQ(lcgNext(0xDEADBEEFu), 0xACA226E6u);
  EXPECT_EQ(lcgNext(0xFFFFFFFFu), 0x3619636Bu - 0x0BB38435u);
}

class DcBlockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = synthConst;
    synthConst.dcCoefficient = 1.0f - 126.0f / 44100.0f;
  }
  void TearDown() override { synthConst = saved; }
  SynthConstants saved;
  FpModeGuard fp;
};

TEST_F(DcBlockerTest, StepResponseAndSilence) {
  const float r = synthConst.dcCoefficient;
  EXPECT_NEAR(r, 0.99714285f, 1e-7f);
  DcBlocker d;
  dcBlockerInit(&d);
  float in[6] = {1, 1, 1, 1, 1, 1}, out[6];
  dcBlockerMono(&d, in, out, 6);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], r);
  EXPECT_NEAR(out[2], r * r, 1e-6f);
  EXPECT_NEAR(out[5], std::pow(r, 5.0f), 1e-6f);

  dcBlockerInit(&d);
  float zeros[64] = {}, z[64];
  dcBlockerMono(&d, zeros, z, 64);
  for (float v : z) ASSERT_EQ(v, 0.0f);
}

TEST_F(DcBlockerTest, TinyOutputsBecomeZero) {
  // A decaying state ends in exact zeros instead of denormals.
  DcBlocker d = {0.0f, 1e-14f, 0.0f, 0.0f};
  float in[1] = {0.0f}, out[1];
  dcBlockerMono(&d, in, out, 1);
  EXPECT_EQ(out[0], 0.0f);
}

TEST_F(DcBlockerTest, SplitInPlaceRenderMatchesWhole) {
  float in[100];
  for (int i = 0; i < 100; ++i) in[i] = std::sin(0.1f * i) + 0.3f;
  DcBlocker a, b;
  dcBlockerInit(&a);
  dcBlockerInit(&b);
  float whole[100], split[100];
  dcBlockerMono(&a, in, whole, 100);
  std::copy(in, in + 100, split);
  dcBlockerMono(&b, split, split, 37);
  dcBlockerMono(&b, split + 37, split + 37, 63);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(whole[i], split[i]) << i;
}

TEST_F(DcBlockerTest, StereoKeepsSidesApartAndMatchesMono) {
  float in[64], mono[32], out[64];
  for (int i = 0; i < 32; ++i) {
    in[2 * i] = (i % 5) * 0.25f;
    in[2 * i + 1] = 0.0f;
    mono[i] = in[2 * i];
  }
  DcBlocker s, m;
  dcBlockerInit(&s);
  dcBlockerInit(&m);
  dcBlockerStereo(&s, in, in, 32);  // in place
  dcBlockerMono(&m, mono, out, 32);
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(in[2 * i + 1], 0.0f);
    ASSERT_EQ(in[2 * i], out[i]);
  }
  EXPECT_EQ(s.rightIn, 0.0f);
  EXPECT_EQ(s.rightOut, 0.0f);
}

TEST_F(DcBlockerTest, LanesGiveTheBitsOfOneAtATime) {
  // Odd counts leave a half-empty vector; over eight a second pass; one blocker carries an
  // infinity, one a NaN input and one a state decaying under the anti-denormal step, each of
  // which must stay in its own lane.
  struct Case {
    int count, pairs;
  };
  const Case cases[] = {{1, 128}, {2, 1}, {3, 128}, {5, 139}, {8, 128}, {9, 7}, {14, 128}, {16, 280}};
  uint32_t seed = 12345;
  auto noise = [&] {
    seed = lcgNext(seed);
    return static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
  };
  for (const Case& k : cases) {
    std::vector<DcBlocker> lanes(k.count), plain(k.count);
    std::vector<std::vector<float>> bufs(k.count), want(k.count);
    for (int b = 0; b < k.count; b++) {
      lanes[b] = DcBlocker{noise(), noise(), noise(), noise()};
      bufs[b].resize(2 * k.pairs);
      for (float& x : bufs[b]) x = noise();
    }
    if (k.count > 2) lanes[2].rightOut = INFINITY;
    if (k.count > 4) bufs[4][1] = NAN;
    lanes[0] = DcBlocker{0.0f, 1e-14f, 0.0f, -1e-14f};
    std::fill(bufs[0].begin(), bufs[0].end(), 0.0f);
    std::vector<float*> ptrs(k.count);
    std::vector<DcBlocker*> ds(k.count);
    for (int b = 0; b < k.count; b++) {
      plain[b] = lanes[b];
      want[b] = bufs[b];
      dcBlockerStereo(&plain[b], want[b].data(), want[b].data(), k.pairs);
      ptrs[b] = bufs[b].data();
      ds[b] = &lanes[b];
    }
    dcBlockerStereoLanes(ds.data(), ptrs.data(), k.count, k.pairs);
    for (int b = 0; b < k.count; b++) {
      for (int i = 0; i < 2 * k.pairs; i++) {
        ASSERT_EQ(std::bit_cast<uint32_t>(bufs[b][i]), std::bit_cast<uint32_t>(want[b][i]))
            << "count " << k.count << " blocker " << b << " sample " << i;
      }
      const float got[4] = {lanes[b].leftIn, lanes[b].leftOut, lanes[b].rightIn, lanes[b].rightOut};
      const float exp[4] = {plain[b].leftIn, plain[b].leftOut, plain[b].rightIn, plain[b].rightOut};
      for (int j = 0; j < 4; j++) {
        ASSERT_EQ(std::bit_cast<uint32_t>(got[j]), std::bit_cast<uint32_t>(exp[j]))
            << "count " << k.count << " blocker " << b << " state " << j;
      }
    }
  }
}

}  // namespace
}  // namespace copper
