// Bass boost: second-order low shelf (slope 1) at 150 Hz in direct form I.
#include "synth/fx/bass_boost.h"
#include "synth/finite.h"
#include <cmath>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/numeric.h"

namespace copper {
namespace {

// Both sides in one loop: the same operations per side, their recursions overlapping.
void shelf(BassBoost* b, float* buffer, int pairs) {
  // Working on locals spares reloading: a write to buffer could alias the float fields of b.
  const float b0 = b->b0, b1 = b->b1, b2 = b->b2, a1 = b->a1, a2 = b->a2;
  float lx1 = b->x1Left, lx2 = b->x2Left, ly1 = b->y1Left, ly2 = b->y2Left;
  float rx1 = b->x1Right, rx2 = b->x2Right, ry1 = b->y1Right, ry2 = b->y2Right;
  for (int i = 0; i < pairs; i++) {
    // The offset stays in the stored inputs too, so the recursion does not decay into denormals
    // during silence.
    float lx = buffer[2 * i] + antiDenormal;
    float rx = buffer[2 * i + 1] + antiDenormal;
    float ly = b0 * lx + (b1 * lx1 - a1 * ly1) + (b2 * lx2 - a2 * ly2);
    float ry = b0 * rx + (b1 * rx1 - a1 * ry1) + (b2 * rx2 - a2 * ry2);
    // The older slot is moved first; the other order would lose the previous sample.
    lx2 = lx1;
    lx1 = lx;
    ly2 = ly1;
    ly1 = ly;
    rx2 = rx1;
    rx1 = rx;
    ry2 = ry1;
    ry1 = ry;
    buffer[2 * i] = ly;
    buffer[2 * i + 1] = ry;
  }
  b->x1Left = lx1;
  b->x2Left = lx2;
  b->y1Left = ly1;
  b->y2Left = ly2;
  b->x1Right = rx1;
  b->x2Right = rx2;
  b->y1Right = ry1;
  b->y2Right = ry2;
}

}  // namespace

// The instance clear leaves the unit off with clear states.
void bassBoostInit(BassBoost*) {}

// At p = 128, A is 2 and the DC gain A * A is 4, about 12 dB.
void bassBoostSet(BassBoost* b, float p) {
  b->enabled = roundToInt(p);
  // Rendering then stops as well, so the states freeze and a later nonzero setting resumes from
  // them.
  if (b->enabled == 0) return;  // the coefficients keep their values
  const float s = synthConst.sin150, c = synthConst.cos150;
  float A = exp2(p / 128.0f);
  // The root's argument reduces to 2A, so it stays positive for any A above zero.
  float beta = s * std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
  // Every coefficient is divided by a0, which lets the loop use ly and ry without a scale.
  float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
  b->b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
  b->b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
  b->b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
  b->a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
  b->a2 = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
}

void bassBoostRender(BassBoost* b, float* buffer, int pairs) {
  if (b->enabled == 0) return;
  shelf(b, buffer, pairs);
}

// Inputs count as well as outputs, since both feed the next two samples.
bool bassBoostBounded(const BassBoost* b) {
  return bounded(b->x1Left) && bounded(b->x1Right) && bounded(b->x2Left) && bounded(b->x2Right) &&
         bounded(b->y1Left) && bounded(b->y1Right) && bounded(b->y2Left) && bounded(b->y2Right);
}

// Called from channelFxContain once a state is out of bounds; enabled stays, so the boost carries
// on from silence.
void bassBoostRest(BassBoost* b) {
  b->x1Left = b->x1Right = b->x2Left = b->x2Right = 0.0f;
  b->y1Left = b->y1Right = b->y2Left = b->y2Right = 0.0f;
}

}  // namespace copper
