// Random but well-formed song plans for bit-identity checks: every lane kind, aux buses, all
// routings and modes, many voices and speech on channel 15. The same seed always gives the same song.
#pragma once
#include <cstdint>
#include "support/song_image.h"

namespace copper::test {

struct RandomSongShape {
  uint32_t bars = 8;       // 4/4 bars at 96 ticks per beat
  int channels = 16;       // channels that get notes (channel 15 always speaks when included)
  // Parameter bytes over the whole 0..255 range: may render non-finite, and sample-and-hold LFOs
  // seeded from the time-stamp counter make such renders differ from run to run.
  bool wildBytes = false;
};

SongPlan randomSongPlan(uint64_t seed, const RandomSongShape& shape = {});

}  // namespace copper::test
