#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <cstring>
#include "synth/synth.h"
#include "synth/voice/voice.h"
#include "synth/voice/voice_lanes.h"

// Four lanes, with the baseline instruction set (SSE2 on x86-64).

namespace copper::lanes {
namespace {

constexpr int W = 4;
using VF = float __attribute__((vector_size(4 * W)));
using VI = int32_t __attribute__((vector_size(4 * W)));
using VU = uint32_t __attribute__((vector_size(4 * W)));
using VD = double __attribute__((vector_size(8 * W)));

#include "synth/voice/voice_lanes_impl.h"

}  // namespace

void render4(Voice* const* v, int count, int n, float* work, float* const* dest, bool add) {
  renderVoiceLanes(v, count, n, work, dest, add);
}

}  // namespace copper::lanes

