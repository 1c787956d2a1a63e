// The written-out conversions and underflow test that builds without SSE use give what SSE
// gives: every rounding and truncation at a stride through all 2^32 float patterns and at the
// edges, and the underflow flag of products around the least normal float and at random.
#include "synth/fp.h"
#include <gtest/gtest.h>
#include <bit>
#include <cstdint>
#include <random>

namespace copper {
namespace {

#if COPPER_FP_SSE
// The patterns every conversion is tried on: a stride through all of them (prime, so every
// exponent and low mantissa bits are met) and the edges of each range by hand.
std::vector<float> conversionInputs() {
  std::vector<float> xs;
  for (uint64_t u = 0; u < (1ull << 32); u += 251) xs.push_back(std::bit_cast<float>(static_cast<uint32_t>(u)));
  for (float e : {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
                  -2147483904.0f, 9223371487098961920.0f, 9223372036854775808.0f, -9223372036854775808.0f,
                  -9223373136366403584.0f, 0x1p-149f, -0.0f, 8388607.5f, -8388607.5f}) {
    for (int d = -2; d <= 2; d++) xs.push_back(std::bit_cast<float>(std::bit_cast<uint32_t>(e) + d));
  }
  xs.push_back(std::bit_cast<float>(0x7F800000u));  // infinities and NaNs
  xs.push_back(std::bit_cast<float>(0xFF800000u));
  xs.push_back(std::bit_cast<float>(0x7FC00000u));
  xs.push_back(std::bit_cast<float>(0xFFC00001u));
  return xs;
}

TEST(PortableConversions, EqualTheProcessors) {
  FpModeGuard guard;
  for (float x : conversionInputs()) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    ASSERT_EQ(portableRoundToInt(x), roundToInt(x)) << std::hex << bits;
    ASSERT_EQ(portableTruncToInt(x), truncToInt(x)) << std::hex << bits;
    ASSERT_EQ(portableRoundToInt64(x), roundToInt64(x)) << std::hex << bits;
  }
}

// The processor's own flag over one product.
bool sseUnderflows(float a, float b) {
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);
  volatile float va = a, vb = b;
  volatile float p = va * vb;
  (void)p;
  return (_mm_getcsr() & 0x10u) != 0;
}

TEST(MulUnderflows, EqualsTheProcessorsFlag) {
  FpModeGuard guard;
  std::mt19937 rng(7);
  std::vector<std::pair<float, float>> pairs;
  // Products from just above the least normal float down to below the least subnormal: a
  // factor near 1 times every pattern around 2^-126 and 2^-149, and the tie at 2^-126 - 2^-151.
  const float nearOne[] = {1.0f, 0.99999994f, 0.9999999f, 0.5f, 0.75f, 1.0000001f, 0.3f, 0.7071068f};
  for (uint32_t u = 0x00000000u; u < 0x00000400u; u++) {
    for (float g : nearOne) pairs.push_back({std::bit_cast<float>(u), g});
  }
  for (uint32_t u = 0x00FFF000u; u < 0x01001000u; u++) {
    for (float g : nearOne) pairs.push_back({std::bit_cast<float>(u), g});
  }
  pairs.push_back({0x1p-63f, 0x1p-63f});                                // exactly the least normal
  pairs.push_back({std::bit_cast<float>(0x3F7FFFFFu), 0x1p-126f});     // just below it, inexact
  pairs.push_back({std::bit_cast<float>(0x3F7FFFFFu), -0x1p-126f});
  pairs.push_back({0.0f, 0x1p-140f});
  pairs.push_back({-0.0f, 1e-30f});
  // Random sign, exponent and mantissa, with the exponents of the two summing near -126.
  std::uniform_int_distribution<uint32_t> mantissa(0, 0x7FFFFF), sign(0, 1), e(1, 140);
  for (int i = 0; i < 2000000; i++) {
    const uint32_t ea = e(rng), eb = 127 + 127 - 126 - ea + (rng() % 60) - 30;
    if (eb < 1 || eb > 254) continue;
    const float a = std::bit_cast<float>((sign(rng) << 31) | (ea << 23) | mantissa(rng));
    const float b = std::bit_cast<float>((sign(rng) << 31) | (eb << 23) | mantissa(rng));
    pairs.push_back({a, b});
  }
  int raised = 0;
  for (auto [a, b] : pairs) {
    const bool flag = sseUnderflows(a, b);
    raised += flag;
    ASSERT_EQ(mulUnderflows(a, b), flag) << std::hexfloat << a << " * " << b;
  }
  EXPECT_GT(raised, 1000);  // the cases reach both answers
}
#endif

}  // namespace
}  // namespace copper
