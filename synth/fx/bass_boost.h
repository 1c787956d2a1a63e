// Bass boost: a 150 Hz low shelf that lifts the bass by 0 to 12 dB.
#pragma once
#include <cstdint>

namespace copper {

struct BassBoost {
  int32_t enabled;  // the parameter rounded; 0 is off
  float a1, a2, b0, b1, b2;  // already divided by a0
  float x1Left, x1Right, x2Left, x2Right;
  float y1Left, y1Right, y2Left, y2Right;
};

void bassBoostInit(BassBoost* b);
bool bassBoostBounded(const BassBoost* b);
void bassBoostRest(BassBoost* b);  // clears the states, keeps the coefficients
void bassBoostSet(BassBoost* b, float p);  // 0..128: DC gain 2^(p/64)
void bassBoostRender(BassBoost* b, float* buffer, int pairs);

}  // namespace copper
