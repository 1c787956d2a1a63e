// Voice kernels in vector lanes: up to eight voices side by side, one per lane, every lane doing
// the scalar voice's float operations in the scalar order, so every width gives the same bits.
#pragma once

// A build without the lane kernels (the small player) renders every voice alone.
#ifndef COPPER_VOICE_LANES
#define COPPER_VOICE_LANES 1
#endif

namespace copper {

struct Voice;

// The width the voices render at: 8 (AVX2), 4 (SSE2) or 1 (each voice alone, the scalar path).
int laneWidth();
// The widest width this processor runs.
int laneWidthBest();
// Forces a width for tests and measurements; 0 goes back to laneWidthBest(). A width other than
// 1, 4 or 8, or one the processor lacks, is refused (false) and leaves the width as it was.
bool laneWidthForce(int width);

namespace lanes {
// count (2 up to the width) voices, work a mono buffer of maxFrameLength floats: each one's
// stereo contribution added into dest[k] (voices sharing one in voice order), or stored there.
void render4(Voice* const* v, int count, int n, float* work, float* const* dest, bool add);
void render8(Voice* const* v, int count, int n, float* work, float* const* dest, bool add);
}  // namespace lanes

// Puts a voice whose chain went non-finite back at rest (after its frame).
void voiceContain(Voice* v);

}  // namespace copper
