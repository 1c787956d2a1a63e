// Waveshaper: settings once per frame, then one routine per mode over the buffer.
#include "synth/voice/waveshaper.h"
#include "synth/finite.h"
#include <cmath>
#include <cstring>
#include "synth/fp.h"
#include "synth/voice/numeric.h"

namespace copper {

void waveshaperInit(Waveshaper* w) {
  w->holdPhase = 0;
  w->heldLeft = 0;
  w->heldRight = 0;
  filterInit(&w->filterA);
  filterInit(&w->filterB);
  w->setFrom[4] = 0.0f;
}

void waveshaperSet(Waveshaper* w, const float* p) {
  // Every frame sets the same values again; the drive's power and arctangent are the dear part.
  if (w->setFrom[4] == 1.0f && std::memcmp(w->setFrom, p, 4 * sizeof(float)) == 0) return;
  std::memcpy(w->setFrom, p, 4 * sizeof(float));
  w->setFrom[4] = 1.0f;
  w->mode = roundToInt(p[0]);
  w->drive = exp2((p[1] - 32.0f) * 0.0625f);
  const int mode = w->mode & 15;
  if (mode == 0) return;
  if (mode == 1 || mode == 2) {
    if (mode == 1) {
      // The true arctangent, rounded once.
      const float atanDrive = atanRounded(w->drive);
      w->gain = (p[2] * (1.0f / 128.0f)) / atanDrive;
    } else {
      w->gain = p[2] * (1.0f / 128.0f);
    }
    w->bias = (((p[3] - 64.0f) * (1.0f / 128.0f)) * 2.0f) * w->drive;
  } else if (mode == 3) {
    const float s = p[2] * 256.0f + 1.0f;
    w->crushStep = roundToInt(s);
    w->crushScale = (32768.0f / s) * w->drive;
    w->crushMask = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(p[3])) << 9);
  } else if (mode == 4) {
    // At pA 128 the rounded value does not fit and converts to 0x80000000: doubled, 0.
    const int32_t half = roundToInt(exp2Span10(p[2] * (1.0f / 128.0f)) * 2147483648.0f);
    w->holdIncrement = static_cast<uint32_t>(half) * 2u;
  } else {
    // The filter mode comes from the whole mode number, not its low four bits: 21 selects
    // the same routine as 5 yet hands its filters mode 17 (ladder coefficients, rendered as
    // the state-variable low-pass). Rounded floats of 2^27 and more are multiples of 16, so a
    // mode that reaches here is small and the subtraction cannot overflow.
    const float fp[3] = {static_cast<float>(w->mode - 4), p[2], p[3]};
    filterSet(&w->filterA, fp);
    filterSet(&w->filterB, fp);
  }
}

namespace {

void shapeCopy(Waveshaper*, const float* in, float* out, int n) {
  if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
}

void shapeSaturate(Waveshaper* w, const float* in, float* out, int n) {
  const float drive = w->drive, bias = w->bias, gain = w->gain;
  for (int i = 0; i < n; i++) out[i] = atanApprox(in[i] * drive + bias) * gain;
}

void shapeClip(Waveshaper* w, const float* in, float* out, int n) {
  const float drive = w->drive, bias = w->bias, gain = w->gain;
  for (int i = 0; i < n; i++) {
    float v = in[i] * drive + bias;
    v = v < 1.0f ? v : 1.0f;
    v = v > -1.0f ? v : -1.0f;
    out[i] = v * gain;
  }
}

void shapeCrush(Waveshaper* w, const float* in, float* out, int n) {
  const float scale = w->crushScale;
  const uint32_t step = static_cast<uint32_t>(w->crushStep);
  const int32_t mask = w->crushMask;
  for (int i = 0; i < n; i++) {
    // The multiply wraps as 32-bit integers do.
    int32_t k = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(in[i] * scale)) * step);
    k = k < -32767 ? -32767 : (k > 32767 ? 32767 : k);
    k ^= mask;
    out[i] = static_cast<float>(k) * 3.0517578125e-05f;
  }
}

void shapeHoldMono(Waveshaper* w, const float* in, float* out, int n) {
  uint32_t phase = w->holdPhase;
  const uint32_t inc = w->holdIncrement;
  float held = w->heldLeft;
  for (int i = 0; i < n; i++) {
    const uint32_t next = phase + inc;
    if (next < phase) held = in[i];
    phase = next;
    out[i] = held;
  }
  w->holdPhase = phase;
  w->heldLeft = held;
}

void shapeFilterMono(Waveshaper* w, const float* in, float* out, int n) {
  filterRender(&w->filterA, in, out, n);
}

using ShapeRoutine = void (*)(Waveshaper*, const float*, float*, int);
// Modes 12 to 15 follow the same rule as 5 to 11: the filters with mode (mode - 4).
const ShapeRoutine monoRoutines[16] = {
    shapeCopy,       shapeSaturate,   shapeClip,       shapeCrush,      shapeHoldMono,   shapeFilterMono,
    shapeFilterMono, shapeFilterMono, shapeFilterMono, shapeFilterMono, shapeFilterMono, shapeFilterMono,
    shapeFilterMono, shapeFilterMono, shapeFilterMono, shapeFilterMono,
};

}  // namespace

void waveshaperRenderMono(Waveshaper* w, const float* in, float* out, int n) {
  monoRoutines[w->mode & 15](w, in, out, n);
}

void waveshaperRenderStereo(Waveshaper* w, const float* in, float* out, int pairs) {
  const int mode = w->mode & 15;
  if (mode <= 3) {
    // Off, saturation, clip and crusher treat both sides alike, sample by sample.
    monoRoutines[mode](w, in, out, 2 * pairs);
    return;
  }
  if (mode == 4) {
    uint32_t phase = w->holdPhase;
    const uint32_t inc = w->holdIncrement;
    float left = w->heldLeft, right = w->heldRight;
    for (int i = 0; i < pairs; i++) {
      const uint32_t next = phase + inc;
      if (next < phase) {
        left = in[2 * i];
        right = in[2 * i + 1];
      }
      phase = next;
      out[2 * i] = left;
      out[2 * i + 1] = right;
    }
    w->holdPhase = phase;
    w->heldLeft = left;
    w->heldRight = right;
    return;
  }
  // A filter mode that renders as bypass copies the whole interleaved buffer: the filters'
  // own copy takes consecutive samples and would cover only half of it.
  if ((w->filterA.mode & 7) == 0) {
    shapeCopy(w, in, out, 2 * pairs);
    return;
  }
  // Every filter mode, the ladder ones included, runs as a pair, one filter per side.
  w->filterA.stride = 2;
  w->filterB.stride = 2;
  filterRender(&w->filterA, in, out, pairs);
  filterRender(&w->filterB, in + 1, out + 1, pairs);
}

bool waveshaperBounded(const Waveshaper* w) {
  return bounded(w->heldLeft) && bounded(w->heldRight) && filterBounded(&w->filterA) && filterBounded(&w->filterB);
}

}  // namespace copper
