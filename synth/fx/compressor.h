// Compressor: peak or RMS detection, look-ahead, linked or independent sides.
#pragma once
#include <cstdint>

namespace copper {

constexpr int compressorLineLength = 5700;    // look-ahead line, stereo pairs
constexpr int compressorWindowLength = 8192;  // RMS window, samples per side

struct Compressor {
  int32_t modeCode;     // bit 2 off; bits 0-1: 0 peak linked, 1 RMS linked, 2 peak, 3 RMS
  int32_t lastCode;     // code of the last reset
  float invThreshold;   // 1 / T, T from 2^-7 to 8 (full scale 1)
  float ratio;          // 0 no reduction .. 1 hold at the threshold
  float outputGain;
  float attack;         // smoothing factor while the gain falls
  float release;        // smoothing factor while the gain rises or holds
  int32_t lookahead;    // samples; the line runs over lookahead + 1 entries
  int32_t lineIndex;
  float gainLeft, gainRight;
  float peakLeft, peakRight;
  int32_t windowIndex;  // 0..8191
  float sumLeft, sumRight;
  float line[2 * compressorLineLength];    // interleaved left, right
  float window[2 * compressorWindowLength];  // squares: pairs, or mono in the first half
};

void compressorInit(Compressor* c);
// Every state, the look-ahead line and the window included (a full scan: for the rare path).
bool compressorBounded(const Compressor* c);
// Its gains, peaks and sums only: cheap enough for every frame.
bool compressorLevelsBounded(const Compressor* c);
// Back at rest as after a change of code, with an empty line; the settings stay.
void compressorRest(Compressor* c);
// Nine parameters: mode, stereo, auto gain, look-ahead, threshold, ratio, attack, release, output gain.
void compressorSet(Compressor* c, const float* p);
// In place on interleaved pairs; uses the instance's detectorScratch (synthCurrent).
void compressorRender(Compressor* c, float* buffer, int pairs);
// The same with its own level scratch of 2 * pairs floats (threads that render channels apart).
void compressorRenderWith(Compressor* c, float* buffer, int pairs, float* level);

}  // namespace copper
