#include <gtest/gtest.h>

#include "synth/speech/speech_frames.h"
#include "devtools/speechgen/speech_frames_table.h"

namespace copper {
namespace {

TEST(SpeechFrames, DecodingGivesTheReadableTableBackExactly) {
  for (auto& frame : speechFrames)
    for (float& v : frame.param) v = -12345.0f;  // so that a skipped slot shows
  speechFramesDecode();
  for (int f = 0; f < speechFrameCount; f++)
    for (int p = 0; p < speechParamCount; p++)
      EXPECT_EQ(speechFrames[f].param[p], static_cast<float>(speechFramesDecoded[f][p]))
          << "frame " << f << " parameter " << p;
}

TEST(SpeechFrames, DecodingTwiceGivesTheSameTable) {
  // The running sum must start afresh at every decode.
  speechFramesDecode();
  float first = speechFrames[68].param[18];
  speechFramesDecode();
  EXPECT_EQ(speechFrames[68].param[18], first);
  EXPECT_EQ(speechFrames[0].param[0], 490.0f);
}

}  // namespace
}  // namespace copper
