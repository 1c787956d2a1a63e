// The reverb's test for an underflow in its block, built natively (the processor's flag) and
// for node (the module's check of each product): blocks whose lines and input hold values
// around the least normal float, each printed as whether the reverb emptied itself and a hash
// of its output and states. The two builds must print the same lines.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include "synth/fx/fx_fixture.h"
#include "synth/fx/reverb.h"
#include "synth/fp.h"

using namespace copper;

namespace {

uint64_t hashFloats(uint64_t h, const float* x, int n) {
  for (int i = 0; i < n; i++) {
    const uint32_t v = std::bit_cast<uint32_t>(x[i]);
    for (int b = 0; b < 4; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
  }
  return h;
}

// Every draw in a statement of its own: the order of calls within one expression is the
// compiler's choice.
struct Draw {
  std::mt19937 rng{11};
  uint32_t operator()() { return static_cast<uint32_t>(rng()); }
  // A random pattern below 2^-125, just above the least normal float, near 2^-7, or zero.
  float tiny() {
    const uint32_t kind = (*this)() % 4;
    const uint32_t sign = (*this)() & 0x80000000u;
    const uint32_t low = (*this)();
    switch (kind) {
      case 0: return 0.0f;
      case 1: return std::bit_cast<float>(sign | (low % 0x01000000u));
      case 2: return std::bit_cast<float>(sign | (0x00800000u + low % 0x00100000u));
      default: return std::bit_cast<float>(sign | (0x3C000000u + low % 0x01000000u));
    }
  }
};

}  // namespace

int main() {
  FpModeGuard mode;
  Draw draw;
  int emptied = 0;
  for (int block = 0; block < 3000; block++) {
    testing::FxInstance fx;
    Reverb* r = &fx->masterFx.reverb;
    float p[4];
    for (float& v : p) v = static_cast<float>(draw() % 129);
    reverbSet(r, p);
    // Some line samples and states near the least normal float, the rest silent.
    for (int k = 0; k < 64; k++) {
      const uint32_t at = draw() % reverbLineTotal;
      r->lines[at] = draw.tiny();
    }
    for (int k = 0; k < 8; k++) r->combStates[k] = draw() % 16 ? 0.0f : draw.tiny();
    for (int i = 0; i < 128; i++) fx->reverbSend[i] = draw() % 200 ? 0.0f : draw.tiny();
    for (int i = 0; i < 256; i++) fx->mainMix[i] = 0.0f;
    const int pairs = 1 + static_cast<int>(draw() % 128);
    reverbRender(r, pairs);
    const bool cleared = r->positions[0] == 0 && pairs % reverbLineLengths[0] != 0;
    emptied += cleared;
    uint64_t h = 1469598103934665603ull;
    h = hashFloats(h, fx->mainMix, 2 * pairs);
    h = hashFloats(h, r->combStates, 8);
    h = hashFloats(h, r->lines, reverbLineTotal);
    std::printf("%d %d %016llx\n", block, cleared ? 1 : 0, static_cast<unsigned long long>(h));
  }
  std::printf("emptied %d of 3000\n", emptied);
  return 0;
}
