// Envelope generator, stepped once per frame.
#pragma once
#include <cstdint>

namespace copper {

enum EnvState : int32_t { EnvOff = 0 };

struct Envelope {
  int32_t state;
  float output;
};

void envInit(Envelope* env);
void envSet(Envelope* env, const float* p);  // six parameters
void envTick(Envelope* env, int32_t gate);

}  // namespace copper
