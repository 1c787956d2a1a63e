// copper-patch-campaign: a seeded mutation campaign of patch and master bytes. Each render plays
// two patches (channel 0 and channel 1, so that one may hear the other on the aux buses) under one
// set of master bytes, each patch and the master either of random bytes (0-255 throughout) or a
// built-in one with a few bytes replaced by random ones. Every output sample must be finite and
// no larger than the containment limit.
//   copper-patch-campaign [--patches N] [--seed S] [--seconds X] [--rate R]
// Prints the figures; exit 1 on any sample out of bounds, 2 on a usage error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "data/builtin_song.h"
#include "player/song_validate.h"
#include "support/song_image.h"
#include "synth/finite.h"
#include "synth/synth.h"

namespace {

using namespace copper;

struct Builtin {
  std::vector<std::vector<uint8_t>> patches;  // records: 88 parameters, limit, routes
  std::vector<uint8_t> master;
};

Builtin builtinParts() {
  Builtin b;
  SongFacts f;
  std::string error;
  if (!songValidate(builtinSong, builtinSongSize, &error, &f)) return b;
  const uint8_t* bank = builtinSong + f.bank.offset + 4;
  for (uint32_t p = 0; p < f.patchCount; p++) {
    const uint32_t at = songWord(bank + 4 * p);
    const uint32_t end = at + 90 + 3 * bank[at + 89];
    b.patches.emplace_back(bank + at, bank + end);
  }
  const uint8_t* master = builtinSong + f.master.offset + 4;
  b.master.assign(master, master + masterParamCount);
  return b;
}

std::vector<uint8_t> mutated(std::mt19937_64& rng, const std::vector<uint8_t>& base, size_t fixedEnd) {
  std::vector<uint8_t> out = base;
  auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
  if (rng() % 2 == 0) {
    for (size_t i = 0; i < fixedEnd; i++) out[i] = byte();
  } else {
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < changes; k++) out[rng() % fixedEnd] = byte();
  }
  return out;
}

// A patch record from a built-in one: its 88 parameters mutated, a voice limit of 1 to 16, and
// its routes kept or replaced by up to 6 random ones.
std::vector<uint8_t> patchOf(std::mt19937_64& rng, const Builtin& b) {
  std::vector<uint8_t> r = mutated(rng, b.patches[rng() % b.patches.size()], 88);
  r[88] = static_cast<uint8_t>(1 + rng() % 16);
  if (rng() % 2 == 0) {
    const int routes = static_cast<int>(rng() % 7);
    r.resize(90);
    r[89] = static_cast<uint8_t>(routes);
    for (int k = 0; k < 3 * routes; k++) r.push_back(static_cast<uint8_t>(rng() & 0xFF));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int patches = 4000;
  uint64_t seed = 1;
  double seconds = 2.0;
  int rate = 44100;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "copper-patch-campaign: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--patches") patches = std::atoi(argv[++i]);
    else if (a == "--seed") seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seconds") seconds = std::atof(argv[++i]);
    else if (a == "--rate") rate = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "copper-patch-campaign: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const Builtin builtin = builtinParts();
  if (builtin.patches.empty() || patches < 2 || seconds <= 0 || rate < 8000 || rate > 96000) {
    std::fprintf(stderr, "copper-patch-campaign: nothing to run\n");
    return 2;
  }
  std::unique_ptr<SynthInstance> inst(new SynthInstance());
  const int renders = patches / 2;
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  constexpr int block = 512;
  std::vector<float> out(2 * block);
  uint64_t samples = 0, nonFinite = 0, above = 0;
  int rendersAbove1 = 0, rendersAbove1e3 = 0, rendersSilent = 0, worst = -1;
  float peak = 0.0f;
  for (int r = 0; r < renders; r++) {
    std::mt19937_64 rng(seed * 1000003u + static_cast<uint64_t>(r));
    std::vector<uint8_t> bank(8);
    for (int p = 0; p < 2; p++) {
      test::putWord(bank, 4 * p, static_cast<uint32_t>(bank.size()));
      const std::vector<uint8_t> record = patchOf(rng, builtin);
      bank.insert(bank.end(), record.begin(), record.end());
    }
    std::vector<uint8_t> master = builtin.master;
    if (rng() % 2 == 0) master = mutated(rng, builtin.master, masterParamCount);
    synthInit(inst.get(), bank.data(), rate);
    synthSetMasterParams(inst.get(), master.data());
    // Program 1 on channel 1, random controllers on both, then a note on each every quarter second.
    std::vector<uint8_t> start = {0xC1, 1};
    for (int c = 0; c < 2; c++) {
      for (int k = 1; k <= 7; k++) {
        start.insert(start.end(), {static_cast<uint8_t>(0xB0 | c), static_cast<uint8_t>(k),
                                   static_cast<uint8_t>(rng() % 128)});
      }
    }
    start.push_back(eventEndMarker);
    synthProcessEvents(inst.get(), start.data());
    const int64_t step = rate / 4;
    uint8_t held[2] = {0, 0};
    float renderPeak = 0.0f;
    for (int64_t at = 0; at < frames;) {
      if (at % step == 0) {
        std::vector<uint8_t> notes;
        for (int c = 0; c < 2; c++) {
          if (held[c]) notes.insert(notes.end(), {static_cast<uint8_t>(0x80 | c), held[c], 0});
          held[c] = static_cast<uint8_t>(24 + rng() % 73);
          notes.insert(notes.end(), {static_cast<uint8_t>(0x90 | c), held[c], static_cast<uint8_t>(1 + rng() % 127)});
        }
        notes.push_back(eventEndMarker);
        synthProcessEvents(inst.get(), notes.data());
      }
      const int n = static_cast<int>(std::min<int64_t>({block, frames - at, step - at % step}));
      synthRender(inst.get(), out.data(), n, nullptr, 0);
      for (int i = 0; i < 2 * n; i++) {
        const float x = out[i];
        if (!std::isfinite(x)) nonFinite++;
        else if (std::fabs(x) > containLimit) above++;
        else renderPeak = std::max(renderPeak, std::fabs(x));
      }
      samples += 2 * static_cast<uint64_t>(n);
      at += n;
    }
    if (renderPeak > 1.0f) rendersAbove1++;
    if (renderPeak > 1e3f) rendersAbove1e3++;
    if (renderPeak == 0.0f) rendersSilent++;
    if (renderPeak > peak) {
      peak = renderPeak;
      worst = r;
    }
  }
  std::printf("patch campaign: seed %llu, %d patches in %d renders of %.2f s at %d Hz, %llu samples\n",
              static_cast<unsigned long long>(seed), 2 * renders, renders, seconds, rate,
              static_cast<unsigned long long>(samples));
  std::printf("  non-finite samples %llu, samples above %g: %llu\n", static_cast<unsigned long long>(nonFinite),
              static_cast<double>(containLimit), static_cast<unsigned long long>(above));
  std::printf("  highest finite peak %g (render %d); renders peaking above 1: %d, above 1e3: %d; silent: %d\n",
              static_cast<double>(peak), worst, rendersAbove1, rendersAbove1e3, rendersSilent);
  return nonFinite == 0 && above == 0 ? 0 : 1;
}
