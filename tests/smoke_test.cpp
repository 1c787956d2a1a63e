/*
 * Checks that a synthesizer instance has room for two full-length float buffers.
 */
#include <gtest/gtest.h>
#include "synth/synth.h"

TEST(Build, InstanceFitsTheFrameBuffers) {
  EXPECT_GE(copper::synthInstanceSize(), sizeof(float) * 2 * copper::maxFrameLength);
}
