// Decoder of the stored speech frame table.
#include "synth/speech/speech_frames.h"

namespace copper {

SpeechFrame speechFrames[speechFrameCount];

void speechFramesDecode() {
  // The sum runs on across parameter boundaries: the deltas are one sequence.
  int32_t sum = 0;
  const int8_t* delta = speechFrameDeltas;
  for (int p = 0; p < speechParamCount; p++) {
    for (int f = 0; f < speechFrameCount; f++) {
      sum += *delta++;
      speechFrames[f].param[p] = static_cast<float>(sum * speechFrameScales[p]);
    }
  }
}

}  // namespace copper
