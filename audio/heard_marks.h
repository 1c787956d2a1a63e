// Which song frame the listener hears at each device position (audioGetPosition's bytes): a
// player marks the song frame at the first byte of each refill and at each jump it makes (a
// seek, a reload, a loop's return). A jump is marked when it is made, not when its first
// refill is rendered: with a lead of one device read the device may already have taken all that
// was written, so the position has reached the jump's first byte before anything of it exists.
#pragma once
#include <cstdint>

namespace copper {

// More marks than the refills of one whole device buffer: a wake-up's refill comes in pieces
// of at most 1024 bytes, and often of fewer.
constexpr int heardMarkCount = 256;

struct HeardMark {
  uint32_t heardAt;    // device position, in bytes of 4 per stereo frame, where this frame is heard
  uint64_t songFrame;  // song position of that byte, in stereo frames
  bool moving;         // false while stopped: the song position stays at songFrame
  bool jump;           // made by the player (seek, reload): keys step from it until it is heard
};

struct HeardMarks {
  HeardMark marks[heardMarkCount];
  int next;  // where the next mark goes
  int used;
};

void heardMarksClear(HeardMarks* m);
// Marks come in order of heardAt. One at the newest mark's position replaces it (a refill's mark
// after a jump made since the last refill), keeping it a jump if either was one.
void heardMarksAdd(HeardMarks* m, const HeardMark& mark);
// The song frame heard at position; before the oldest mark that mark's own frame, and fallback
// when there is none.
uint64_t heardMarksFrame(const HeardMarks& m, uint32_t position, uint64_t fallback);
// The song frame a key acts from: the newest jump's target while the listener has not heard it
// yet (so N presses step N times, however quickly they come), else the frame heard at position.
uint64_t heardMarksKeyFrame(const HeardMarks& m, uint32_t position, uint64_t fallback);

}  // namespace copper
