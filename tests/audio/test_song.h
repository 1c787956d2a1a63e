// A short song with sound for the sound output's tests: one sawtooth-like voice playing
// twelve notes, a quarter of a second each, two seconds long.
#pragma once
#include "support/song_image.h"
#include "support/bank_builder.h"

namespace copper::test {

inline SongImage soundingSong() {
  PatchBytes patch;
  patch[2] = 1;     // oscillator 1 on
  patch[7] = 24;    // quiet enough that the output gain of 2.2 clips only the loudest peaks
  patch[59] = 100;  // channel volume
  SongPlan plan;
  plan.ticksPerBeat = 96;
  plan.tempo = {TempoAt{0, 500000}};
  for (uint32_t i = 0; i < 12; ++i) {
    uint8_t note = static_cast<uint8_t>(48 + (i * 7) % 24);
    plan.channels[0].notes.push_back(NoteAt{48 * i, note, 100});
    plan.channels[0].notes.push_back(NoteAt{48 * i + 40, note, 0});
  }
  plan.songEndTick = 12 * 48 + 96;
  plan.master[11] = 15;   // master low-cut as good as open
  plan.master[12] = 127;  // master high-cut open
  plan.bank = buildBank({patch});
  return buildSong(plan);
}

}  // namespace copper::test
