// Bass boost: second-order low shelf (slope 1) at 150 Hz in direct form I.
#include "synth/fx/bass_boost.h"
#include "synth/finite.h"
#include <cmath>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

void shelfSide(const BassBoost* b, float* buffer, int pairs, float* x1, float* x2, float* y1,
               float* y2) {
  const float b0 = b->b0, b1 = b->b1, b2 = b->b2, a1 = b->a1, a2 = b->a2;
  float px1 = *x1, px2 = *x2, py1 = *y1, py2 = *y2;
  for (int i = 0; i < pairs; i++) {
    float x = buffer[2 * i] + antiDenormal;
    float y = b0 * x + (b1 * px1 - a1 * py1) + (b2 * px2 - a2 * py2);
    px2 = px1;
    px1 = x;
    py2 = py1;
    py1 = y;
    buffer[2 * i] = y;
  }
  *x1 = px1;
  *x2 = px2;
  *y1 = py1;
  *y2 = py2;
}

}  // namespace

// The instance clear leaves the unit off with clear states.
void bassBoostInit(BassBoost*) {}

void bassBoostSet(BassBoost* b, float p) {
  b->enabled = roundToInt(p);
  if (b->enabled == 0) return;  // the coefficients keep their values
  const float s = synthConst.sin150, c = synthConst.cos150;
  float A = exp2(p / 128.0f);
  float beta = s * std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
  float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
  b->b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
  b->b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
  b->b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
  b->a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
  b->a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
}

void bassBoostRender(BassBoost* b, float* buffer, int pairs) {
  if (b->enabled == 0) return;
  shelfSide(b, buffer, pairs, &b->x1Left, &b->x2Left, &b->y1Left, &b->y2Left);
  shelfSide(b, buffer + 1, pairs, &b->x1Right, &b->x2Right, &b->y1Right, &b->y2Right);
}

bool bassBoostFinite(const BassBoost* b) {
  return finite(b->x1Left) && finite(b->x1Right) && finite(b->x2Left) && finite(b->x2Right) &&
         finite(b->y1Left) && finite(b->y1Right) && finite(b->y2Left) && finite(b->y2Right);
}

void bassBoostRest(BassBoost* b) {
  b->x1Left = b->x1Right = b->x2Left = b->x2Right = 0.0f;
  b->y1Left = b->y1Right = b->y2Left = b->y2Right = 0.0f;
}

}  // namespace copper
