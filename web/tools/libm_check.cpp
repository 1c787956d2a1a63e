// The C library functions the synthesizer calls, over every input it can give them in the page:
// built natively (glibc) and for node (the module's C library), the two outputs must be the
// same text. Each line is a hash of the results of one stretch of inputs, so a difference
// points at its stretch.
//   exp   the speech resonators' pole radius exp(-pi/rate * bandwidth): every float in [-2, 0],
//         bandwidths up to 28 kHz at the page's 44100 Hz (the frames hold at most 300 Hz, the
//         fixed resonators 4000 Hz)
//   cos   their angle cos(2pi/rate * frequency): every float in [-4, 4], frequencies up to 28 kHz
//         (the frames hold at most 3200 Hz, the fixed resonators 6000 Hz, times a formant scale of
//         at most 1.41, and the output resonator 12000 Hz)
//   sin150, cos150  the sample-rate constants, for every rate the player takes (1 to 96468 Hz)
//   fmodf the sine's remainder beyond 2^30 (sinRemainderSlow): every 7th float from 2^30 up
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(uint32_t v) {
    for (int i = 0; i < 4; i++) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
};

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Every float pattern in [from, to) in steps of step, hashed in stretches of 2^24 patterns.
template <class F>
void sweep(const char* name, uint64_t from, uint64_t to, uint64_t step, F f) {
  Hash h;
  uint64_t n = 0;
  for (uint64_t u = from; u < to; u += step) {
    h.add(bits(f(std::bit_cast<float>(static_cast<uint32_t>(u)))));
    if (++n % (1u << 24) == 0) {
      std::printf("%s %08llx %016llx\n", name, static_cast<unsigned long long>(u), static_cast<unsigned long long>(h.h));
      h = Hash{};
    }
  }
  std::printf("%s end %llu %016llx\n", name, static_cast<unsigned long long>(n), static_cast<unsigned long long>(h.h));
}

}  // namespace

int main() {
  // -0 down to -2 (the patterns of negative floats grow with their magnitude).
  sweep("exp", 0x80000000u, 0xC0000001u, 1,
        [](float x) { return static_cast<float>(std::exp(static_cast<double>(x))); });
  auto cosine = [](float x) { return static_cast<float>(std::cos(static_cast<double>(x))); };
  sweep("cos+", 0x00000000u, 0x40800001u, 1, cosine);
  sweep("cos-", 0x80000000u, 0xC0800001u, 1, cosine);
  Hash s, c;
  for (int rate = 1; rate <= 96468; rate++) {
    const double w = 2.0 * 3.14159265358979323846 * 150.0 / static_cast<double>(rate);
    s.add(bits(static_cast<float>(std::sin(w))));
    c.add(bits(static_cast<float>(std::cos(w))));
  }
  std::printf("sin150 %016llx\ncos150 %016llx\n", static_cast<unsigned long long>(s.h), static_cast<unsigned long long>(c.h));
  const float twoPi = 6.2831854820251465f;
  sweep("fmodf+", 0x4E800000u, 0x7F800000u, 7, [=](float x) { return std::fmod(x, twoPi); });
  sweep("fmodf-", 0xCE800000u, 0xFF800000u, 7, [=](float x) { return std::fmod(x, twoPi); });
  return 0;
}
