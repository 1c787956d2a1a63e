// A song's messages as MIDI at the frames where the player applies them: what a host would feed
// the plugin to hear the song as the player plays it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "lv2_host.h"
#include "player/sequencer.h"
#include "player/song_player.h"

namespace copper::lv2test {

// What the player hands the synthesizer, tick by tick, as MIDI messages at their frames; and the
// frames the export renders (up to the last tick).
struct SongMidi {
  std::vector<MidiAt> events;
  uint64_t frames = 0;
};

inline SongMidi songMidi(const uint8_t* image, uint32_t rate) {
  SongMidi m;
  std::unique_ptr<SongPlayer> player(new SongPlayer());
  if (!playerOpen(player.get(), image, rate)) return m;
  playerPlay(player.get(), 0);
  SongPlayer* p = player.get();
  uint64_t at = 0;
  while (true) {
    seqTick(p);
    uint8_t status = 0;
    for (uint32_t i = 0; i < p->eventLength;) {
      const uint8_t b = p->eventBuffer[i];
      if (b == 0xFD) break;
      if (b >= 0x80) {
        status = b;
        i++;
      }
      MidiAt e{at, {status, 0, 0}, (status & 0xE0) == 0xC0 ? 2u : 3u};
      for (uint32_t k = 1; k < e.size; k++) e.bytes[k] = p->eventBuffer[i++];
      m.events.push_back(e);
    }
    if (p->playerState != running) break;
    at += seqSpan(p);
  }
  m.frames = at;
  return m;
}

}  // namespace copper::lv2test
