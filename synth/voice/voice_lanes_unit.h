// One lane width's translation unit, shared by voice_lanes4.cpp and voice_lanes8.cpp: each
// defines COPPER_LANE_WIDTH and COPPER_LANE_ENTRY and sets its instruction set before it
// includes this, so everything below is compiled for that set.
#include "synth/voice/filter_steps.h"

namespace copper::lanes {
namespace {

constexpr int W = COPPER_LANE_WIDTH;
using VF = float __attribute__((vector_size(4 * W)));
using VI = int32_t __attribute__((vector_size(4 * W)));
using VU = uint32_t __attribute__((vector_size(4 * W)));
using VD = double __attribute__((vector_size(8 * W)));
using VL = int64_t __attribute__((vector_size(8 * W)));

#include "synth/voice/voice_lanes_impl.h"

}  // namespace

void COPPER_LANE_ENTRY(Voice* const* v, int count, int n, float* work, float* const* dest, bool add) {
  renderVoiceLanes(v, count, n, work, dest, add);
}

}  // namespace copper::lanes
