// Envelope generator, stepped once per frame: linear attack, exponential decay, a sustain
// stage with its own slope, exponential release. Levels run 0..128.
#pragma once
#include <cstdint>

namespace copper {

enum EnvState : int32_t { EnvOff = 0, EnvAttack = 1, EnvDecay = 2, EnvSustain = 3, EnvRelease = 4 };

struct Envelope {
  float output;  // level * gain after the latest tick
  int32_t state;  // EnvState
  float level;    // 0..128
  float attackStep;     // added per frame
  float decayFactor;    // multiplier per frame
  float sustainLevel;   // where the decay ends, 0..128
  float sustainFactor;  // multiplier per frame while sustaining, 1 holds
  float releaseFactor;  // multiplier per frame
  float gain;           // 0..1 at parameter 0..128
  // The parameters the fields above were last set from (valid when setFrom[6] is 1): most
  // frames repeat them, and then envSet has nothing to do.
  float setFrom[7];
};

// A level at or below this ends the envelope.
constexpr float envFloor = 1.0f / 8192.0f;  // 2^-13

void envInit(Envelope* env);
// Parameters: attack, decay, sustain level, sustain slope, release, gain (normally 0..128).
void envSet(Envelope* env, const float* p);
void envTick(Envelope* env, int32_t gate);

}  // namespace copper
