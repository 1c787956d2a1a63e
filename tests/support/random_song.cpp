// Random song plans: a small deterministic generator (splitmix64) so that a seed names a song
// on every machine and library.
#include "support/random_song.h"
#include <algorithm>
#include <string>

namespace copper::test {

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  uint8_t byte(int lo, int hi) { return static_cast<uint8_t>(range(lo, hi)); }
  bool chance(int percent) { return range(0, 99) < percent; }
};

SongPatch randomPatch(Rng& r, bool wild) {
  SongPatch p;
  const int top = wild ? 255 : 127;
  for (auto& b : p.voice) b = r.byte(0, top);
  for (auto& b : p.channel) b = r.byte(0, top);
  if (!wild) {
    // Modes over their whole range; pitches near the note so that most voices sound.
    for (int o = 0; o < 3; o++) {
      p.voice[2 + 6 * o] = r.byte(0, 7);
      p.voice[3 + 6 * o] = r.byte(0, 1);
      p.voice[4 + 6 * o] = r.byte(52, 76);
      p.voice[7 + 6 * o] = r.chance(25) ? 0 : r.byte(20, 110);
    }
    p.voice[1] = r.byte(58, 70);
    p.voice[20] = r.byte(0, 7);
    p.voice[23] = r.byte(0, 7);
    p.voice[26] = r.byte(0, 3);
    p.voice[28] = r.byte(0, 7);
    p.voice[32] = r.byte(0, 40);   // attack
    p.voice[34] = r.byte(40, 128);  // sustain
    p.voice[37] = r.byte(60, 128);  // envelope 1 gain
    p.voice[44] = r.byte(0, 7);
    p.voice[51] = r.byte(0, 7);
    // Sample and hold (shape 4) draws from a seed the time-stamp counter gives: not repeatable.
    if (p.voice[44] == 4) p.voice[44] = 3;
    if (p.voice[51] == 4) p.voice[51] = 3;
    p.voice[58] = r.byte(0, 2);
    p.channel[0] = r.byte(30, 110);  // volume
    p.channel[7] = r.byte(0, 7);     // effect order
    p.channel[9] = r.byte(0, 7);     // channel shaper mode
    p.channel[20] = r.byte(0, 3);    // compressor mode
  }
  p.voiceLimit = r.byte(1, 16);
  const int routes = r.range(0, 6);
  for (int k = 0; k < routes; k++) {
    uint8_t dest = r.byte(0, wild ? 255 : 95);
    if (!wild && (dest == 44 || dest == 51)) dest = 45;  // keep the LFO shapes off sample and hold
    p.routes.push_back({r.byte(0, wild ? 255 : 12), r.byte(0, wild ? 255 : 128), dest});
  }
  return p;
}

const char* const syllables[] = {"!DHAX_ ", "!kwIH_k ", "!br4AH_UHn ", "!fAA_ks ", "!jAH_mps ",
                                 "!OW!vER_ ", "!lEY!zIY_ ", "!dAA_g "};

}  // namespace

SongPlan randomSongPlan(uint64_t seed, const RandomSongShape& shape) {
  Rng r{seed * 0x2545F4914F6CDD1Dull + 1};
  SongPlan plan;
  plan.ticksPerBeat = 96;
  const uint32_t bar = 4 * plan.ticksPerBeat;
  const uint32_t end = shape.bars * bar;
  plan.songEndTick = end + 2 * bar;  // two bars of tails
  plan.tempo.push_back({0, static_cast<uint32_t>(r.range(300000, 900000))});
  if (r.chance(50)) plan.tempo.push_back({end / 2, static_cast<uint32_t>(r.range(300000, 900000))});

  std::vector<SongPatch> patches;
  for (int p = 0; p < 12; p++) patches.push_back(randomPatch(r, shape.wildBytes));
  plan.bank = patchBank(patches);

  plan.master.assign(23, 0);
  for (int i = 0; i < 22; i++) plan.master[i] = r.byte(0, shape.wildBytes ? 255 : 127);
  if (!shape.wildBytes) {
    plan.master[11] = r.byte(0, 40);    // low cut
    plan.master[12] = r.byte(80, 127);  // high cut
    plan.master[13] = r.byte(0, 3);
  }

  std::string text;
  for (int s = 0; s < 24; s++) text += syllables[r.range(0, 7)];
  plan.texts = {text};

  for (int c = 0; c < std::min(shape.channels, 16); c++) {
    ChannelLanes& ch = plan.channels[c];
    ch.programs.push_back({0, r.byte(0, 11)});
    if (r.chance(30)) ch.programs.push_back({end / 2, r.byte(0, 11)});
    // Steps of a sixteenth to a half note; chords of up to five keys for many voices.
    const uint32_t step = 24u << r.range(0, 3);
    const int chord = c == 15 ? 1 : r.range(1, 5);
    const int base = r.range(28, 76);
    for (uint32_t t = 0; t < end; t += step) {
      if (r.chance(25)) continue;
      const uint32_t length = std::max<uint32_t>(1, static_cast<uint32_t>(r.range(1, static_cast<int>(step) * 2)));
      for (int k = 0; k < chord; k++) {
        const uint8_t note = static_cast<uint8_t>(std::clamp(base + r.range(-12, 12), 0, 127));
        ch.notes.push_back({t, note, r.byte(1, 127)});
        ch.notes.push_back({t + length, note, 0});
      }
    }
    std::stable_sort(ch.notes.begin(), ch.notes.end(),
                     [](const NoteAt& a, const NoteAt& b) { return a.tick < b.tick; });
    if (ch.notes.empty()) ch.notes.push_back({0, 60, 100});
    for (uint32_t t = 0; t < end; t += bar) {
      if (r.chance(40)) ch.bends.push_back({t, r.byte(0, 127), r.byte(0, 127)});
    }
    for (auto& lane : ch.controllers) {
      if (!r.chance(50)) continue;
      for (uint32_t t = 0; t < end; t += r.range(12, 400)) lane.push_back({t, r.byte(0, 127)});
    }
  }
  return plan;
}

}  // namespace copper::test
