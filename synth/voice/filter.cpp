// Voice filter: coefficients once per frame, then one routine per mode over the buffer.
#include "synth/voice/filter.h"
#include <cstring>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {

void filterInit(VoiceFilter* f) {
  f->low = 0;
  f->band = 0;
  f->stage0 = 0;
  f->stage1 = 0;
  f->stage2 = 0;
  f->stage3 = 0;
  f->stage4 = 0;
  f->stride = 1;
}

void filterSet(VoiceFilter* f, const float* p) {
  f->mode = roundToInt(p[0]);
  const float cutoff = exp2Span10(p[1] * (1.0f / 128.0f)) * synthConst.timeScale;
  // The kind is chosen on the signed low byte while the render takes mode & 7: odd modes such
  // as 9 render a state-variable output with only ladder coefficients written.
  if (static_cast<int8_t>(f->mode & 0xFF) < 6) {
    f->damping = 1.0f - p[2] * (1.0f / 128.0f);
    f->frequency = cutoff;
    return;
  }
  const float a = (cutoff * 0.5f) * 0.5f;
  const float g = 1.0f - a;
  f->ladderGain = a + (g * a) * 0.8f;
  f->ladderPole = -((f->ladderGain + f->ladderGain) - 1.0f);
  float k = ((g * ((g * g) * 5.6f + (1.0f - g))) * 0.5f + 1.0f) * (p[2] * (1.0f / 128.0f));
  k = k + k;
  f->ladderFeedback = k + k;
}

namespace {

void renderBypass(VoiceFilter*, const float* in, float* out, int n) {
  // Consecutive samples: the stride does not apply to the copy.
  if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
}

// Mode 1 low, 2 band, 3 high, 4 notch, 5 peak. The input carries +t and the first pass takes
// t off the low state, which keeps both states away from denormals.
template <int Mode>
void renderStateVariable(VoiceFilter* f, const float* in, float* out, int n) {
  const float t = antiDenormal;
  const float fq = f->frequency;
  const float q = f->damping;
  const int stride = f->stride;
  float low = f->low;
  float band = f->band;
  for (int i = 0; i < n; i++) {
    const float xi = in[i * stride] + t;
    low = low + (band * fq - t);
    float high = (xi - band * q) - low;
    band = band + high * fq;
    low = low + band * fq;
    high = (xi - band * q) - low;
    band = band + high * fq;
    float y;
    if constexpr (Mode == 1) y = low;
    else if constexpr (Mode == 2) y = band;
    else if constexpr (Mode == 3) y = high;
    else if constexpr (Mode == 4) y = high + low;
    else y = (high + band) + low;
    out[i * stride] = y;
  }
  f->low = low;
  f->band = band;
}

// Mode 6 low, 7 high (input minus the low output). Each input sample runs two passes; in the
// first s0 still holds the previous input, in the second the current one.
template <int Mode>
void renderLadder(VoiceFilter* f, const float* in, float* out, int n) {
  const float t = antiDenormal;
  const float a = f->ladderGain;
  const float m = f->ladderPole;
  const float k = f->ladderFeedback;
  const int stride = f->stride;
  float s0 = f->stage0, s1 = f->stage1, s2 = f->stage2, s3 = f->stage3, s4 = f->stage4;
  for (int i = 0; i < n; i++) {
    const float x = in[i * stride];
    for (int pass = 0; pass < 2; pass++) {
      const float u = (x + t) - s4 * k;
      const float s1old = s1, s2old = s2, s3old = s3;
      s1 = (u + s0) * a + s1 * m;
      s2 = (s1old + s1) * a + s2 * m;
      s3 = (s2old + s2) * a + s3 * m;
      s4 = (s3old + s3) * a + s4 * m;
      s4 = s4 - ((s4 * s4) * s4) * 0.16666667f;
      s4 = s4 - t;
      s0 = x;
    }
    out[i * stride] = Mode == 6 ? s4 : x - s4;
  }
  f->stage0 = s0;
  f->stage1 = s1;
  f->stage2 = s2;
  f->stage3 = s3;
  f->stage4 = s4;
}

using FilterRoutine = void (*)(VoiceFilter*, const float*, float*, int);
const FilterRoutine filterRoutines[8] = {
    renderBypass,           renderStateVariable<1>, renderStateVariable<2>, renderStateVariable<3>,
    renderStateVariable<4>, renderStateVariable<5>, renderLadder<6>,        renderLadder<7>,
};

}  // namespace

void filterRender(VoiceFilter* f, const float* in, float* out, int n) {
  filterRoutines[f->mode & 7](f, in, out, n);
}

}  // namespace copper
