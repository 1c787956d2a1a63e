// The level the compiler reports as clipping at Play is where the device's conversion limits.
#include "compiler/song_render.h"
#include <gtest/gtest.h>
#include <cmath>
#include "synth/fp.h"

namespace copper {
namespace {

TEST(PlayLevels, TheClipPeakIsWhereTheDeviceConversionLimits) {
  FpModeGuard guard;
  const float scale = playGain * 32768.0f;
  // The peak itself converts within the limit; the next float above it is beyond it.
  EXPECT_LE(roundToInt(playClipPeak * scale), audioConvertLimit);
  EXPECT_GT(roundToInt(std::nextafter(playClipPeak, 1.0f) * scale), audioConvertLimit);
}

}  // namespace
}  // namespace copper
