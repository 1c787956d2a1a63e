// The master chain and its parameters: the buses filled by the channels become the output.
#include "synth/fx/master_fx.h"
#include <cstring>
#include "synth/finite.h"
#include "synth/fp.h"
#include "synth/synth.h"

namespace copper {

// Bytes above 127 are taken as they are: the cut coefficients then exceed 1.
void synthSetMasterParams(SynthInstance* inst, const uint8_t* bytes) {
  FpModeGuard fpMode;
  synthMakeCurrent(inst);
  float* p = inst->masterParams;
  for (int i = 0; i < masterParamCount; i++) p[i] = bytes[i];
  MasterFx* m = &inst->masterFx;
  reverbSet(&m->reverb, p);
  modDelaySet(&m->modDelay, p + 4);
  compressorSet(&m->compressor, p + 13);
  float low = (p[11] + 1.0f) * 0.0078125f;
  m->lowCutCoefficient = low * low;
  float high = (p[12] + 1.0f) * 0.0078125f;
  m->highCutCoefficient = high * high;
}

namespace {

// The low/high cut, with the DC blocker in front of it in the same loop when Dc is set: each
// sample passes the blocker's operations, then the cut's, while the three recursions overlap.
template <bool Dc>
void cutLoop(MasterFx* m, float* buffer, int pairs) {
  const float r = synthConst.dcCoefficient;
  float dlx1 = m->dc.leftIn, dly1 = m->dc.leftOut, drx1 = m->dc.rightIn, dry1 = m->dc.rightOut;
  const float a = m->lowCutCoefficient, b = m->highCutCoefficient;
  float lowL = m->lowCutLeft, lowR = m->lowCutRight;
  auto input = [&](int i, float& xL, float& xR) {
    xL = buffer[2 * i];
    xR = buffer[2 * i + 1];
    if constexpr (Dc) {
      float ly = (((r * dly1 - dlx1) + xL) + antiDenormal) - antiDenormal;
      float ry = (((r * dry1 - drx1) + xR) + antiDenormal) - antiDenormal;
      dlx1 = xL;
      dly1 = ly;
      drx1 = xR;
      dry1 = ry;
      xL = ly;
      xR = ry;
    }
  };
  if (b == 1.0f) {  // only byte 127 gives exactly 1: the high-cut states stand still
    for (int i = 0; i < pairs; i++) {
      float xL, xR;
      input(i, xL, xR);
      float hL = xL - lowL, hR = xR - lowR;
      lowL = lowL + a * (xL - lowL);
      lowR = lowR + a * (xR - lowR);
      buffer[2 * i] = hL;
      buffer[2 * i + 1] = hR;
    }
  } else {
    float highL = m->highCutLeft, highR = m->highCutRight;
    for (int i = 0; i < pairs; i++) {
      float xL, xR;
      input(i, xL, xR);
      float hL = xL - lowL, hR = xR - lowR;
      lowL = lowL + a * (xL - lowL);
      lowR = lowR + a * (xR - lowR);
      highL = highL + b * (hL - highL);
      highR = highR + b * (hR - highR);
      buffer[2 * i] = highL;
      buffer[2 * i + 1] = highR;
    }
    m->highCutLeft = highL;
    m->highCutRight = highR;
  }
  m->lowCutLeft = lowL;
  m->lowCutRight = lowR;
  if constexpr (Dc) m->dc = DcBlocker{dlx1, dly1, drx1, dry1};
}

}  // namespace

void masterCutRender(MasterFx* m, float* buffer, int pairs) { cutLoop<false>(m, buffer, pairs); }

namespace {

// The few states that can run away unseen: a low cut or a compressor level held far out leaves
// the output quiet (cut away, or ducked) for as long as it takes to come back.
bool masterLevelsBounded(const MasterFx* m) {
  return dcBlockerBounded(&m->dc) && bounded(m->lowCutLeft) && bounded(m->lowCutRight) && bounded(m->highCutLeft) &&
         bounded(m->highCutRight) && compressorLevelsBounded(&m->compressor);
}

// Puts every master unit whose states are out of bounds back at rest; the settings stay.
void masterFxContain(MasterFx* m) {
  if (!reverbBounded(&m->reverb)) reverbClear(&m->reverb);
  if (!modDelayBounded(&m->modDelay)) modDelayInit(&m->modDelay);
  if (!dcBlockerBounded(&m->dc)) dcBlockerInit(&m->dc);
  if (!(bounded(m->lowCutLeft) && bounded(m->lowCutRight) && bounded(m->highCutLeft) && bounded(m->highCutRight))) {
    m->lowCutLeft = m->lowCutRight = m->highCutLeft = m->highCutRight = 0.0f;
  }
  if (!compressorBounded(&m->compressor)) compressorRest(&m->compressor);
}

}  // namespace

// reverb (added in) -> echo (added in) -> DC blocker -> low/high cut -> compressor
void masterFxRender(int n) {
  SynthInstance* inst = synthCurrent;
  MasterFx* m = &inst->masterFx;
  reverbRender(&m->reverb, n);
  modDelayAddWet(&m->modDelay, n);  // skips itself at wet 0
  cutLoop<true>(m, inst->mainMix, n);  // DC blocker -> low/high cut
  compressorRender(&m->compressor, inst->mainMix, n);
  // The frame's output itself is looked at: a sample out of bounds silences the whole frame, so
  // nothing above the limit leaves the synthesizer.
  if (!samplesBounded(inst->mainMix, 2 * n) || !masterLevelsBounded(m)) {
    masterFxContain(m);
    std::memset(inst->mainMix, 0, sizeof(float) * 2 * n);
  }
}

}  // namespace copper
