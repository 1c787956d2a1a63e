// Bass boost: a resonant 150 Hz low shelf.
#pragma once

namespace copper {

struct BassBoost {
  float amount;
};

void bassBoostInit(BassBoost* b);
void bassBoostSet(BassBoost* b, float p);
void bassBoostRender(BassBoost* b, float* buffer, int pairs);

}  // namespace copper
