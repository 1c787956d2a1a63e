// The event sequencer: steps the song's lanes from event tick to event tick into event streams.
#pragma once
#include <cstdint>

namespace copper {

struct SongPlayer;

// Rewinds to tick 0 and, at a sample rate other than 0, re-initialises the synthesizer with the
// song's patch bank, master parameters and speech texts.
void seqReset(SongPlayer* player);
// In the running state: emits the next event tick's messages and sets `ended` after the last.
void seqTick(SongPlayer* player);
// Samples from currentTick to nextTick at the current tempo, carrying the remainder.
uint32_t seqSpan(SongPlayer* player);

}  // namespace copper
