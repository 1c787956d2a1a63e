// A heap SongPlayer over a song image built in code, with helpers to step its sequencer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "player/sequencer.h"
#include "player/song_player.h"
#include "support/song_image.h"

namespace copper::test {

struct PlayerHarness {
  SongImage image;
  std::unique_ptr<SongPlayer> player{new SongPlayer()};

  explicit PlayerHarness(const SongPlan& plan) : image(buildSong(plan)) {}
  SongPlayer* operator->() const { return player.get(); }
  SongPlayer* get() const { return player.get(); }

  bool open(uint32_t rate = 44100) { return playerOpen(player.get(), image.data(), rate); }

  // Parsed and rewound without the measurement, running: ready for seqTick.
  void rewind(uint32_t rate = 44100) {
    player->sampleRate = rate;
    songParse(&player->song, image.data());
    seqReset(player.get());
    player->playerState = running;
  }

  // One seqTick; the stream it wrote.
  std::vector<uint8_t> tick() {
    seqTick(player.get());
    return std::vector<uint8_t>(player->eventBuffer, player->eventBuffer + player->eventLength);
  }
};

// Note events at the given ticks on one channel (note 60, velocity 100).
inline std::vector<NoteAt> notesAt(std::initializer_list<uint32_t> ticks) {
  std::vector<NoteAt> notes;
  for (uint32_t t : ticks) notes.push_back({t, 60, 100});
  return notes;
}

}  // namespace copper::test
