// LFO: a 32-bit phase stepped once per frame, so its rate is the same at every sample rate.
#include "synth/voice/lfo.h"
#include <cstring>

#include "synth/fp.h"
#include "synth/voice/cycle_counter.h"
#include "synth/voice/numeric.h"

namespace copper {

void lfoInit(Lfo* lfo) {
  lfo->phase = 0;
  lfo->lastPhase = 0;
  lfo->randomState = cycleCounterRead();
  lfo->setFrom[7] = 0.0f;
}

void lfoSet(Lfo* lfo, const float* p) {
  if (lfo->setFrom[7] == 1.0f && std::memcmp(lfo->setFrom, p, 7 * sizeof(float)) == 0) return;
  std::memcpy(lfo->setFrom, p, 7 * sizeof(float));
  lfo->setFrom[7] = 1.0f;
  lfo->shape = roundToInt(p[0]);
  lfo->keySync = roundToInt(p[1]);
  lfo->oneShot = roundToInt(p[2]);
  lfo->increment =
      static_cast<uint32_t>(roundToInt((exp2Span10(p[3] * (1.0f / 128.0f)) * 2147483648.0f) * 0.5f));
  // At 128 the rounded value is out of range, converts to 0x80000000 and doubles to 0.
  lfo->startPhase =
      2u * static_cast<uint32_t>(roundToInt((p[4] * (1.0f / 128.0f)) * 2147483648.0f));
  const uint8_t polarity = static_cast<uint8_t>(roundToInt(p[5]));
  const float amount = p[6];
  if (polarity == 1) {
    lfo->amplitude = -amount;
    lfo->offset = 0.0f;
  } else if (polarity == 2) {
    lfo->amplitude = amount;
    lfo->offset = (-amount) * 0.5f;
  } else {
    lfo->amplitude = amount;
    lfo->offset = 0.0f;
  }
}

void lfoKeySync(Lfo* lfo) {
  if (lfo->keySync != 0) {
    lfo->phase = lfo->startPhase;
    lfo->lastPhase = 0xFFFFFFFFu;  // the next sample-and-hold tick draws
  }
}

void lfoTick(Lfo* lfo) {
  const uint32_t u = lfo->phase;
  float v;
  switch (lfo->shape & 7) {
    case 1: {
      uint32_t u2 = u << 1;
      if (u & 0x80000000u) u2 = ~u2;
      v = phaseToFloat(u2) - 1.0f;
      break;
    }
    case 2:
      v = u < 0x80000000u ? 0.0f : phaseToFloat(0xFFFFFFFFu) - 1.0f;
      break;
    case 3:
      v = sinApprox((phaseToFloat(u) - 1.0f) * 6.2831855f) * 0.5f + 0.5f;
      break;
    case 4:
      if (u < lfo->lastPhase) lfo->randomState = lcgNext(lfo->randomState);
      lfo->lastPhase = u;
      v = phaseToFloat(lfo->randomState) - 1.0f;
      break;
    default:
      v = phaseToFloat(u) - 1.0f;
      break;
  }
  lfo->output = v * lfo->amplitude + lfo->offset;
  const uint32_t next = u + lfo->increment;
  // Once wrapped, a one-shot LFO holds the very end of its cycle.
  lfo->phase = (next < u && lfo->oneShot != 0) ? 0xFFFFFFFFu : next;
}

}  // namespace copper
