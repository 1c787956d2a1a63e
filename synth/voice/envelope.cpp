// Envelope generator: one state step per frame.
#include "synth/voice/envelope.h"

#include <cstring>

#include "synth/voice/numeric.h"

namespace copper {

// Turns a gate into a level contour, one step per frame. envSet converts parameters into per-frame
// steps and factors, and envTick applies the one belonging to the current state, so parameters can
// change mid-note without disturbing state or level. The gate moves the envelope into attack or
// release, while level thresholds cause the other changes.
void envInit(Envelope* env) { env->state = EnvOff; }

void envSet(Envelope* env, const float* p) {
  if (env->setFrom[6] == 1.0f && std::memcmp(env->setFrom, p, 6 * sizeof(float)) == 0) return;
  std::memcpy(env->setFrom, p, 6 * sizeof(float));
  env->setFrom[6] = 1.0f;
  // Parameter 0 gives 2^7 = 128, the full range in one tick; 128 gives 2^-5, so 4096 ticks from
  // zero.
  env->attackStep = exp2(p[0] * -0.09375f + 7.0f);
  env->decayFactor = 1.0f - exp2Span11(1.0f - p[1] * (1.0f / 128.0f));
  env->sustainLevel = p[2];
  // 64 gives a factor of exactly 1 and holds the level; lower values fall, higher ones rise.
  env->sustainFactor = exp2((p[3] - 64.0f) * 0.0019375f);
  env->releaseFactor = 1.0f - exp2Span11(1.0f - p[4] * (1.0f / 128.0f));
  env->gain = p[5] * (1.0f / 128.0f);
}

void envTick(Envelope* env, int32_t gate) {
  int32_t state = env->state;
  float level = env->level;
  // A change of state caused by the gate runs the new state's step in the same tick;
  // each such change leads away from the gate's cause, so the loop ends.
  for (;;) {
    if (state == EnvOff) {
      if (gate != 0) {
        state = EnvAttack;
        continue;
      }
      level = 0.0f;
    } else if (state == EnvAttack) {
      if (gate == 0) {
        state = EnvRelease;
        continue;
      }
      level += env->attackStep;
      // Changes caused by the level take effect on the next tick, so the peak of 128 is output for
      // one frame before decay starts.
      if (level >= 128.0f) {
        level = 128.0f;
        state = EnvDecay;
      }
    } else if (state == EnvDecay) {
      if (gate == 0) {
        state = EnvRelease;
        continue;
      }
      level *= env->decayFactor;
      if (level <= env->sustainLevel) {
        level = env->sustainLevel;
        state = EnvSustain;
      } else if (level <= envFloor) {
        level = 0.0f;
        state = EnvOff;
      }
    } else if (state == EnvSustain) {
      if (gate == 0) {
        state = EnvRelease;
        continue;
      }
      level *= env->sustainFactor;
      if (level <= envFloor) {
        level = 0.0f;
        state = EnvOff;
      } else if (level >= 128.0f) {
        level = 128.0f;
      }
    } else {  // EnvRelease
      // Attack resumes from the present level rather than zero, so a retriggered note does not
      // jump.
      if (gate != 0) {
        state = EnvAttack;
        continue;
      }
      level *= env->releaseFactor;
      if (level <= envFloor) {
        level = 0.0f;
        state = EnvOff;
      }
    }
    break;
  }
  env->state = state;
  env->level = level;
  // Gain scales only the output; the thresholds above work on the unscaled level.
  env->output = level * env->gain;
}

}  // namespace copper
