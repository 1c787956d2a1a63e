#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <cstring>
#include "synth/synth.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_lanes.h"

// Eight lanes, compiled for AVX2 alone (never FMA: contraction would change the bits); called
// only where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace copper::lanes {
namespace {

constexpr int W = 8;
using VF = float __attribute__((vector_size(4 * W)));
using VI = int32_t __attribute__((vector_size(4 * W)));
using VU = uint32_t __attribute__((vector_size(4 * W)));
using VD = double __attribute__((vector_size(8 * W)));

#include "synth/voice/voice_lanes_impl.h"

}  // namespace

void render8(Voice* const* v, int count, int n, float* work, float* const* dest, bool add) {
  renderVoiceLanes(v, count, n, work, dest, add);
}

}  // namespace copper::lanes

#if (defined(__x86_64__) || defined(__i386__)) && defined(__clang__)
#pragma clang attribute pop
#elif defined(__x86_64__) || defined(__i386__)
#pragma GCC pop_options
#endif
