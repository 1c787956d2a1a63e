// Checks that keep runaways inside the unit that made them: infinities, NaN, and finite values
// grown past containLimit. Each unit's check runs once per frame on its states; a unit found out
// of bounds is put back at rest and its output for that frame is silenced, so a song that stays
// within the limit is never touched by them.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace copper {

// 2^24 (+144 dBFS), from peaks measured at the voice's DC blocker, the channel input after the
// aux returns, the channel output and the master output. The built-in song and the examples stay
// below 1.7 at every point. Of 360 renders of the test generator's random songs (seeds 1-60 at
// 44100 and 48000 Hz, 61-300 at 44100 Hz), the 324 that hold steady peak at most 1.7e4 at a
// voice, 1.4e5 at a channel input, 4.0e5 at a channel output and 1.1e5 at the master; the 36
// that run away all pass 3e8 on their way to infinity. The limit lies 40 times above the one and
// 18 times below the other: no song meant to be heard comes near it, a runaway is caught long
// before a float overflows, and nothing the synthesizer gives out is ever above it.
constexpr float containLimit = 16777216.0f;
constexpr uint32_t containLimitBits = std::bit_cast<uint32_t>(containLimit);

// Finite and no larger than the limit in magnitude. On the bits: NaN and infinities have
// magnitudes above every finite float's.
inline bool bounded(float x) { return (std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu) <= containLimitBits; }

// True when every one of count samples is bounded: the lanes collect a mask of those that are
// not, with no branch per sample.
inline bool samplesBounded(const float* x, int count) {
  using Int4 = int32_t __attribute__((vector_size(16)));
  const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  const Int4 limit = {int32_t(containLimitBits), int32_t(containLimitBits), int32_t(containLimitBits),
                      int32_t(containLimitBits)};
  Int4 a{}, b{};
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Int4 u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, x + i + 4, sizeof v);
    a |= (u & magnitude) > limit;
    b |= (v & magnitude) > limit;
  }
  a |= b;
  bool ok = (a[0] | a[1] | a[2] | a[3]) == 0;
  for (; i < count; i++) ok = ok && bounded(x[i]);
  return ok;
}

// Replaces every sample out of bounds by 0; the others keep their bits.
inline void samplesScrub(float* x, int count) {
  for (int i = 0; i < count; i++) {
    if (!bounded(x[i])) x[i] = 0.0f;
  }
}

}  // namespace copper
