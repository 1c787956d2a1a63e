// Voice filter: a two-times oversampled state-variable filter (five outputs) and a
// two-times oversampled four-stage ladder with a cubic soft clip in its last stage.
#pragma once
#include <cstdint>

namespace copper {

// Modes: 0 bypass; state-variable 1 low, 2 band, 3 high, 4 notch, 5 peak; ladder 6 low, 7 high.
struct VoiceFilter {
  int32_t mode;          // rendered as mode & 7
  float frequency;       // state-variable coefficient, 2^-10..1 at 44100 Hz
  float damping;         // state-variable damping, 1 at resonance 0, 0 at 128
  float ladderPole;      // 1 - 2 * ladderGain: weight of each stage's own previous value
  float ladderGain;      // stage input weight
  float ladderFeedback;  // resonance feedback, 0..about 15
  float low, band;       // state-variable states
  float stage0;          // ladder: previous raw input sample
  float stage1, stage2, stage3, stage4;
  int32_t stride;        // 1 mono, 2 one side of an interleaved stereo buffer
  // The parameters filterSet last worked from (valid when setFrom[3] is 1).
  float setFrom[4];
};

void filterInit(VoiceFilter* f);
// True while every state is finite; a diverged filter is put back at rest with filterInit.
bool filterBounded(const VoiceFilter* f);
void filterSet(VoiceFilter* f, const float* p);  // mode, cutoff, resonance (0..128)
// Runs n samples; in and out step by stride. In place allowed.
void filterRender(VoiceFilter* f, const float* in, float* out, int n);
// first then second over a mono buffer in place, in one loop; the same samples as the two
// filterRender calls one after the other.
void filterRenderSerial(VoiceFilter* first, VoiceFilter* second, float* buf, int n);
// The grouped filters below, kept for the tests and benchmarks; no program calls them, and the
// small player leaves them out.
#ifndef COPPER_FILTER_GROUPS
#define COPPER_FILTER_GROUPS 1
#endif
#if COPPER_FILTER_GROUPS
// Two filters over their own mono buffers in place (stride 1), in one loop; the same
// samples as two filterRender calls.
void filterRenderPair(VoiceFilter* f1, float* buf1, VoiceFilter* f2, float* buf2, int n);
// Four filters over their own mono buffers in place (stride 1); four of one mode share one
// loop, other mixes run as two pairs. The same samples as four filterRender calls.
void filterRenderFour(VoiceFilter* const* f, float* const* buf, int n);
// count voices' first then second filter in series over their own mono buffers in place, as
// count filterRenderSerial calls; two or four with equal modes share one loop.
void filterRenderSerialGroup(VoiceFilter* const* first, VoiceFilter* const* second, float* const* buf,
                             int count, int n);
#endif

}  // namespace copper
